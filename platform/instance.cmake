# One running copy per user (lock and local socket) and the stop signals as loop events.
add_library(lumiquill_platform_instance STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.cpp ${CMAKE_CURRENT_LIST_DIR}/SignalPipe.cpp)
target_link_libraries(lumiquill_platform_instance PUBLIC lumiquill_platform)
