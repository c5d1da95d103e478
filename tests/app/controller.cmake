# The main window's controller: the check cycle in virtual time against scripted servers, and
# against a real Dovecot on the poll loop.
lumiquill_add_test(controller_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ControllerCycleTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ControllerFailureTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ControllerTablesTest.cpp
  LIBS lumiquill_controller lumiquill_test_fakes lumiquill_test_scripted lumiquill_test_files)
set_target_properties(controller_tests PROPERTIES AUTOMOC OFF)

lumiquill_add_test(controller_dovecot_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ControllerDovecotTest.cpp
  LIBS lumiquill_controller lumiquill_platform_tcp lumiquill_test_fakes lumiquill_test_dovecot lumiquill_test_files)
set_target_properties(controller_dovecot_tests PROPERTIES AUTOMOC OFF)
