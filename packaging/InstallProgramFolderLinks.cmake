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

include(${CMAKE_CURRENT_LIST_DIR}/InstallFolders.cmake)
lumiquill_sysconf_folder(_sysconf)
set(_key "${_sysconf}/lumiquill/scramble.key")
set(_folder "${CMAKE_INSTALL_PREFIX}/lib/lumiquill")

# An existing key is the administrator's (or the one every "account.dat" of this installation was
# made with): an install never replaces it. A package's staging tree is empty, so a package
# always carries the build's key, and the package manager keeps a changed one as a conffile.
set(_installed_key "$ENV{DESTDIR}${_key}")
if(EXISTS "${_installed_key}" OR IS_SYMLINK "${_installed_key}")
  message(STATUS "Keeping: ${_installed_key} (an existing key is never replaced)")
else()
  lumiquill_make_folder("$ENV{DESTDIR}${_sysconf}/lumiquill")
  # file(INSTALL) puts DESTDIR in front by itself; the links below are made by hand.
  file(INSTALL DESTINATION "${_sysconf}/lumiquill" TYPE FILE
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    FILES "${LUMIQUILL_KEY_FILE}")
endif()

function(_lumiquill_link target link)
  set(path "$ENV{DESTDIR}${link}")
  get_filename_component(folder "${path}" DIRECTORY)
  lumiquill_make_folder("${folder}")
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
