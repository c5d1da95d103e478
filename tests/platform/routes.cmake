# The default route from the kernel's routing notifications: dump answers byte by byte, and a
# probe that changes the routes of a network namespace of its own.
add_executable(lumiquill-route-probe ${CMAKE_CURRENT_LIST_DIR}/RouteProbe.cpp)
target_link_libraries(lumiquill-route-probe PRIVATE lumiquill_platform)
set_target_properties(lumiquill-route-probe PROPERTIES AUTOMOC OFF)

lumiquill_add_test(platform_route_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RouteWatchTest.cpp
  LIBS lumiquill_platform)
target_compile_definitions(platform_route_tests PRIVATE
  LUMIQUILL_ROUTE_PROBE="$<TARGET_FILE:lumiquill-route-probe>")
add_dependencies(platform_route_tests lumiquill-route-probe)
set_target_properties(platform_route_tests PROPERTIES AUTOMOC OFF)
