# Xunlei's build keys (cmake/drive_keys.cmake).
# The Xunlei web client's captcha sign salts: 15 values joined by "|" (the seventh is empty).
set(LUMDRA_XUNLEI_CAPTCHA_SALTS
  "3d3a3577fc5770d6556f0870|ebf988|6ad0fe3d13d|aa5e77b|81710412d83a468a05d1|39f3ff9f1d00c33a0bb537||bcd1a230ce34605204|4ca57c9ab36fe8baac|36ee49cf5788efc0d01c7964169678e|0d805435d707e971ebf5053920|aacb84ea8c7bd0|63375fca550ac7e11b85a345|f5641bebcd9a8b2e467f6f7|df69"
  CACHE STRING "Xunlei captcha sign salts, in order, joined by |")
# The 12-character text before the device fingerprint in the risk report's sign.
set(LUMDRA_XUNLEI_FINGERPRINT_PREFIX "lumdra-fp-v1" CACHE STRING "Xunlei device fingerprint sign prefix (12 characters)")
# The Xunlei mobile client's secret of the mobile token exchange.
set(LUMDRA_XUNLEI_MOBILE_CLIENT_SECRET "Pb3Gv7QsNz2KxW9RdT4YhM6CeJ8F" CACHE STRING "Xunlei mobile client secret")
string(REPLACE "|" ";" _xunlei_salts "${LUMDRA_XUNLEI_CAPTCHA_SALTS}")
set(_xunlei_salt_lengths 24 6 11 7 20 22 0 18 18 31 26 14 24 23 4)
set(_xunlei_index 0)
foreach(_salt IN LISTS _xunlei_salts)
  list(LENGTH _xunlei_salt_lengths _xunlei_count)
  if(_xunlei_index GREATER_EQUAL _xunlei_count)
    message(FATAL_ERROR "LUMDRA_XUNLEI_CAPTCHA_SALTS holds more than 15 values")
  endif()
  list(GET _xunlei_salt_lengths ${_xunlei_index} _expected)
  string(LENGTH "${_salt}" _length)
  if(NOT _length EQUAL _expected)
    message(FATAL_ERROR "LUMDRA_XUNLEI_CAPTCHA_SALTS: value ${_xunlei_index} has ${_length} characters, not ${_expected}")
  endif()
  math(EXPR _xunlei_index "${_xunlei_index} + 1")
endforeach()
if(NOT _xunlei_index EQUAL 15)
  message(FATAL_ERROR "LUMDRA_XUNLEI_CAPTCHA_SALTS holds ${_xunlei_index} values, not 15")
endif()
string(LENGTH "${LUMDRA_XUNLEI_FINGERPRINT_PREFIX}" _length)
if(NOT _length EQUAL 12)
  message(FATAL_ERROR "LUMDRA_XUNLEI_FINGERPRINT_PREFIX must have 12 characters")
endif()


set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/drives/xunlei/xunlei_requests.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  LUMDRA_XUNLEI_CAPTCHA_SALTS="${LUMDRA_XUNLEI_CAPTCHA_SALTS}"
  LUMDRA_XUNLEI_FINGERPRINT_PREFIX="${LUMDRA_XUNLEI_FINGERPRINT_PREFIX}"
  LUMDRA_XUNLEI_MOBILE_CLIENT_SECRET="${LUMDRA_XUNLEI_MOBILE_CLIENT_SECRET}")
