# Files of the stores opened without following a symbolic link (the event log).
target_sources(lumiquill_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/LinkSafeFile.cpp)
