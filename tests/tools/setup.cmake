# The setup script against stand-ins for apt, dpkg and the service manager: the packaged Dovecot
# is never left enabled or running, nothing the user had is changed, the run installs no server.
add_test(NAME tools_setup COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/setup-test.sh)
set_tests_properties(tools_setup PROPERTIES TIMEOUT 120)
