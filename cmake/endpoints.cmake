# The endpoints table (assets/endpoints.json), embedded in the core as a raw
# string literal: generated/endpoints_table.inc. Rewritten only when the file
# changes; a change re-runs the configure step.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/endpoints.json)
file(READ ${CMAKE_SOURCE_DIR}/assets/endpoints.json LUMDRA_ENDPOINTS_JSON)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/endpoints_table.inc
  CONTENT "R\"lumdra_json(@LUMDRA_ENDPOINTS_JSON@)lumdra_json\"\n" @ONLY)

# The outside hosts the page may connect to ("page_connect"), for the content
# policy: generated/page_connect_sources.inc, one string literal.
string(JSON _count LENGTH "${LUMDRA_ENDPOINTS_JSON}" page_connect)
set(LUMDRA_PAGE_CONNECT "")
if(_count GREATER 0)
  math(EXPR _last "${_count} - 1")
  foreach(_i RANGE ${_last})
    string(JSON _source GET "${LUMDRA_ENDPOINTS_JSON}" page_connect ${_i})
    if(NOT _source MATCHES "^https?://[A-Za-z0-9.*-]+(:[0-9]+)?$")
      message(FATAL_ERROR "assets/endpoints.json: page_connect entry \"${_source}\" is not scheme://host[:port]")
    endif()
    string(APPEND LUMDRA_PAGE_CONNECT " ${_source}")
  endforeach()
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/page_connect_sources.inc
  CONTENT "\"@LUMDRA_PAGE_CONNECT@\"\n" @ONLY)

# Each drive's request identity (assets/<drive>-identity.json: the Quark
# desktop client's, the Xunlei web client's), read by the UI and the core's
# requests of that drive alike: generated/<drive>_identity.inc. A drive with
# an identity adds only its file.
file(GLOB LUMDRA_IDENTITY_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/*-identity.json)
foreach(_identity ${LUMDRA_IDENTITY_FILES})
  get_filename_component(_identity_name ${_identity} NAME_WE)
  string(REGEX REPLACE "-identity$" "" _identity_drive ${_identity_name})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_identity})
  file(READ ${_identity} LUMDRA_IDENTITY_JSON)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/${_identity_drive}_identity.inc
    CONTENT "R\"lumdra_json(@LUMDRA_IDENTITY_JSON@)lumdra_json\"\n" @ONLY)
endforeach()
