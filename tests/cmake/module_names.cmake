# The CMake package's reading of a definition file, against the linker: for
# each OUTPUT and TYPE the module file that doriduz_add_module expects must
# be the one the linker writes, and the @ list files and data files named
# across continuation lines, comments, quoted strings and nested lists must
# be the ones the link reads.
#
#   cmake -DDORIDUZ=<doriduz> -DNASM=<nasm> -DWORK=<folder> -P module_names.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/DoriduzModules.cmake")

set(failures 0)
macro(fail text)
  message(SEND_ERROR "${text}")
  math(EXPR failures "${failures} + 1")
endmacro()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/out" "${WORK}/data")
file(WRITE "${WORK}/tiny.asm" "        global  _Prelude, _Stop, Answer
        segment _TEXT public align=16 class=CODE use32
_Prelude:
_Stop:  xor     eax, eax
        ret
Answer: mov     eax, 42
        ret
")
execute_process(COMMAND "${NASM}" -f obj -o TINY.OBJ tiny.asm WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nasm failed on tiny.asm")
endif()

# Links `def` in WORK and compares the one new module file with the name
# the package makes from the definition file.
function(check_link def_text)
  file(WRITE "${WORK}/case.def" "${def_text}")
  file(GLOB_RECURSE before RELATIVE "${WORK}" "${WORK}/*")
  execute_process(COMMAND "${DORIDUZ}" case.def WORKING_DIRECTORY "${WORK}" INPUT_FILE /dev/null
                  OUTPUT_VARIABLE console ERROR_VARIABLE console RESULT_VARIABLE status)
  file(GLOB_RECURSE after RELATIVE "${WORK}" "${WORK}/*")
  list(REMOVE_ITEM after ${before})
  _doriduz_read_def("${WORK}/case.def" "${WORK}" parsed)
  _doriduz_module_name("${parsed_OUTPUT}" "${parsed_TYPE}" expected)
  if(NOT status EQUAL 0 OR NOT after STREQUAL expected)
    fail("OUTPUT ${parsed_OUTPUT} TYPE ${parsed_TYPE}: the package expects ${expected}, "
         "the linker (status ${status}) wrote '${after}':\n${console}")
  endif()
  file(REMOVE "${WORK}/${after}")
  set(parsed_LISTS "${parsed_LISTS}" PARENT_SCOPE)
  set(parsed_DATA "${parsed_DATA}" PARENT_SCOPE)
endfunction()

foreach(output counter Counter.bin out/mod)
  foreach(type 0 1 2 3 4 5 6 8 9 12 13)
    check_link("DESCRIPTION \"Names\"\nOUTPUT ${output}\nTYPE ${type}\nINPUT tiny\n")
  endforeach()
endforeach()

# Arguments on continuation lines, a '#' and an '@' inside a quoted string
# and in comments, a list file that names another, and data files.
file(WRITE "${WORK}/in.lst" "tiny @more.lst\n")
file(WRITE "${WORK}/more.lst" "\n")
file(WRITE "${WORK}/ex.lst" "Answer\n")
file(WRITE "${WORK}/custom.bin" "custom data")
file(WRITE "${WORK}/data/stamped.bin" "stamped data")
check_link("# Not OUTPUT x: a comment @nolist.lst
DESCRIPTION \"A # that is no comment, @nolist.lst\"   # OUTPUT y
OUTPUT
  Parsed   # the argument on a continuation line
type 2
INPUT @in.lst
EXPORT (KRTS),@ex.lst
CUSTOM custom.bin
STAMPEDDATA \"STAMP\" data/stamped.bin
")
if(NOT parsed_LISTS STREQUAL "in.lst;ex.lst;more.lst")
  fail("list files read as '${parsed_LISTS}'")
endif()
if(NOT parsed_DATA STREQUAL "custom.bin;data/stamped.bin")
  fail("data files read as '${parsed_DATA}'")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
