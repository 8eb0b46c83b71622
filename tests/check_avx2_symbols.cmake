# Checks that the objects built for AVX2 give the linker nothing but their
# entry points. Any other symbol the linker can see (an inline function or a
# template instantiation from a shared header, a helper left non-static) may
# be the copy it keeps for the whole program, and every path would then run
# AVX2 code, also on processors without it.
#
# Usage: cmake -DNM=<nm> -DOBJECTS=<objects> -DENTRIES=<function names>
#              -P check_avx2_symbols.cmake
# OBJECTS and ENTRIES are lists; ENTRIES are unqualified function names.

if(NOT NM OR NOT ENTRIES)
  message(FATAL_ERROR "usage: cmake -DNM=<nm> -DOBJECTS=<objects> -DENTRIES=<names> -P check_avx2_symbols.cmake")
endif()
if(NOT OBJECTS)
  message(FATAL_ERROR "no AVX2 object to check: the *_avx2.cpp files were not built")
endif()

set(failed "")
foreach(object IN LISTS OBJECTS)
  # Local symbols (static functions, the anonymous namespace, the sanitizers'
  # module constructors and global descriptors) are bound inside the object
  # and cannot stand in for another object's copy, so only symbols visible to
  # the linker are listed.
  execute_process(COMMAND ${NM} --defined-only --extern-only -C ${object}
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}: ${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(entries_seen 0)
  foreach(line IN LISTS lines)
    if(line STREQUAL "" OR line MATCHES ":$")
      continue()
    endif()
    if(NOT line MATCHES "^[0-9A-Fa-f]* *[A-Za-z] (.*)$")
      list(APPEND failed "${object}: unreadable line: ${line}")
      continue()
    endif()
    set(symbol "${CMAKE_MATCH_1}")
    # Names the sanitizer instrumentation makes: reserved (two leading
    # underscores), so no code of ours can define them.
    if(symbol MATCHES "^__(asan|odr_asan|ubsan|sanitizer)_")
      continue()
    endif()
    # Type descriptions of function types, which clang's function sanitizer
    # emits for each one it checks: data alike in every object, never code.
    if(symbol MATCHES "^typeinfo (name )?for ")
      continue()
    endif()
    set(entry FALSE)
    foreach(name IN LISTS ENTRIES)
      if(symbol MATCHES "^([A-Za-z0-9_]+::)*${name}\\(")
        set(entry TRUE)
      endif()
    endforeach()
    if(entry)
      math(EXPR entries_seen "${entries_seen} + 1")
    else()
      list(APPEND failed "${object}: ${symbol}")
    endif()
  endforeach()
  if(entries_seen EQUAL 0)
    list(APPEND failed "${object}: defines none of the entry points ${ENTRIES}")
  endif()
endforeach()

if(failed)
  list(JOIN failed "\n  " text)
  message(FATAL_ERROR "AVX2 objects define more than their entry points:\n  ${text}")
endif()
list(LENGTH OBJECTS count)
message(STATUS "${count} AVX2 object(s) define their entry points only")
