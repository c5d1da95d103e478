# The Dovecot launcher's smoke test, the APOP digest and the server address parser.
lumiquill_add_test(pop3_support_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DovecotSmokeTest.cpp
  LIBS lumiquill_test_dovecot)
