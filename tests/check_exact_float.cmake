# Checks that each source whose arithmetic reaches the files refuses to
# compile under floating-point flags that would change that arithmetic, and
# says why.
#
# Usage: cmake -DCOMPILER=<c++ compiler> -DINCLUDES=<dirs> -DSOURCES=<files>
#              "-DFLAGS=<the flags under test>" -P check_exact_float.cmake
# INCLUDES and SOURCES are lists; FLAGS is one command-line string.

if(NOT COMPILER OR NOT SOURCES OR NOT FLAGS)
  message(FATAL_ERROR "usage: cmake -DCOMPILER=<c++> -DINCLUDES=<dirs> -DSOURCES=<files> -DFLAGS=<flags> -P check_exact_float.cmake")
endif()
set(expected "kevro needs exact IEEE 754 double arithmetic")
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
set(include_flags "")
foreach(dir IN LISTS INCLUDES)
  list(APPEND include_flags "-I${dir}")
endforeach()

set(failed "")
foreach(source IN LISTS SOURCES)
  execute_process(COMMAND ${COMPILER} -std=c++20 ${include_flags} ${flags} -fsyntax-only ${source}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(status EQUAL 0)
    list(APPEND failed "${source}: compiled under ${FLAGS}")
  elseif(NOT "${out}${err}" MATCHES "${expected}")
    list(APPEND failed "${source}: failed under ${FLAGS} without the message:\n${out}${err}")
  endif()
endforeach()

if(failed)
  list(JOIN failed "\n  " text)
  message(FATAL_ERROR "not refused with the message:\n  ${text}")
endif()
list(LENGTH SOURCES count)
message(STATUS "${count} source(s) refused under ${FLAGS}")
