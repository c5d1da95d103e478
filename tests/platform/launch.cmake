# Desktop files, starting programs without a shell, the desktop's mailto: handler.
add_executable(launch_probe ${CMAKE_CURRENT_LIST_DIR}/LaunchProbe.cpp)
lumiquill_add_test(platform_launch_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DesktopEntryTest.cpp ${CMAKE_CURRENT_LIST_DIR}/LaunchTest.cpp
  LIBS lumiquill_platform_launch lumiquill_test_files)
target_compile_definitions(platform_launch_tests PRIVATE LAUNCH_PROBE="$<TARGET_FILE:launch_probe>")
add_dependencies(platform_launch_tests launch_probe)
