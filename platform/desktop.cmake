# Desktop integration. The plain part (start at login, the settings kept for it) needs no Qt; the
# Qt part watches the session (wake, network) and sends desktop notifications over D-Bus.
add_library(lumiquill_platform_desktop STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Autostart.cpp ${CMAKE_CURRENT_LIST_DIR}/DesktopSettings.cpp)
target_link_libraries(lumiquill_platform_desktop PUBLIC lumiquill_platform)

find_package(Qt6 REQUIRED COMPONENTS DBus)
add_library(lumiquill_platform_desktop_qt STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SessionEvents.cpp ${CMAKE_CURRENT_LIST_DIR}/DesktopNotifier.cpp)
target_link_libraries(lumiquill_platform_desktop_qt PUBLIC lumiquill_platform_qt Qt6::DBus)
