# The event log viewer: its Qt form over the store, and the list model it shows.
add_library(lumiquill_logview STATIC
  ${CMAKE_CURRENT_LIST_DIR}/UnitLogView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LogViewModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LogViewText.cpp)
target_link_libraries(lumiquill_logview PUBLIC lumiquill_log lumiquill_ui lumiquill_platform_qt Qt6::Widgets)
