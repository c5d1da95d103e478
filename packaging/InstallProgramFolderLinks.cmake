# Run at install time (install(SCRIPT)), after the program folder's files are in place, with
# LUMIQUILL_KEY_FILE (the build's scramble key) and LUMIQUILL_PROGRAM_NAME (the program's file
# name, empty while there is none) set by the caller.
#
# The scramble key is the administrator's to keep: it lives in the system configuration folder
# (/etc/lumiquill for the /usr prefix, <prefix>/etc/lumiquill otherwise), where a package manager
# treats it as a configuration file that an upgrade never replaces once it was changed, and the
# program folder's "scramble.key" is a link to it, so every "account.dat" made with it keeps
# loading. The paths are decided here, not when the build was configured, because packaging
# installs again under another prefix.

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_sysconf "/etc")
else()
  set(_sysconf "${CMAKE_INSTALL_PREFIX}/etc")
endif()
set(_key "${_sysconf}/lumiquill/scramble.key")
set(_folder "${CMAKE_INSTALL_PREFIX}/lib/lumiquill")

# file(INSTALL) puts DESTDIR in front by itself; the links below are made by hand.
file(INSTALL DESTINATION "${_sysconf}/lumiquill" TYPE FILE
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  FILES "${LUMIQUILL_KEY_FILE}")

function(_lumiquill_link target link)
  set(path "$ENV{DESTDIR}${link}")
  get_filename_component(folder "${path}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  if(IS_SYMLINK "${path}" OR EXISTS "${path}")
    file(REMOVE "${path}")
  endif()
  message(STATUS "Installing: ${path} -> ${target}")
  file(CREATE_LINK "${target}" "${path}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${path}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

_lumiquill_link("${_key}" "${_folder}/scramble.key")
if(LUMIQUILL_PROGRAM_NAME)
  _lumiquill_link("../lib/lumiquill/${LUMIQUILL_PROGRAM_NAME}" "${CMAKE_INSTALL_PREFIX}/bin/lumiquill")
endif()
