# Run as a script (cmake -P) by the build: puts one file into a program folder with the modes the
# installation gives, whatever the umask: the folder 0755, the file 0644.
# The program loads a character-set library only from a file and folder that nobody but their
# owner may write, so a build under a umask that lets the group write would not start otherwise.
#   DESTINATION  the file's path in the program folder
#   SOURCE       the file to copy there (copied only when different); without it the file at
#                DESTINATION is only given its mode
get_filename_component(_folder "${DESTINATION}" DIRECTORY)
file(MAKE_DIRECTORY "${_folder}")
file(CHMOD "${_folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
if(SOURCE)
  file(COPY_FILE "${SOURCE}" "${DESTINATION}" ONLY_IF_DIFFERENT)
endif()
file(CHMOD "${DESTINATION}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
