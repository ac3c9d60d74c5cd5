# doriduz_add_module() and doriduz_add_module_test(), included by
# DoriduzConfig.cmake once it has found the programs.
#
# A module is built in a folder of its own in the build tree,
# <binary dir>/<target>.module/: each source becomes an object named after
# it in upper case there (main.c gives MAIN.OBJ, util.asm gives UTIL.OBJ),
# and the link runs there on a copy of the definition file. The linker takes
# relative names from its current folder, so the definition file that links
# the objects by hand in the source folder links them here unchanged; the @
# list files and data files that it names by relative names are copied
# beside the copy, and LIBRARIES adds LIBRARY lines to the copy only.

# The commands of the functions follow CMake 3.20's rules whatever the
# calling project asks for: the depfiles of the compile steps hold absolute
# paths, which the Ninja generator takes as they are only under the new
# depfile handling.
cmake_policy(PUSH)
cmake_policy(VERSION 3.20...3.28)

set(_DORIDUZ_LINK_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/DoriduzLink.cmake")

# The words of one line of a definition or list file: quoted strings and the
# comment dropped, split at blanks, tabs and commas.
function(_doriduz_words line out)
  string(REGEX REPLACE "\"([^\"\\\\]|\\\\.)*\"" " " line "${line}")
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(REGEX MATCHALL "[^ \t\r,]+" words "${line}")
  set(${out} "${words}" PARENT_SCOPE)
endfunction()

# The lines of a text file as a CMake list. Semicolons and brackets, which
# would upset the list, become blanks: they only ever stand in PATH entries
# and quoted strings, which are not read here.
function(_doriduz_lines file out)
  file(READ "${file}" text)
  string(REGEX REPLACE "[][;]" " " text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# What the link needs to know from a definition file before it runs: the
# module file (OUTPUT, with the extension TYPE gives it), the @ list files of
# INPUT, LIBRARY, IMPORT, EXPORT and HIDESYM (and those named inside them),
# and the data files placed in the module. Sets <prefix>_OUTPUT,
# <prefix>_TYPE, <prefix>_LISTS and <prefix>_DATA in the caller.
function(_doriduz_read_def def base_dir prefix)
  _doriduz_lines("${def}" lines)
  set(output "")
  set(type 0)
  set(lists "")
  set(data "")
  set(keyword "")
  set(argument 0)
  foreach(line IN LISTS lines)
    set(continues FALSE)
    if(line MATCHES "^[ \t,]")
      set(continues TRUE)
    endif()
    _doriduz_words("${line}" words)
    if(NOT continues)
      if(NOT words)
        set(keyword "")
        continue()
      endif()
      list(POP_FRONT words keyword)
      string(TOUPPER "${keyword}" keyword)
      set(argument 0)
    endif()
    foreach(word IN LISTS words)
      math(EXPR argument "${argument} + 1")
      if(keyword MATCHES "^(INPUT|LIBRARY|IMPORT|EXPORT|HIDESYM)$" AND word MATCHES "^@(.+)")
        list(APPEND lists "${CMAKE_MATCH_1}")
      elseif(keyword STREQUAL "OUTPUT" AND argument EQUAL 1)
        set(output "${word}")
      elseif(keyword STREQUAL "TYPE" AND argument EQUAL 1 AND word MATCHES "^([0-9]+)")
        set(type "${CMAKE_MATCH_1}")
      elseif(keyword MATCHES "^(CUSTOM|MESSAGES|HELP|SHARELIB|XDCDATA|STAMPEDDATA)$" AND argument EQUAL 1)
        list(APPEND data "${word}")
      endif()
    endforeach()
  endforeach()
  # List files name further list files; each is read once.
  set(pending "${lists}")
  set(lists "")
  while(pending)
    list(POP_FRONT pending name)
    if(name IN_LIST lists)
      continue()
    endif()
    list(APPEND lists "${name}")
    get_filename_component(path "${name}" ABSOLUTE BASE_DIR "${base_dir}")
    if(NOT EXISTS "${path}")
      continue()  # the linker names it when it runs
    endif()
    _doriduz_lines("${path}" list_lines)
    foreach(line IN LISTS list_lines)
      _doriduz_words("${line}" words)
      foreach(word IN LISTS words)
        if(word MATCHES "^@(.+)")
          list(APPEND pending "${CMAKE_MATCH_1}")
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${prefix}_OUTPUT "${output}" PARENT_SCOPE)
  set(${prefix}_TYPE "${type}" PARENT_SCOPE)
  set(${prefix}_LISTS "${lists}" PARENT_SCOPE)
  set(${prefix}_DATA "${data}" PARENT_SCOPE)
endfunction()

# The module file's name as the linker makes it from OUTPUT and TYPE: the
# type's extension added (or put in place of the one given, for the types
# that have their own), the file name upper-cased.
function(_doriduz_module_name output type out)
  set(extension ".KRX")
  set(replace FALSE)
  if(type EQUAL 1)
    set(extension ".LAN")
  elseif(type EQUAL 2)
    set(extension ".DSK")
  elseif(type EQUAL 3)
    set(extension ".NAM")
  elseif(type EQUAL 5)
    set(extension ".MSL")
  elseif(type EQUAL 8)
    set(extension ".HAM")
  elseif(type EQUAL 9)
    set(extension ".CDM")
  endif()
  if(type GREATER_EQUAL 1 AND type LESS_EQUAL 12)
    set(replace TRUE)
  endif()
  set(folder "")
  set(file "${output}")
  if(output MATCHES "^(.*[/\\:])([^/\\:]*)$")
    set(folder "${CMAKE_MATCH_1}")
    set(file "${CMAKE_MATCH_2}")
  endif()
  if(file MATCHES "^(.*)\\.[^.]*$")
    if(replace)
      set(file "${CMAKE_MATCH_1}${extension}")
    endif()
  else()
    string(APPEND file "${extension}")
  endif()
  string(TOUPPER "${file}" file)
  set(${out} "${folder}${file}" PARENT_SCOPE)
endfunction()

# doriduz_add_module(<target> DEF <file.def> SOURCES <source>...
#                    [LIBRARIES runtime|<library file>...]
#                    [C_OPTIONS <option>...] [NASM_OPTIONS <option>...])
function(doriduz_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DEF" "SOURCES;LIBRARIES;C_OPTIONS;NASM_OPTIONS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "doriduz_add_module(${name}): unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_DEF)
    message(FATAL_ERROR "doriduz_add_module(${name}): DEF names no definition file")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "doriduz_add_module(${name}): SOURCES names no source")
  endif()
  get_filename_component(def "${arg_DEF}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT EXISTS "${def}")
    message(FATAL_ERROR "doriduz_add_module(${name}): no definition file ${def}")
  endif()
  get_filename_component(def_dir "${def}" DIRECTORY)
  get_filename_component(def_copy "${def}" NAME)
  if(NOT def_copy MATCHES "\\.")
    string(APPEND def_copy ".def")  # the linker would look for NAME.DEF
  endif()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${name}.module")
  file(MAKE_DIRECTORY "${dir}")

  # The objects, one per source, under the names the definition file gives.
  set(objects "")
  set(object_names "")
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(source_dir "${path}" DIRECTORY)
    get_filename_component(base "${path}" NAME_WLE)
    get_filename_component(extension "${path}" LAST_EXT)
    string(TOLOWER "${extension}" extension)
    string(TOUPPER "${base}.OBJ" object_name)
    if(object_name IN_LIST object_names)
      message(FATAL_ERROR "doriduz_add_module(${name}): two sources make ${object_name}; "
                          "the definition file names objects by the sources' base names")
    endif()
    list(APPEND object_names "${object_name}")
    set(object "${dir}/${object_name}")
    string(TOUPPER "${base}" depfile)
    set(depfile "${dir}/${depfile}.d")
    if(extension STREQUAL ".c")
      # krxcc hands -MD, -MF and -MT to the compiler: the depfile names the
      # headers the source included.
      add_custom_command(OUTPUT "${object}"
                         COMMAND "${DORIDUZ_KRXCC_EXECUTABLE}" ${arg_C_OPTIONS} -MD "-MF${depfile}"
                                 "-MT${object}" -c "${path}" -o "${object}"
                         DEPENDS "${path}"
                         DEPFILE "${depfile}"
                         COMMENT "Compiling ${source} for module ${name}"
                         VERBATIM)
    elseif(extension STREQUAL ".asm" OR extension STREQUAL ".nasm")
      if(NOT DORIDUZ_NASM_EXECUTABLE)
        find_program(DORIDUZ_NASM_EXECUTABLE nasm)
        if(NOT DORIDUZ_NASM_EXECUTABLE)
          message(FATAL_ERROR "doriduz_add_module(${name}): ${source} needs nasm, which was not found")
        endif()
      endif()
      # -I the source's folder: %include finds files beside the source, as
      # when it is assembled there, and the depfile names them in full.
      add_custom_command(OUTPUT "${object}"
                         COMMAND "${DORIDUZ_NASM_EXECUTABLE}" -f obj "-I${source_dir}/" ${arg_NASM_OPTIONS}
                                 -MD "${depfile}" -MT "${object}" -o "${object}" "${path}"
                         DEPENDS "${path}"
                         DEPFILE "${depfile}"
                         COMMENT "Assembling ${source} for module ${name}"
                         VERBATIM)
    elseif(extension STREQUAL ".obj")
      add_custom_command(OUTPUT "${object}"
                         COMMAND "${CMAKE_COMMAND}" -E copy "${path}" "${object}"
                         DEPENDS "${path}"
                         VERBATIM)
    else()
      message(FATAL_ERROR "doriduz_add_module(${name}): ${source}: a source is C (.c), "
                          "NASM (.asm, .nasm) or an OMF object (.obj)")
    endif()
    list(APPEND objects "${object}")
  endforeach()

  # Libraries: the runtime is found by the linker beside itself; a library
  # file is copied into the module's folder and named by its file name, so
  # that its path need not fit the definition file's 127-character words.
  set(libraries "")
  set(library_files "")
  foreach(library IN LISTS arg_LIBRARIES)
    if(library STREQUAL "runtime")
      if(NOT DORIDUZ_RUNTIME_LIBRARY)
        message(FATAL_ERROR "doriduz_add_module(${name}): LIBRARIES runtime, but KRXRT.LIB is not installed "
                            "(doriduz was built without a 32-bit libgcc.a)")
      endif()
      list(APPEND libraries "KRXRT")
      continue()
    endif()
    get_filename_component(path "${library}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(library_name "${path}" NAME)
    if(library_name MATCHES "[ \t,#@\"]")
      message(FATAL_ERROR "doriduz_add_module(${name}): ${library}: a library's file name cannot hold "
                          "blanks, commas, '#', '@' or quotes in a definition file")
    endif()
    string(TOUPPER "${library_name}" upper)
    foreach(known IN LISTS libraries)
      string(TOUPPER "${known}" known)
      if(known STREQUAL upper)
        message(FATAL_ERROR "doriduz_add_module(${name}): two libraries named ${library_name}")
      endif()
    endforeach()
    list(APPEND libraries "${library_name}")
    list(APPEND library_files "${path}")
  endforeach()

  _doriduz_read_def("${def}" "${def_dir}" parsed)
  if(NOT parsed_OUTPUT)
    message(FATAL_ERROR "doriduz_add_module(${name}): ${arg_DEF} has no OUTPUT command")
  endif()
  _doriduz_module_name("${parsed_OUTPUT}" "${parsed_TYPE}" module_name)
  get_filename_component(module "${module_name}" ABSOLUTE BASE_DIR "${dir}")
  get_filename_component(module_dir "${module}" DIRECTORY)
  file(MAKE_DIRECTORY "${module_dir}")
  # Editing the definition file (or a list file) reconfigures, so a new
  # OUTPUT or a new list file is seen; the link depends on them as well.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${def}")
  set(copies "")
  set(inputs "")
  foreach(file IN LISTS parsed_LISTS parsed_DATA)
    get_filename_component(path "${file}" ABSOLUTE BASE_DIR "${def_dir}")
    if(NOT EXISTS "${path}")
      continue()  # the linker names it when it runs
    endif()
    if(NOT IS_ABSOLUTE "${file}")
      list(APPEND copies "${file}")
    endif()
    list(APPEND inputs "${path}")
  endforeach()
  foreach(file IN LISTS parsed_LISTS)
    get_filename_component(path "${file}" ABSOLUTE BASE_DIR "${def_dir}")
    if(EXISTS "${path}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
    endif()
  endforeach()

  # What the link step reads; rewritten only when it changes, so that a
  # change of LIBRARIES relinks and a reconfigure alone does not.
  set(parameters "${dir}/link-parameters.cmake")
  set(text "# Written by doriduz_add_module(${name}).\n")
  foreach(variable IN ITEMS DORIDUZ_EXECUTABLE def def_dir def_copy dir module libraries library_files copies)
    string(APPEND text "set(DORIDUZ_LINK_${variable} [==[${${variable}}]==])\n")
  endforeach()
  set(old "")
  if(EXISTS "${parameters}")
    file(READ "${parameters}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${parameters}" "${text}")
  endif()

  file(RELATIVE_PATH shown "${CMAKE_BINARY_DIR}" "${module}")
  add_custom_command(OUTPUT "${module}"
                     BYPRODUCTS "${dir}/${def_copy}"
                     COMMAND "${CMAKE_COMMAND}" "-DDORIDUZ_LINK_PARAMETERS=${parameters}"
                             -P "${_DORIDUZ_LINK_SCRIPT}"
                     DEPENDS "${def}" ${objects} ${inputs} ${library_files} "${parameters}"
                     WORKING_DIRECTORY "${dir}"
                     COMMENT "Linking module ${shown}"
                     VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${module}")
  set_target_properties(${name} PROPERTIES
                        DORIDUZ_MODULE_FILE "${module}"
                        DORIDUZ_MODULE_DIR "${dir}"
                        DORIDUZ_DEF_FILE "${def}")
endfunction()

# The module file of a target of doriduz_add_module(), for the test `test`;
# a name that is no such target stops the configure step.
function(_doriduz_module_file test target out)
  if(NOT TARGET "${target}")
    message(FATAL_ERROR "doriduz_add_module_test(${test}): ${target} is no target")
  endif()
  get_target_property(file "${target}" DORIDUZ_MODULE_FILE)
  if(NOT file)
    message(FATAL_ERROR "doriduz_add_module_test(${test}): ${target} was not made by doriduz_add_module")
  endif()
  set(${out} "${file}" PARENT_SCOPE)
endfunction()

# doriduz_add_module_test(<test> MODULE <target> SCRIPT <file.krt>
#                         [MODULES <target>...] [JUNIT <file.xml>])
#
# A CTest test that runs the test script on the module with
# `krxrun --script`: it passes when every line of the script does. The
# modules of its dependency list are looked for beside it and then in the
# folders of the MODULES targets (krxrun --path). Without krxrun (doriduz
# built without the CPU emulator) the test is added all the same and
# reports itself skipped.
function(doriduz_add_module_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "MODULE;SCRIPT;JUNIT" "MODULES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "doriduz_add_module_test(${name}): unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_MODULE OR NOT arg_SCRIPT)
    message(FATAL_ERROR "doriduz_add_module_test(${name}): needs MODULE <target> and SCRIPT <file>")
  endif()
  _doriduz_module_file("${name}" "${arg_MODULE}" module)
  get_filename_component(script "${arg_SCRIPT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(module_dir "${module}" DIRECTORY)
  set(paths "")
  foreach(other IN LISTS arg_MODULES)
    _doriduz_module_file("${name}" "${other}" other_module)
    get_filename_component(other_dir "${other_module}" DIRECTORY)
    list(APPEND paths --path "${other_dir}")
  endforeach()
  if(NOT DORIDUZ_KRXRUN_EXECUTABLE)
    set(why "krxrun is not installed (doriduz was built without the CPU emulator)")
    message(WARNING "doriduz_add_module_test(${name}): ${why}: the test is skipped")
    add_test(NAME ${name} COMMAND "${CMAKE_COMMAND}" -E echo "${why}: ${arg_SCRIPT} not run")
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "krxrun is not installed")
    return()
  endif()
  set(junit "")
  if(arg_JUNIT)
    get_filename_component(xml "${arg_JUNIT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    set(junit --junit "${xml}")
  endif()
  add_test(NAME ${name}
           COMMAND "${DORIDUZ_KRXRUN_EXECUTABLE}" --script "${script}" ${junit} ${paths} "${module}"
           WORKING_DIRECTORY "${module_dir}")
endfunction()

cmake_policy(POP)
