# One library per folder of src/. A library offers its headers as <folder>/...: the folder
# build/include/<folder> holds one link, <folder>, to src/<folder>, and is an include directory
# of the library and of what links it, so a target finds only the headers of the libraries it
# links. check_includes() then holds every include of src/ to the same rule, spelt by library:
# no relative path, no sibling spelling, and the shell's insides for the shell alone.
set(SORVANTA_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)
# Links of folders that have since moved or gone are not left behind.
file(REMOVE_RECURSE ${SORVANTA_INCLUDE_ROOT})
set_property(GLOBAL PROPERTY SORVANTA_LIBRARIES "")

# library_folder(TARGET): TARGET is the library of the calling folder, src/<name>.
function(library_folder target)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  file(MAKE_DIRECTORY ${SORVANTA_INCLUDE_ROOT}/${folder})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${SORVANTA_INCLUDE_ROOT}/${folder}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${SORVANTA_INCLUDE_ROOT}/${folder})
  set_property(TARGET ${target} PROPERTY SORVANTA_FOLDER ${folder})
  set_property(GLOBAL APPEND PROPERTY SORVANTA_LIBRARIES ${target})
endfunction()

# Every target that a target links, through every link, itself first.
function(link_closure target out)
  set(todo ${target})
  set(seen "")
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(links ${t} LINK_LIBRARIES)
    if(links)
      list(APPEND todo ${links})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The folders whose headers a library may include: its own and those of what it links;
# "sorvanta" for the generated configuration.
function(_reachable_folders target out)
  link_closure(${target} linked)
  set(folders "")
  foreach(t ${linked})
    if(t STREQUAL "sorvanta_deployment")
      list(APPEND folders sorvanta)
    endif()
    get_target_property(folder ${t} SORVANTA_FOLDER)
    if(folder)
      list(APPEND folders ${folder})
    endif()
  endforeach()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# check_includes(): after every library is defined. Each library's build checks the includes of
# its folder first, again whenever one of its files changes.
function(check_includes)
  get_property(libraries GLOBAL PROPERTY SORVANTA_LIBRARIES)
  foreach(target ${libraries})
    get_target_property(folder ${target} SORVANTA_FOLDER)
    _reachable_folders(${target} allowed)
    # Commas: a list would come apart into arguments of the command.
    string(REPLACE ";" "," allowed "${allowed}")
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.h ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
    set(stamp ${CMAKE_BINARY_DIR}/include-checks/${folder}.ok)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DFOLDER=${folder} -DALLOWED=${allowed} -DROOT=${CMAKE_SOURCE_DIR} -DSTAMP=${stamp}
              -P ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
      DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
      COMMENT "Checking the includes of src/${folder}" VERBATIM)
    add_custom_target(${target}_includes DEPENDS ${stamp})
    add_dependencies(${target} ${target}_includes)
  endforeach()
endfunction()
