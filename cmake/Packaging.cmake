# Installing and packaging the program (`cmake --install`, `cpack`), included once every folder
# has declared its targets.
#
# Layout under the prefix:
#   lib/lumiquill/         the program folder: the program, char.so and the other character sets,
#                          bell.wav, the help, and scramble.key (a link to the system's key file)
#   bin/lumiquill          a link to the program
#   share/applications/lumiquill.desktop, share/icons/hicolor/*/apps/lumiquill.{png,svg}
#   etc/lumiquill/scramble.key (/etc/lumiquill/... for the /usr prefix: a configuration file)
# Each piece that is not built yet is left out with a note, so that the rules work at every step.

set(LUMIQUILL_PROGRAM_TARGET lumiquill CACHE STRING "The program's executable target")
set(LUMIQUILL_CHARSET_TARGETS lumiquill_charset_default CACHE STRING
  "Character-set library targets installed into the program folder")
set(LUMIQUILL_APP_ICON_SVG ${PROJECT_SOURCE_DIR}/ui/art/program-icon.svg CACHE FILEPATH
  "The program icon's SVG drawing, installed into the hicolor theme with PNG renderings")
set(LUMIQUILL_HELP_DIR "" CACHE PATH
  "The folder of the help (HTML) installed into the program folder; empty: the launcher's help")
set(LUMIQUILL_ICON_SIZES 16 22 24 32 48 64 128 256)
set(LUMIQUILL_PACKAGE_MAINTAINER "Korvane Lumiquill maintainers <lumiquill@korvane.example>" CACHE STRING
  "The Maintainer field of the package")

set(_folder lib/lumiquill)
set(_missing)

# Every folder the install makes is 0755 and every file 0644 (0755 for programs and libraries),
# whatever the umask of whoever builds or installs: a developer's umask 002 would otherwise make
# them group-writable, and a character set in a group-writable folder is refused.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_file_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(_program_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The folders themselves are made first, with those modes (packaging/InstallFolders.cmake says why).
set(_install_folders bin ${_folder} share/applications share/icons/hicolor/scalable/apps)
foreach(_size IN LISTS LUMIQUILL_ICON_SIZES)
  list(APPEND _install_folders share/icons/hicolor/${_size}x${_size}/apps)
endforeach()
install(CODE "set(LUMIQUILL_INSTALL_FOLDERS \"${_install_folders}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/packaging/InstallFolders.cmake)

# ---- The program folder --------------------------------------------------------------------------
if(TARGET ${LUMIQUILL_PROGRAM_TARGET})
  install(TARGETS ${LUMIQUILL_PROGRAM_TARGET} RUNTIME DESTINATION ${_folder} PERMISSIONS ${_program_permissions})
  set(_program_name "$<TARGET_FILE_NAME:${LUMIQUILL_PROGRAM_TARGET}>")
else()
  list(APPEND _missing "the program (target ${LUMIQUILL_PROGRAM_TARGET})")
  set(_program_name "")
endif()

foreach(_charset IN LISTS LUMIQUILL_CHARSET_TARGETS)
  if(TARGET ${_charset})
    install(TARGETS ${_charset} LIBRARY DESTINATION ${_folder} PERMISSIONS ${_program_permissions})
  else()
    list(APPEND _missing "character set ${_charset}")
  endif()
endforeach()

if(DEFINED LUMIQUILL_BELL_WAV)
  install(FILES ${LUMIQUILL_BELL_WAV} DESTINATION ${_folder} PERMISSIONS ${_file_permissions})
else()
  list(APPEND _missing "bell.wav (LUMIQUILL_BELL_WAV)")
endif()

# The program opens "lumiq.html" straight from its own folder, as the build tree lays it out.
set(_help_dir "${LUMIQUILL_HELP_DIR}")
if(NOT _help_dir AND DEFINED LUMIQUILL_HELP_SOURCE)
  set(_help_dir "${LUMIQUILL_HELP_SOURCE}")
endif()
if(_help_dir)
  install(DIRECTORY ${_help_dir}/ DESTINATION ${_folder}
    FILE_PERMISSIONS ${_file_permissions} DIRECTORY_PERMISSIONS ${_program_permissions})
else()
  list(APPEND _missing "the help (LUMIQUILL_HELP_DIR)")
endif()

# The key file in the system configuration folder, the program folder's link to it and
# bin/lumiquill: paths that depend on the prefix in force when installing.
install(CODE "set(LUMIQUILL_KEY_FILE \"${LUMIQUILL_SCRAMBLE_KEY_FILE}\")
set(LUMIQUILL_PROGRAM_NAME \"${_program_name}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/packaging/InstallProgramFolderLinks.cmake)

# ---- Desktop entry and icon ----------------------------------------------------------------------
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lumiquill.desktop DESTINATION share/applications
  PERMISSIONS ${_file_permissions})

if(EXISTS ${LUMIQUILL_APP_ICON_SVG} AND TARGET lumiquill-render-svg)
  set(_theme ${CMAKE_BINARY_DIR}/packaging/hicolor)
  set(_pngs)
  # The icon's drawing is square, so each size is the whole picture at that size.
  foreach(_size IN LISTS LUMIQUILL_ICON_SIZES)
    set(_png ${_theme}/${_size}x${_size}/apps/lumiquill.png)
    # A sanitizer build runs the tool too; what fontconfig keeps until exit is no finding.
    add_custom_command(OUTPUT ${_png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_theme}/${_size}x${_size}/apps
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
              $<TARGET_FILE:lumiquill-render-svg> ${LUMIQUILL_APP_ICON_SVG} ${_png} ${_size} ${_size}
      DEPENDS lumiquill-render-svg ${LUMIQUILL_APP_ICON_SVG}
      COMMENT "Rendering the program icon at ${_size} pixels for the icon theme" VERBATIM)
    list(APPEND _pngs ${_png})
  endforeach()
  add_custom_target(lumiquill_app_icons ALL DEPENDS ${_pngs})
  install(DIRECTORY ${_theme}/ DESTINATION share/icons/hicolor
    FILE_PERMISSIONS ${_file_permissions} DIRECTORY_PERMISSIONS ${_program_permissions})
  install(FILES ${LUMIQUILL_APP_ICON_SVG} DESTINATION share/icons/hicolor/scalable/apps RENAME lumiquill.svg
    PERMISSIONS ${_file_permissions})
else()
  list(APPEND _missing "the program icon (LUMIQUILL_APP_ICON_SVG=${LUMIQUILL_APP_ICON_SVG})")
endif()

if(_missing)
  list(JOIN _missing ", " _missing_text)
  message(STATUS "Install rules leave out what is not built yet: ${_missing_text}")
endif()

# ---- The Debian package --------------------------------------------------------------------------
# Packaging installs the tree again into a staging folder under DESTDIR with the /usr prefix, so
# that the install-time paths above (the /etc key) land inside the package.
set(CPACK_GENERATOR DEB)
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_NAME lumiquill)
set(CPACK_PACKAGE_VENDOR Korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${LUMIQUILL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop POP3 mail notifier with an animated character")
# CPack indents every line of the long description by one space itself; a line that already
# starts with a space would be shown verbatim, out of the wrapped paragraph.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A small window with an animated character stays on top of the desktop, checks every POP3\naccount at a set interval and tells about new mail with a typing speech bubble, pictures, a\nsound and, if wanted, by starting the mail program. It never downloads or deletes mail.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.korvane.example/lumiquill/")
# Libraries the binaries link come from dpkg-shlibdeps; what is loaded at run time is named here:
# Qt's platform and multimedia plugins come with these libraries, GStreamer plays the sound, the
# Japanese font replaces the stored default font, xdg-open opens addresses and files, and
# QtKeychain loads libsecret (passwords in the desktop's keyring) without linking it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libqt6core6, libqt6gui6, libqt6widgets6, libqt6svg6, libqt6dbus6, libqt6network6, libqt6multimedia6, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, fonts-ipafont-gothic, xdg-utils, libsecret-1-0")
# A new mail's sender and subject may hold emoji and Hangul, which the Japanese font lacks.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, fonts-nanum")
set(_conffiles ${CMAKE_BINARY_DIR}/packaging/conffiles)
file(WRITE ${_conffiles} "/etc/lumiquill/scramble.key\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_conffiles})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The package's check: fields, conffiles, an install simulation and the unpacked tree. A release
# artefact, so it is not repeated in the sanitizer build.
if(LUMIQUILL_TESTS AND NOT LUMIQUILL_SANITIZE)
  add_test(NAME package_check COMMAND bash ${PROJECT_SOURCE_DIR}/tools/package/check.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package_check PROPERTIES TIMEOUT 600)
endif()
