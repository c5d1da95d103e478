# The program: its start-up and exit files in virtual time, and the real program end to end under
# a private X server with a tray, a sound sink and a Dovecot mailbox.
lumiquill_add_test(program_life_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProgramLifeTest.cpp
  LIBS lumiquill_program_life lumiquill_net lumiquill_test_fakes lumiquill_test_files)
set_target_properties(program_life_tests PROPERTIES AUTOMOC OFF)

add_executable(lumiquill-program-files ${CMAKE_CURRENT_LIST_DIR}/ProgramFiles.cpp)
target_link_libraries(lumiquill-program-files PRIVATE lumiquill_app_logic lumiquill_log lumiquill_store lumiquill_platform)
set_target_properties(lumiquill-program-files PROPERTIES AUTOMOC OFF)

# The demo's server on a private Dovecot: the end-to-end test's mailbox is a real server's.
add_executable(lumiquill-e2e-server ${PROJECT_SOURCE_DIR}/tools/demo/main.cpp)
target_compile_definitions(lumiquill-e2e-server PRIVATE LUMIQUILL_DEMO_DOVECOT)
target_link_libraries(lumiquill-e2e-server PRIVATE lumiquill_test_dovecot lumiquill_test_scripted lumiquill_store
  lumiquill_platform_instance)
set_target_properties(lumiquill-e2e-server PROPERTIES AUTOMOC OFF)

lumiquill_add_display_test(program_end_to_end TRAY AUDIO
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/program-e2e.sh ${PROJECT_BINARY_DIR})

add_test(NAME program_refuses_shared_folders
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/program-folders.sh ${PROJECT_BINARY_DIR})
set_tests_properties(program_refuses_shared_folders PROPERTIES TIMEOUT 60)

add_executable(lumiquill-screenshot ${CMAKE_CURRENT_LIST_DIR}/ScreenShot.cpp)
target_link_libraries(lumiquill-screenshot PRIVATE Qt6::Gui)

# The program's benchmark, shortened, so that it keeps working between benchmark runs.
if(LUMIQUILL_BENCH AND NOT LUMIQUILL_SANITIZE)
  add_test(NAME program_bench_short COMMAND $<TARGET_FILE:bench_program> --idle-seconds 2)
  set_tests_properties(program_bench_short PROPERTIES TIMEOUT 120
    PASS_REGULAR_EXPRESSION "BENCH program_lookup_stall_ms value=[0-9]")
endif()
