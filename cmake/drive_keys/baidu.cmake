# Baidu's build keys (cmake/drive_keys.cmake).
# The Baidu open-platform application (OAuth client_id and secret) of the device sign-in.
set(LUMDRA_BAIDU_APP_KEY "" CACHE STRING "Baidu open-platform application key (OAuth client_id)")
set(LUMDRA_BAIDU_SECRET_KEY "" CACHE STRING "Baidu open-platform client secret")

set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/drives/baidu/baidu_oauth.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  LUMDRA_BAIDU_APP_KEY="${LUMDRA_BAIDU_APP_KEY}" LUMDRA_BAIDU_SECRET_KEY="${LUMDRA_BAIDU_SECRET_KEY}")
