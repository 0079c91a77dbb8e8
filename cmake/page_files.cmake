# configure_page_file(TEMPLATE OUTPUT): configure_file @ONLY, but a marker that names no variable
# of the build stops the configure step. configure_file alone fills such a marker (a misspelt
# name, a constant taken out of its header) with an empty text, which still builds and runs.
function(configure_page_file template output)
  file(READ ${template} text)
  # Every text that configure_file @ONLY takes for a marker.
  string(REGEX MATCHALL "@[A-Za-z0-9_/.+-]+@" markers "${text}")
  foreach(marker IN LISTS markers)
    string(REGEX REPLACE "^@(.*)@$" "\\1" name "${marker}")
    if(NOT DEFINED ${name})
      message(FATAL_ERROR "${template}: the marker ${marker} names no variable of the build")
    endif()
  endforeach()
  configure_file(${template} ${output} @ONLY)
endfunction()
