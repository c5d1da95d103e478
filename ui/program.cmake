# The program's presentation: the character window, the bubble, the sound, the tray and the mail
# program launcher joined into the one TPresentation the controller speaks to.
add_library(lumiquill_desktop STATIC ${CMAKE_CURRENT_LIST_DIR}/DesktopPresentation.cpp ${CMAKE_CURRENT_LIST_DIR}/ExitWhenUnwound.cpp)
target_link_libraries(lumiquill_desktop PUBLIC
  lumiquill_character lumiquill_bubble lumiquill_launcher lumiquill_dialogs_splash lumiquill_app_logic Qt6::Widgets)
