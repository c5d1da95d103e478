# The single-copy guard and the signal pipe, with real processes.
add_executable(instance_probe ${CMAKE_CURRENT_LIST_DIR}/InstanceProbe.cpp)
target_link_libraries(instance_probe PRIVATE lumiquill_platform_instance)
lumiquill_add_test(platform_instance_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SingleInstanceTest.cpp
  LIBS lumiquill_platform_instance lumiquill_test_files)
target_compile_definitions(platform_instance_tests PRIVATE INSTANCE_PROBE="$<TARGET_FILE:instance_probe>")
add_dependencies(platform_instance_tests instance_probe)
