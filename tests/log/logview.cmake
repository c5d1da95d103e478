lumiquill_add_test(logview_tests
  SOURCES LogViewTestMain.cpp LogViewTest.cpp
  LIBS lumiquill_logview lumiquill_test_files)
