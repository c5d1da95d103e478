# The character window: colour themes, the navigator table (scan and load of the character-set
# libraries), translucency and placement rules, the start-up check of "char.so", the window.
add_library(lumiquill_character STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ColorThemes.cpp ${CMAKE_CURRENT_LIST_DIR}/CharacterRules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NavigatorTable.cpp ${CMAKE_CURRENT_LIST_DIR}/CharacterWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DefaultCharacterSet.cpp ${CMAKE_CURRENT_LIST_DIR}/WindowSystem.cpp)
target_link_libraries(lumiquill_character PUBLIC lumiquill_ui lumiquill_app_logic lumiquill_store Qt6::Widgets)
# X11 window states that Qt has no API for (kept off the taskbar).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LUMIQUILL_XCB REQUIRED IMPORTED_TARGET GLOBAL xcb)
target_link_libraries(lumiquill_character PRIVATE PkgConfig::LUMIQUILL_XCB)
