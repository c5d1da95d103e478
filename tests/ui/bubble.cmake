# The speech bubble, the tray icon and the sound: widget and logic tests offscreen, and the checks
# that need a real X server, a tray or an audio sink.
lumiquill_add_test(bubble_tests
  SOURCES UiTestMain.cpp UiTestSupport.cpp BubbleTest.cpp NotifyWindowTest.cpp SoundTest.cpp CanvasPenTest.cpp
  LIBS lumiquill_bubble)
