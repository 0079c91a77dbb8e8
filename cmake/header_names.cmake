# Reads the string constants of a C++ header, lines of the form
#   inline constexpr const char* NAME = "value";
# and sets <PREFIX>NAME to the value, for configure_file. Reconfigures when the header changes.
function(names_from_header header prefix)
  file(STRINGS ${header} lines REGEX "^inline constexpr const char\\* [A-Z0-9_]+ = \"[^\"\\\\]*\";")
  if(NOT lines)
    message(FATAL_ERROR "${header}: no string constants found")
  endif()
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^inline constexpr const char\\* ([A-Z0-9_]+) = \"([^\"]*)\";.*$" "\\1" name "${line}")
    string(REGEX REPLACE "^inline constexpr const char\\* ([A-Z0-9_]+) = \"([^\"]*)\";.*$" "\\2" value "${line}")
    set(${prefix}${name} "${value}" PARENT_SCOPE)
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
endfunction()
