# The link step of a module of doriduz_add_module(), run as
# `cmake -DDORIDUZ_LINK_PARAMETERS=FILE -P DoriduzLink.cmake` in the
# module's folder. FILE (written at configure time) sets DORIDUZ_LINK_*: the
# linker, the definition file and the name of its copy, the folder, the
# module file, the libraries to add and the files to copy beside the copy.
include("${DORIDUZ_LINK_PARAMETERS}")

# The list and data files that the definition file names by relative names,
# from its own folder (kept when their time stamps agree).
foreach(name IN LISTS DORIDUZ_LINK_copies)
  get_filename_component(to "${DORIDUZ_LINK_dir}/${name}" DIRECTORY)
  file(COPY "${DORIDUZ_LINK_def_dir}/${name}" DESTINATION "${to}")
endforeach()
foreach(path IN LISTS DORIDUZ_LINK_library_files)
  file(COPY "${path}" DESTINATION "${DORIDUZ_LINK_dir}")
endforeach()

# The copy of the definition file: the text as it is, then the libraries of
# doriduz_add_module(), each found in this folder (PATH with no entries) or,
# for KRXRT, beside the linker.
file(READ "${DORIDUZ_LINK_def}" text)
string(ASCII 26 end_of_file)
while(text MATCHES "${end_of_file}$")
  string(REGEX REPLACE "${end_of_file}$" "" text "${text}")
endwhile()
if(DORIDUZ_LINK_libraries)
  if(NOT text STREQUAL "" AND NOT text MATCHES "\n$")
    string(APPEND text "\n")
  endif()
  string(APPEND text "# Added by doriduz_add_module:\nPATH\n")
  foreach(library IN LISTS DORIDUZ_LINK_libraries)
    string(APPEND text "LIBRARY ${library}\n")
  endforeach()
endif()
file(WRITE "${DORIDUZ_LINK_dir}/${DORIDUZ_LINK_def_copy}" "${text}")

# A link that fails leaves no module file, so the next build links again; a
# link with warnings only (status 1, the module written) has succeeded.
file(REMOVE "${DORIDUZ_LINK_module}")
execute_process(COMMAND "${DORIDUZ_LINK_DORIDUZ_EXECUTABLE}" "${DORIDUZ_LINK_def_copy}"
                WORKING_DIRECTORY "${DORIDUZ_LINK_dir}"
                INPUT_FILE /dev/null
                RESULT_VARIABLE status)
if(status STREQUAL "0" OR (status STREQUAL "1" AND EXISTS "${DORIDUZ_LINK_module}"))
  return()
endif()
file(REMOVE "${DORIDUZ_LINK_module}")
message(FATAL_ERROR "doriduz ${DORIDUZ_LINK_def_copy} (in ${DORIDUZ_LINK_dir}) ended with status ${status}")
