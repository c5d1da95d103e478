# The check cycle's answer to wakes, network returns and failures while the network is down.
lumiquill_add_test(app_desktop_tests
  SOURCES CheckSoonPolicyTest.cpp
  LIBS lumiquill_app_logic)
