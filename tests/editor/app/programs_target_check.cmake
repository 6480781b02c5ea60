# `make run` builds the `programs` target only: the help pages and the
# examples the editor shows must be part of it. Read from the Makefile
# generator's target graph; under another generator there is nothing to read.
if(NOT EXISTS "${MAKEFILE2}")
  message("No Makefile2 here (another generator): nothing checked.")
  return()
endif()
file(STRINGS "${MAKEFILE2}" edges REGEX "^CMakeFiles/programs\\.dir/all: ")
foreach(needed tolvane-editor tv_resources)
  set(found FALSE)
  foreach(edge ${edges})
    if(edge MATCHES "/${needed}\\.dir/all$")
      set(found TRUE)
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "The programs target does not build ${needed}:\n${edges}")
  endif()
endforeach()
