# An exit requested while modal windows stand, offscreen.
lumiquill_add_test(exit_unwound_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UiTestMain.cpp ${CMAKE_CURRENT_LIST_DIR}/ExitWhenUnwoundTest.cpp
  LIBS lumiquill_desktop)
