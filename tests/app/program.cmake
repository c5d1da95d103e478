# The program: its start-up and exit files in virtual time, and the real program end to end under
# a private X server with a tray, a sound sink and a Dovecot mailbox.
lumiquill_add_test(program_life_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProgramLifeTest.cpp
  LIBS lumiquill_program_life lumiquill_net lumiquill_test_fakes lumiquill_test_files)
set_target_properties(program_life_tests PROPERTIES AUTOMOC OFF)

add_executable(lumiquill-program-files ${CMAKE_CURRENT_LIST_DIR}/ProgramFiles.cpp)
target_link_libraries(lumiquill-program-files PRIVATE lumiquill_app_logic lumiquill_log lumiquill_store lumiquill_platform)
set_target_properties(lumiquill-program-files PROPERTIES AUTOMOC OFF)

lumiquill_add_display_test(program_end_to_end TRAY AUDIO
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/program-e2e.sh ${PROJECT_BINARY_DIR})

add_executable(lumiquill-screenshot ${CMAKE_CURRENT_LIST_DIR}/ScreenShot.cpp)
target_link_libraries(lumiquill-screenshot PRIVATE Qt6::Gui)
