# The demo script with its server: a program gets a data folder with one account, mail arrives,
# and Ctrl-C leaves nothing behind.
add_test(NAME tools_demo
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/demo-test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(tools_demo PROPERTIES TIMEOUT 120)
