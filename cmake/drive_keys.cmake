# The drives' build keys: settings of the shipped program that a drive's
# requests carry, each checked for its form and handed only to the source
# file that sends it. One file a drive, cmake/drive_keys/<drive>.cmake; a
# drive with keys adds only its file. Included by the top CMakeLists after
# lumdra_core exists.
file(GLOB _drive_key_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/drive_keys/*.cmake)
foreach(_drive_keys ${_drive_key_files})
  include(${_drive_keys})
endforeach()
