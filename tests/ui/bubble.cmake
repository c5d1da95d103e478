# The speech bubble, the tray icon and the sound: widget and logic tests offscreen, and the checks
# that need a real X server, a tray or an audio sink.
lumiquill_add_test(bubble_tests
  SOURCES UiTestMain.cpp UiTestSupport.cpp BubbleTest.cpp NotifyWindowTest.cpp SoundTest.cpp CanvasPenTest.cpp
  LIBS lumiquill_bubble)

# Shows the bubble on a real screen and saves a picture of it (docs, and looking at it).
add_executable(bubble_screenshot BubbleScreenshot.cpp)
target_link_libraries(bubble_screenshot PRIVATE lumiquill_bubble)

# On a real X server: the shape over a backdrop; the tray with trayer and without a tray; one real
# playback through a private PulseAudio null sink.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(bubble_display_tests UiTestMain.cpp UiTestSupport.cpp BubbleDisplayTest.cpp)
target_link_libraries(bubble_display_tests PRIVATE lumiquill_bubble Qt6::Test GTest::gtest GTest::gmock)
lumiquill_add_display_test(bubble_on_screen COMMAND $<TARGET_FILE:bubble_display_tests> --gtest_filter=BubbleOnScreen.*)
lumiquill_add_display_test(bubble_tray TRAY COMMAND $<TARGET_FILE:bubble_display_tests> --gtest_filter=TrayOnScreen.*)
lumiquill_add_display_test(bubble_no_tray COMMAND $<TARGET_FILE:bubble_display_tests> --gtest_filter=NoTrayOnScreen.*)
lumiquill_add_display_test(bubble_sound_playback AUDIO
  COMMAND $<TARGET_FILE:bubble_display_tests> --gtest_filter=SoundPlayback.*)
