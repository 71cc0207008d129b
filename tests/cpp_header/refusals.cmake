# SPDX-License-Identifier: BSD-2-Clause
# cmake -DCXX=compiler -DINCLUDE=dir -P refusals.cmake: misuse.cpp compiles
# as it is, and each of its misuses is refused with the message that tells
# the user what went wrong; below C++17 the header says what it needs
# before anything else fails.
set(source ${CMAKE_CURRENT_LIST_DIR}/misuse.cpp)

function(compile std misuse want_rc want_first_error)
  set(define)
  if(misuse)
    set(define -DMISUSE=${misuse})
  endif()
  execute_process(COMMAND ${CXX} -std=${std} -fsyntax-only -Werror -I${INCLUDE} ${define} ${source}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(what "-std=${std} MISUSE=${misuse}")
  if(want_rc EQUAL 0)
    if(NOT rc EQUAL 0)
      message(SEND_ERROR "${what}: does not compile:\n${out}")
    endif()
    return()
  endif()
  if(rc EQUAL 0)
    message(SEND_ERROR "${what}: compiles, and should not")
    return()
  endif()
  # The first error is the one that says why, not one that follows from it.
  string(REGEX MATCH "[^\n]*error[^\n]*" first "${out}")
  if(NOT first MATCHES "${want_first_error}")
    message(SEND_ERROR "${what}: the first error is not /${want_first_error}/:\n${out}")
  endif()
endfunction()

compile(c++17 "" 0 "")
compile(c++20 "" 0 "")
compile(c++17 1 1 "deleted")
compile(c++17 2 1 "ignoring return value")
compile(c++17 3 1 "ignoring return(ed)? value")
compile(c++17 4 1 "ignoring return value")
compile(c++17 5 1 "deleted")
compile(c++14 "" 1 "quandrel.hpp needs C[+][+]17 or later")
compile(c++11 "" 1 "quandrel.hpp needs C[+][+]17 or later")
