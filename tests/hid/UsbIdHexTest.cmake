# cmake -P: the USB identifiers written into the udev rule. With -DINVALID=<id> it must fail.
include(${CMAKE_CURRENT_LIST_DIR}/../../hid/hidapi/UsbIdHex.cmake)

if(DEFINED INVALID)
  tavisk_usb_id_hex(result "${INVALID}")
  return()
endif()

set(cases
  "0x1209=1209" "0X3208=3208" "0xABCD=abcd" "0x12=0012" "0x0001=0001" "4617=1209" "0=0000" "0xffff=ffff")
foreach(case IN LISTS cases)
  string(REPLACE "=" ";" parts "${case}")
  list(GET parts 0 input)
  list(GET parts 1 expected)
  tavisk_usb_id_hex(result "${input}")
  if(NOT result STREQUAL expected)
    message(FATAL_ERROR "${input}: expected ${expected}, got ${result}")
  endif()
endforeach()
