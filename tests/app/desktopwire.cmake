# The check cycle wired to the desktop's signs (wake, network) and to desktop notifications.
lumiquill_add_test(controller_desktop_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ControllerDesktopTest.cpp
  LIBS lumiquill_controller lumiquill_test_fakes lumiquill_test_scripted lumiquill_test_files)
set_target_properties(controller_desktop_tests PROPERTIES AUTOMOC OFF)
