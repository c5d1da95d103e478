# The character window: pure rules and the window offscreen (with the test character-set
# libraries), and a few real pixels under Xvfb.
lumiquill_add_test(character_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UiTestMain.cpp ${CMAKE_CURRENT_LIST_DIR}/UiTestSupport.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CharacterRulesTest.cpp ${CMAKE_CURRENT_LIST_DIR}/CharacterWindowTest.cpp
  LIBS lumiquill_character lumiquill_test_files)
target_compile_definitions(character_tests PRIVATE TEST_CHARSET_DIR="${PROJECT_BINARY_DIR}/tests/charsets")
add_dependencies(character_tests test_charset_one test_charset_two test_charset_badpicture)

# The placed window's real pixels over a known backdrop, and a drag by hand, on a real X server.
lumiquill_add_display_test(character_display COMMAND $<TARGET_FILE:lumiquill-character-shots> --check)
