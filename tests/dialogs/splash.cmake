# The splash and version windows: offscreen widget tests, and the same program under a real X
# server for placement and the window system's close request.
lumiquill_add_test(dialogs_splash_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SplashVersionTest.cpp ${CMAKE_CURRENT_LIST_DIR}/DialogsTestMain.cpp
  LIBS lumiquill_dialogs_splash)
lumiquill_add_display_test(dialogs_splash_display
  COMMAND $<TARGET_FILE:dialogs_splash_tests> --gtest_filter=*OnTheDesktop*)
