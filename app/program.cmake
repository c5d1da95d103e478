# The program a person runs, and the plain-C++ part of its start-up and exit (data folder, files
# read at start, the exit sequence). Its folder in the build tree is its program folder: the
# character set, the sound, the scramble key and the help are copied beside it by the libraries
# it links.
add_library(lumiquill_program_life STATIC ${CMAKE_CURRENT_LIST_DIR}/ProgramLife.cpp)
target_include_directories(lumiquill_program_life PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lumiquill_program_life PUBLIC lumiquill_controller lumiquill_app_logic lumiquill_store lumiquill_platform)
set_target_properties(lumiquill_program_life PROPERTIES AUTOMOC OFF)

add_executable(lumiquill ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(lumiquill PRIVATE
  lumiquill_program_life lumiquill_desktop lumiquill_logview lumiquill_platform_instance lumiquill_platform_tcp
  lumiquill_dialogs_settings lumiquill_platform_desktop_qt lumiquill_platform_desktop lumiquill_platform_qt Qt6::Widgets)
