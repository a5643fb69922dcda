# The endpoints table (assets/endpoints.json), embedded in the core as a raw
# string literal: generated/endpoints_table.inc. Rewritten only when the file
# changes; a change re-runs the configure step.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/endpoints.json)
file(READ ${CMAKE_SOURCE_DIR}/assets/endpoints.json LUMDRA_ENDPOINTS_JSON)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/endpoints_table.inc
  CONTENT "R\"lumdra_json(@LUMDRA_ENDPOINTS_JSON@)lumdra_json\"\n" @ONLY)
