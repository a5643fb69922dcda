# The endpoints table (assets/endpoints.json), embedded in the core as a raw
# string literal: generated/endpoints_table.inc. Rewritten only when the file
# changes; a change re-runs the configure step.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/endpoints.json)
file(READ ${CMAKE_SOURCE_DIR}/assets/endpoints.json LUMDRA_ENDPOINTS_JSON)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/endpoints_table.inc
  CONTENT "R\"lumdra_json(@LUMDRA_ENDPOINTS_JSON@)lumdra_json\"\n" @ONLY)

# The Quark desktop client's request identity (assets/quark-identity.json),
# shared with the UI the same way: generated/quark_identity.inc.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/quark-identity.json)
file(READ ${CMAKE_SOURCE_DIR}/assets/quark-identity.json LUMDRA_QUARK_IDENTITY_JSON)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/quark_identity.inc
  CONTENT "R\"lumdra_json(@LUMDRA_QUARK_IDENTITY_JSON@)lumdra_json\"\n" @ONLY)
