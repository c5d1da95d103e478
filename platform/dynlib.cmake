# Dynamic libraries: load by absolute path, export lookup, the listing of loadable libraries.
target_sources(lumiquill_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/DynamicLibrary.cpp)
target_link_libraries(lumiquill_platform PUBLIC ${CMAKE_DL_LIBS})
