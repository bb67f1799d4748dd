# Renders the manual page PAGE as man(1) does, for a terminal and for print, and fails on
# any warning or error that groff gives; with mandoc installed, its checker has its say
# too. Run as: cmake -DPAGE=doc/brix.1 -P check_man_page.cmake
if(NOT PAGE)
  message(FATAL_ERROR "PAGE is not set")
endif()
find_program(GROFF groff)
if(NOT GROFF)
  message("groff is not installed: the manual page is not checked")
  return()
endif()

# One rendering, run to its end; anything it writes to standard error is a fault of the
# page, as is a failing exit.
function(check_rendering)
  execute_process(COMMAND ${ARGN} ${PAGE}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 30)
  if(NOT result EQUAL 0 OR NOT errors STREQUAL "")
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} ${PAGE} (exit ${result}):\n${errors}${output}")
  endif()
endfunction()

# -ww turns on every warning; -t runs the tables through tbl, as man does for the page's
# first line. A terminal of 80 columns is where tables and long words first overflow.
check_rendering(${GROFF} -ww -z -t -man)
check_rendering(${GROFF} -ww -z -t -man -Tutf8 -rLL=78n)

find_program(MANDOC mandoc)
if(MANDOC)
  check_rendering(${MANDOC} -T lint -W warning)
endif()
