# The Dovecot launcher's smoke test, the APOP digest and the server address parser.
lumiquill_add_test(pop3_support_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DovecotSmokeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ApopTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ServerAddressTest.cpp
  LIBS lumiquill_pop3_support lumiquill_test_dovecot)
