# Starting programs and opening files and addresses with the desktop (the shell's "open"), and the
# desktop files they are described by.
add_library(lumiquill_platform_launch STATIC
  ${CMAKE_CURRENT_LIST_DIR}/DesktopEntry.cpp ${CMAKE_CURRENT_LIST_DIR}/Launch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LaunchEnvironment.cpp)
target_link_libraries(lumiquill_platform_launch PUBLIC lumiquill_platform)
