lumiquill_add_test(logview_tests
  SOURCES LogViewTestMain.cpp LogViewTest.cpp
  LIBS lumiquill_logview lumiquill_test_files)

# The viewer on a sample log, for people, the README picture and the display test below.
add_executable(logview_show LogViewShow.cpp)
target_link_libraries(logview_show PRIVATE lumiquill_logview lumiquill_test_files)
lumiquill_add_display_test(logview_on_display
  COMMAND $<TARGET_FILE:logview_show> --screenshot ${CMAKE_CURRENT_BINARY_DIR}/logview_on_display.png)
