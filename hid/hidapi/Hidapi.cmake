# Linux and macOS: the connection over hidapi (the hidraw backend on Linux), and the udev rule
# that lets the logged-in user open the controller.
find_package(PkgConfig REQUIRED)
if(APPLE)
  pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi)
else()
  pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/UsbIdHex.cmake)
tavisk_usb_id_hex(TAVISK_UDEV_VENDOR_ID "${CONTROLLER_VENDOR_ID}")
tavisk_usb_id_hex(TAVISK_UDEV_PRODUCT_ID "${CONTROLLER_PRODUCT_ID}")
set(TAVISK_UDEV_RULE_NAME 70-tavisk-controller.rules)
set(TAVISK_UDEV_RULE ${CMAKE_BINARY_DIR}/udev/${TAVISK_UDEV_RULE_NAME})
configure_file(${CMAKE_CURRENT_LIST_DIR}/${TAVISK_UDEV_RULE_NAME}.in ${TAVISK_UDEV_RULE} @ONLY)

# udev reads rules from its own directory and /etc only, never from under /usr/local: the rule
# goes where udev says (or its usual place), whatever the install prefix.
if(NOT DEFINED CACHE{TAVISK_UDEV_DIR})
  pkg_get_variable(TAVISK_UDEV_DIR_FROM_UDEV udev udevdir)
  if(NOT TAVISK_UDEV_DIR_FROM_UDEV)
    set(TAVISK_UDEV_DIR_FROM_UDEV /usr/lib/udev)
  endif()
endif()
set(TAVISK_UDEV_DIR "${TAVISK_UDEV_DIR_FROM_UDEV}" CACHE PATH
    "udev's directory; the rule is installed into its rules.d (default: pkg-config's udevdir, else /usr/lib/udev)")
if(NOT IS_ABSOLUTE "${TAVISK_UDEV_DIR}")
  message(FATAL_ERROR "TAVISK_UDEV_DIR must be an absolute path, not '${TAVISK_UDEV_DIR}'")
endif()
set(TAVISK_UDEV_RULES_DIR ${TAVISK_UDEV_DIR}/rules.d)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  install(FILES ${TAVISK_UDEV_RULE} DESTINATION ${TAVISK_UDEV_RULES_DIR})
endif()

add_library(tavisk_hid_hidapi STATIC
  ${CMAKE_CURRENT_LIST_DIR}/HidapiApi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HidapiConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HidOpenFailure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NodeLock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReportDescriptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ControllerEnumeration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UdevRule.cpp
)
# The USB device behind an interface: sysfs on Linux, the USB location ID from IOKit on macOS.
if(APPLE)
  target_sources(tavisk_hid_hidapi PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UsbLocationMac.cpp)
  target_link_libraries(tavisk_hid_hidapi PRIVATE "-framework IOKit" "-framework CoreFoundation")
else()
  target_sources(tavisk_hid_hidapi PRIVATE ${CMAKE_CURRENT_LIST_DIR}/UsbLocationSysfs.cpp)
endif()
target_link_libraries(tavisk_hid_hidapi PUBLIC tavisk_hid_core PRIVATE PkgConfig::HIDAPI)
target_compile_definitions(tavisk_hid_hidapi PRIVATE
  TAVISK_UDEV_RULE_BUILD_PATH="${TAVISK_UDEV_RULE}"
  TAVISK_UDEV_RULE_INSTALL_DIR="${TAVISK_UDEV_RULES_DIR}")
