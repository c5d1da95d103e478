# Fakes of the settings host and the dialogs' prompts, shared by the tests and the screenshot tool.
add_library(lumiquill_test_dialog_fakes STATIC ${CMAKE_CURRENT_LIST_DIR}/FakeSettingsHost.cpp)
target_include_directories(lumiquill_test_dialog_fakes PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lumiquill_test_dialog_fakes PUBLIC lumiquill_dialogs_settings lumiquill_test_files)

lumiquill_add_test(settings_dialog_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DialogTestMain.cpp ${CMAKE_CURRENT_LIST_DIR}/SettingsDialogTest.cpp
  LIBS lumiquill_test_dialog_fakes)

lumiquill_add_test(account_editor_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DialogTestMain.cpp ${CMAKE_CURRENT_LIST_DIR}/AccountEditorTest.cpp
  LIBS lumiquill_test_dialog_fakes)

lumiquill_add_test(connection_test_dovecot_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DialogTestMain.cpp ${CMAKE_CURRENT_LIST_DIR}/ConnectionTestDovecotTest.cpp
  LIBS lumiquill_test_dialog_fakes lumiquill_test_dovecot)

# Shows the dialogs with sample data; under Xvfb it saves the README's pictures and checks that
# every page holds its controls in the real fonts.
add_executable(lumiquill-dialog-shots ${CMAKE_CURRENT_LIST_DIR}/DialogShots.cpp)
target_link_libraries(lumiquill-dialog-shots PRIVATE lumiquill_test_dialog_fakes)
lumiquill_add_display_test(settings_dialog_display
  COMMAND $<TARGET_FILE:lumiquill-dialog-shots> --screenshot-dir ${CMAKE_CURRENT_BINARY_DIR}/dialog-shots)
