# The speech bubble, the tray icon and the new-mail sound, with their artwork and the default
# sound file.
find_package(Qt6 REQUIRED COMPONENTS Svg Multimedia)

# The repetition logic of the sound: plain C++ over the event loop and the settings.
add_library(lumiquill_sound STATIC KorvaneSound.cpp)
target_link_libraries(lumiquill_sound PUBLIC lumiquill_store lumiquill_platform)

# ---- Artwork: SVG drawings rendered when the program is built --------------------------------
add_executable(lumiquill_render_art art/RenderArt.cpp)
target_link_libraries(lumiquill_render_art PRIVATE Qt6::Gui Qt6::Svg)

set(LUMIQUILL_BUBBLE_ART_DIR ${CMAKE_CURRENT_BINARY_DIR}/bubble)
# The tools run during the build; in a sanitizer build their leak report (Qt's and fontconfig's
# caches) must not fail it.
set(_lumiquill_art_env ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0)
set(_lumiquill_art_files)
foreach(glyph mailer checknow eventlog settings exit minimize close)
  set(_svg ${CMAKE_CURRENT_SOURCE_DIR}/art/glyph-${glyph}.svg)
  set(_png ${LUMIQUILL_BUBBLE_ART_DIR}/glyph-${glyph}.png)
  add_custom_command(OUTPUT ${_png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMIQUILL_BUBBLE_ART_DIR}
    COMMAND ${_lumiquill_art_env} $<TARGET_FILE:lumiquill_render_art> glyph ${_svg} ${_png}
    DEPENDS lumiquill_render_art ${_svg}
    COMMENT "Rendering the bubble glyph ${glyph}" VERBATIM)
  list(APPEND _lumiquill_art_files ${_png})
endforeach()
set(_icon_sizes 16 20 22 24 32 40 48 64 96 128 256)
set(_icon_pngs)
foreach(size IN LISTS _icon_sizes)
  list(APPEND _icon_pngs ${LUMIQUILL_BUBBLE_ART_DIR}/program-icon-${size}.png)
endforeach()
add_custom_command(OUTPUT ${_icon_pngs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMIQUILL_BUBBLE_ART_DIR}
  COMMAND ${_lumiquill_art_env} $<TARGET_FILE:lumiquill_render_art> icon
          ${CMAKE_CURRENT_SOURCE_DIR}/art/program-icon.svg ${LUMIQUILL_BUBBLE_ART_DIR}/program-icon ${_icon_sizes}
  DEPENDS lumiquill_render_art ${CMAKE_CURRENT_SOURCE_DIR}/art/program-icon.svg
  COMMENT "Rendering the program icon" VERBATIM)
list(APPEND _lumiquill_art_files ${_icon_pngs})

# ---- The bubble, the tray and the Qt sound player ---------------------------------------------
add_library(lumiquill_bubble STATIC
  UnitFukidashi.cpp UnitNotifyWindow.cpp QtSoundPlayer.cpp BubbleArt.cpp)
target_link_libraries(lumiquill_bubble PUBLIC
  lumiquill_ui lumiquill_sound lumiquill_app_logic lumiquill_store Qt6::Widgets Qt6::Multimedia)
qt_add_resources(lumiquill_bubble lumiquill_bubble_art
  PREFIX /lumiquill/bubble BASE ${LUMIQUILL_BUBBLE_ART_DIR} FILES ${_lumiquill_art_files})

# ---- The default sound "bell.wav", synthesised by a program of ours ---------------------------
add_executable(lumiquill_make_bell sound/MakeBell.cpp)
set(LUMIQUILL_BELL_WAV ${CMAKE_CURRENT_BINARY_DIR}/bell.wav CACHE INTERNAL "the default new-mail sound")
add_custom_command(OUTPUT ${LUMIQUILL_BELL_WAV}
  COMMAND ${_lumiquill_art_env} $<TARGET_FILE:lumiquill_make_bell> ${LUMIQUILL_BELL_WAV}
  DEPENDS lumiquill_make_bell COMMENT "Synthesising bell.wav" VERBATIM)
add_custom_target(lumiquill_bell_wav ALL DEPENDS ${LUMIQUILL_BELL_WAV})

# Every program that links the sound, directly or through another library, gets "bell.wav" beside
# it (the program folder of the default settings): the notifier and the tests that play it. One
# copy per folder, made whenever the synthesised file changes.
function(lumiquill_install_bell target)
  get_target_property(folder ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT folder)
    get_target_property(folder ${target} BINARY_DIR)
  endif()
  string(MD5 key "${folder}")
  set(copy lumiquill_bell_wav_${key})
  if(NOT TARGET ${copy})
    add_custom_command(OUTPUT ${folder}/bell.wav
      COMMAND ${CMAKE_COMMAND} -DSOURCE=${LUMIQUILL_BELL_WAV} -DDESTINATION=${folder}/bell.wav
              -P ${LUMIQUILL_PROGRAM_FOLDER_FILE}
      DEPENDS ${LUMIQUILL_BELL_WAV} lumiquill_bell_wav VERBATIM)
    add_custom_target(${copy} DEPENDS ${folder}/bell.wav)
  endif()
  add_dependencies(${target} ${copy})
endfunction()

lumiquill_for_programs_linking(lumiquill_sound lumiquill_install_bell)
