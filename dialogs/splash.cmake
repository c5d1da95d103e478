# The splash and version windows with their artwork. The pictures are SVG drawings in art/,
# rendered to PNG at build time and compiled into the library as resources (":/dialogs/...").
find_package(Qt6 REQUIRED COMPONENTS Svg)
add_executable(lumiquill-render-svg ${CMAKE_CURRENT_LIST_DIR}/art/RenderSvg.cpp)
target_link_libraries(lumiquill-render-svg PRIVATE Qt6::Gui Qt6::Svg)

# lumiquill_render_svg(<svg> <png> <width> <height>)
function(lumiquill_render_svg svg png width height)
  add_custom_command(OUTPUT ${png}
    COMMAND lumiquill-render-svg ${svg} ${png} ${width} ${height}
    DEPENDS lumiquill-render-svg ${svg}
    COMMENT "Rendering ${png}" VERBATIM)
endfunction()

set(_dialogs_art ${CMAKE_CURRENT_BINARY_DIR}/art)
file(MAKE_DIRECTORY ${_dialogs_art})
configure_file(${CMAKE_CURRENT_LIST_DIR}/art/version.svg.in ${_dialogs_art}/version.svg @ONLY)
lumiquill_render_svg(${CMAKE_CURRENT_LIST_DIR}/art/splash.svg ${_dialogs_art}/splash.png 620 140)
lumiquill_render_svg(${_dialogs_art}/version.svg ${_dialogs_art}/version.png 650 250)

add_library(lumiquill_dialogs_splash STATIC
  ${CMAKE_CURRENT_LIST_DIR}/UnitSplash.cpp ${CMAKE_CURRENT_LIST_DIR}/UnitVersion.cpp)
target_include_directories(lumiquill_dialogs_splash PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lumiquill_dialogs_splash PUBLIC lumiquill_ui lumiquill_platform_qt Qt6::Widgets)
qt_add_resources(lumiquill_dialogs_splash dialogs_art PREFIX /dialogs BASE ${_dialogs_art}
  FILES ${_dialogs_art}/splash.png ${_dialogs_art}/version.png)
