# The demo script with its server: a program gets a data folder with one account, mail arrives,
# and Ctrl-C leaves nothing behind.
add_test(NAME tools_demo
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/demo-test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(tools_demo PROPERTIES TIMEOUT 120)
# The demo's server, its output no longer read: it still stops cleanly and leaves nothing behind.
add_test(NAME tools_demoserver_output_closed
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/demoserver-test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(tools_demoserver_output_closed PROPERTIES TIMEOUT 60)
# The demo's POP3 server, talked to over loopback.
lumiquill_add_test(tools_maildrop_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MaildropTest.cpp
  LIBS lumiquill_test_scripted)
