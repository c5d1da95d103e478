# The stop signals as loop events, in the test's own process.
lumiquill_add_test(platform_signal_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SignalPipeTest.cpp
  LIBS lumiquill_platform_instance)
