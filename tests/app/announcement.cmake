# The announcement contract: random, seeded sequences against a reference model (RapidCheck's
# stateful testing, shrunk to the shortest failing sequence). ctest runs a bounded number of
# sequences per notify mode; tools/announcement-soak.sh runs many more and prints what it checked.
find_package(rapidcheck REQUIRED)
add_executable(announcement_model_tests ${CMAKE_CURRENT_LIST_DIR}/AnnouncementModelTest.cpp)
target_link_libraries(announcement_model_tests PRIVATE
  lumiquill_controller lumiquill_test_fakes rapidcheck rapidcheck_gtest GTest::gtest GTest::gtest_main)
set_target_properties(announcement_model_tests PROPERTIES AUTOMOC OFF)
gtest_discover_tests(announcement_model_tests DISCOVERY_MODE PRE_TEST
  PROPERTIES ENVIRONMENT "RC_PARAMS=max_success=1000 max_size=80" TIMEOUT 300)
