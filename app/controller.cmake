# The main window's controller: the mail check cycle, its timers and the per-account tables.
add_library(lumiquill_controller STATIC ${CMAKE_CURRENT_LIST_DIR}/MainController.cpp)
target_include_directories(lumiquill_controller PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lumiquill_controller PUBLIC lumiquill_app_logic lumiquill_pop3 lumiquill_log lumiquill_store lumiquill_platform)
set_target_properties(lumiquill_controller PROPERTIES AUTOMOC OFF)
