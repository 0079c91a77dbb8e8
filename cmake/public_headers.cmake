# Each library offers its headers from an include folder of its own, build/include/<target>,
# which holds links to them at their path below src/ ("shell/json.h"). A target and what links
# it find only those headers: the core cannot reach the shell's, and nothing outside the shell
# reaches its private ones. A header added to a list takes effect at the next configure.
set(SORVANTA_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)
# Links of headers that have since moved or gone are not left behind.
file(REMOVE_RECURSE ${SORVANTA_INCLUDE_ROOT})

# headers_of(TARGET SCOPE HEADER...): links HEADER (relative to the calling folder) into
# TARGET's folder; PUBLIC for what it offers, PRIVATE for what only its own sources see.
function(headers_of target scope)
  if(scope STREQUAL "PRIVATE")
    set(root ${SORVANTA_INCLUDE_ROOT}/${target}-private)
  else()
    set(root ${SORVANTA_INCLUDE_ROOT}/${target})
  endif()
  foreach(h ${ARGN})
    set(src ${CMAKE_CURRENT_SOURCE_DIR}/${h})
    if(NOT EXISTS ${src})
      message(FATAL_ERROR "headers_of(${target}): no header ${src}")
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${src})
    get_filename_component(dir ${root}/${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${src} ${root}/${rel} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()
