# Run at install time (install(SCRIPT)) before anything is installed, with LUMIQUILL_INSTALL_FOLDERS
# (folders relative to the prefix) set by the caller; also included for lumiquill_make_folder.
#
# The folders an install makes are 0755 whatever the umask. CMake makes the folders it needs with
# mkdir, whose mode the umask narrows (umask 077 gives 0700, and a program folder nobody else can
# enter), so every folder the install puts files in is made here first, each missing part chmod'ed.
# Folders that exist already (a user's ~/.local) are left as they are, except under DESTDIR: a
# staging tree (the package's) is the install's own from its root, and CPack makes the prefix's
# folder there before the install runs.

function(lumiquill_make_folder folder)
  set(staging "$ENV{DESTDIR}")
  string(REGEX REPLACE "/+$" "" staging "${staging}")
  if(folder STREQUAL staging)
    return()
  endif()
  set(staged FALSE)
  if(staging)
    string(FIND "${folder}" "${staging}/" at)
    if(at EQUAL 0)
      set(staged TRUE)
    endif()
  endif()
  if(IS_DIRECTORY "${folder}" AND NOT staged)
    return()
  endif()
  get_filename_component(parent "${folder}" DIRECTORY)
  if(parent AND NOT parent STREQUAL folder)
    lumiquill_make_folder("${parent}")
  endif()
  file(MAKE_DIRECTORY "${folder}")
  file(CHMOD "${folder}" DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()

# The system configuration folder of the prefix: /etc for /usr, <prefix>/etc otherwise.
function(lumiquill_sysconf_folder out)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(${out} "/etc" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/etc" PARENT_SCOPE)
  endif()
endfunction()

if(DEFINED LUMIQUILL_INSTALL_FOLDERS)
  foreach(relative IN LISTS LUMIQUILL_INSTALL_FOLDERS)
    lumiquill_make_folder("$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${relative}")
  endforeach()
  lumiquill_sysconf_folder(sysconf)
  lumiquill_make_folder("$ENV{DESTDIR}${sysconf}/lumiquill")
endif()
