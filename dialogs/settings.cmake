# The settings dialog and the account editor, with the connection test they run.
add_library(lumiquill_dialogs_settings STATIC
  ${CMAKE_CURRENT_LIST_DIR}/DialogPrompts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SettingsFields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitAccount.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UnitConfig.cpp)
target_include_directories(lumiquill_dialogs_settings PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lumiquill_dialogs_settings PUBLIC
  lumiquill_ui lumiquill_platform_qt lumiquill_platform_tcp lumiquill_pop3 lumiquill_store Qt6::Widgets)
