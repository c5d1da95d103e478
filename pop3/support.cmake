# Pieces of the POP3 client that stand on their own: the APOP digest and the server address text.
add_library(lumiquill_pop3_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Apop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerAddress.cpp)
target_include_directories(lumiquill_pop3_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lumiquill_pop3_support PRIVATE OpenSSL::Crypto)
