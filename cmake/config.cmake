# Reads sorvanta.conf.json at configure time. Every deployment constant can be
# overridden with -DSORVANTA_...=value; the values are compiled in.
file(READ ${CMAKE_SOURCE_DIR}/sorvanta.conf.json SORVANTA_CONF)

macro(conf_value var)
  string(JSON _v GET "${SORVANTA_CONF}" ${ARGN})
  set(${var}_DEFAULT "${_v}")
endmacro()

conf_value(SORVANTA_PRODUCT_NAME productName)
conf_value(SORVANTA_MAIN_BINARY mainBinaryName)
conf_value(SORVANTA_VERSION version)
conf_value(SORVANTA_IDENTIFIER identifier)
conf_value(SORVANTA_DESCRIPTION description)
conf_value(SORVANTA_PACKAGE_NAME packageName)
conf_value(SORVANTA_FRONTEND_DIST frontendDist)
conf_value(SORVANTA_APP_URL deployment appUrl)
conf_value(SORVANTA_API_HOST deployment apiHost)
conf_value(SORVANTA_WEB_DOMAIN deployment webDomain)
conf_value(SORVANTA_CHECKOUT_DOMAIN deployment checkoutDomain)
conf_value(SORVANTA_DOCS_URL deployment docsUrl)
conf_value(SORVANTA_SCHEME plugins deep-link desktop schemes 0)
conf_value(SORVANTA_UPDATE_ENDPOINT plugins updater endpoints 0)
conf_value(SORVANTA_UPDATE_PUBKEY plugins updater pubkey)
conf_value(SORVANTA_INSTALL_MODE plugins updater windows installMode)

foreach(v SORVANTA_APP_URL SORVANTA_API_HOST SORVANTA_WEB_DOMAIN SORVANTA_CHECKOUT_DOMAIN SORVANTA_DOCS_URL
          SORVANTA_UPDATE_ENDPOINT SORVANTA_UPDATE_PUBKEY)
  set(${v} "${${v}_DEFAULT}" CACHE STRING "Deployment constant (default from sorvanta.conf.json)")
endforeach()
foreach(v SORVANTA_PRODUCT_NAME SORVANTA_MAIN_BINARY SORVANTA_VERSION SORVANTA_IDENTIFIER SORVANTA_DESCRIPTION
          SORVANTA_PACKAGE_NAME SORVANTA_FRONTEND_DIST SORVANTA_SCHEME SORVANTA_INSTALL_MODE)
  set(${v} "${${v}_DEFAULT}")
endforeach()

string(JSON _n LENGTH "${SORVANTA_CONF}" bundle icon)
set(SORVANTA_BUNDLE_ICONS "")
math(EXPR _last "${_n} - 1")
foreach(i RANGE ${_last})
  string(JSON _icon GET "${SORVANTA_CONF}" bundle icon ${i})
  string(APPEND SORVANTA_BUNDLE_ICONS "    \"${_icon}\",\n")
endforeach()

string(REGEX REPLACE "^[a-zA-Z][a-zA-Z0-9+.-]*://([^/:?#]*).*$" "\\1" SORVANTA_APP_HOST "${SORVANTA_APP_URL}")
string(TOLOWER "${SORVANTA_APP_HOST}" SORVANTA_APP_HOST)

# The origin is written without a path; the bridge and loader want it without a trailing "/".
string(REGEX REPLACE "/+$" "" SORVANTA_APP_ORIGIN "${SORVANTA_APP_URL}")

set(SORVANTA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in ${SORVANTA_GENERATED_DIR}/sorvanta/build_config.h @ONLY)

# The update key and endpoint are a library of one object. A program that links an object of its
# own defining both (the update tests' copy of the program) never pulls this one in; one that
# does not, such as the released program, gets these values.
configure_file(${CMAKE_SOURCE_DIR}/cmake/deployment.cpp.in ${SORVANTA_GENERATED_DIR}/deployment.cpp @ONLY)
add_library(sorvanta_deployment STATIC ${SORVANTA_GENERATED_DIR}/deployment.cpp)
target_include_directories(sorvanta_deployment PRIVATE ${SORVANTA_GENERATED_DIR})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sorvanta.conf.json)
message(STATUS "Sorvanta web app: ${SORVANTA_APP_URL}, API host: ${SORVANTA_API_HOST}")
