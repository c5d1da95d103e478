# The settings dialog's desktop settings (start at login, desktop notifications) through the fake host.
lumiquill_add_test(settings_desktop_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DialogTestMain.cpp ${CMAKE_CURRENT_LIST_DIR}/DesktopOptionsTest.cpp
  LIBS lumiquill_test_dialog_fakes)
