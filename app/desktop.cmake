# Desktop events in the check cycle: a short wait after a wake or a network return, and fewer
# bubbles for temporary failures while the system reports no network.
target_sources(lumiquill_app_logic PRIVATE ${CMAKE_CURRENT_LIST_DIR}/CheckSoonPolicy.cpp)
