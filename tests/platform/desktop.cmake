# Desktop integration: the autostart entry and its settings (plain), the session's wake and
# network events and desktop notifications (over private D-Bus daemons started by the tests).
lumiquill_add_test(platform_desktop_tests
  SOURCES AutostartTest.cpp
  LIBS lumiquill_platform_desktop lumiquill_test_files)

find_package(Qt6 REQUIRED COMPONENTS DBus)

# A stand-in login manager or NetworkManager: owns its name on the bus it is given and sends
# its signals as told on its standard input.
add_executable(lumiquill_fake_system_service FakeSystemService.cpp)
target_link_libraries(lumiquill_fake_system_service PRIVATE Qt6::DBus)

lumiquill_add_test(platform_desktop_dbus_tests
  SOURCES DesktopDbusTestMain.cpp SessionEventsTest.cpp DesktopNotifierTest.cpp
  LIBS lumiquill_platform_desktop_qt lumiquill_test_files)
target_compile_definitions(platform_desktop_dbus_tests PRIVATE
  LUMIQUILL_FAKE_SYSTEM_SERVICE="$<TARGET_FILE:lumiquill_fake_system_service>")
add_dependencies(platform_desktop_dbus_tests lumiquill_fake_system_service)
