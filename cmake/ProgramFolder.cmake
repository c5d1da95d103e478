# The files that live beside the program, where paths::ProgramFolder() finds them once installed:
#   scramble.key  the installation's scramble key for "account.dat" (store/scramble.key)
#   help          the user guide in HTML, "lumiq.html" (launcher/help/)
#   char.so       the default character set (the charsets/ library lumiquill_charset_default)
#   bell.wav      the default new-mail sound (synthesised by ui/sound/)
# lumiquill_program_folder(<target> <file>...) puts the named ones beside <target>, so that the
# program, and every test, benchmark or tool that reaches them the way the program does, finds them
# exactly as installed. Each is copied when it changes, with the modes the installation gives.
# Call it after the target's RUNTIME_OUTPUT_DIRECTORY is set: the files go where it says then.
# The help is the one page launcher/help/ holds; a further page needs its own line below.
set(LUMIQUILL_PROGRAM_FOLDER_FILE ${PROJECT_SOURCE_DIR}/cmake/ProgramFolderFile.cmake)
# Where each comes from; the installation (cmake/Packaging.cmake) and tools/package/check.sh
# read them too.
set(LUMIQUILL_SCRAMBLE_KEY_FILE ${PROJECT_SOURCE_DIR}/store/scramble.key CACHE INTERNAL "the installation's scramble key")
set(LUMIQUILL_HELP_SOURCE ${PROJECT_SOURCE_DIR}/launcher/help CACHE INTERNAL "the help's source folder")
set(LUMIQUILL_BELL_WAV ${CMAKE_BINARY_DIR}/ui/sound/bell.wav CACHE INTERNAL "the default new-mail sound")

# One copy per folder and file, however many targets in the folder ask for it.
function(_lumiquill_beside target name source)
  get_target_property(folder ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT folder)
    get_target_property(folder ${target} BINARY_DIR)
  endif()
  string(MD5 key "${folder}/${name}")
  set(copy lumiquill_program_folder_${key})
  if(NOT TARGET ${copy})
    add_custom_command(OUTPUT ${folder}/${name}
      COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DDESTINATION=${folder}/${name} -P ${LUMIQUILL_PROGRAM_FOLDER_FILE}
      DEPENDS ${source} ${ARGN} VERBATIM)
    add_custom_target(${copy} DEPENDS ${folder}/${name})
  endif()
  add_dependencies(${target} ${copy})
endfunction()

function(lumiquill_program_folder target)
  foreach(file IN LISTS ARGN)
    if(file STREQUAL "scramble.key")
      _lumiquill_beside(${target} scramble.key ${LUMIQUILL_SCRAMBLE_KEY_FILE})
    elseif(file STREQUAL "help")
      _lumiquill_beside(${target} lumiq.html ${LUMIQUILL_HELP_SOURCE}/lumiq.html)
    elseif(file STREQUAL "char.so")
      _lumiquill_beside(${target} char.so $<TARGET_FILE:lumiquill_charset_default> lumiquill_charset_default)
    elseif(file STREQUAL "bell.wav")
      _lumiquill_beside(${target} bell.wav ${LUMIQUILL_BELL_WAV} lumiquill_bell_wav)
    else()
      message(FATAL_ERROR "lumiquill_program_folder: no program-folder file named '${file}'")
    endif()
  endforeach()
endfunction()
