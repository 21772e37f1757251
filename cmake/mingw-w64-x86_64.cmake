# Cross-building the Windows program (x86-64) on Debian with mingw-w64: the posix-threads
# compilers, so that std::thread and std::mutex are available.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVISK_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVISK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVISK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVISK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAVISK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No GoogleTest is installed for the target: find_package(GTest) builds it from the sources
# Debian's googletest package ships.
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/gtest-from-source CACHE PATH "GoogleTest built from source for the target")

# -O2: at -O3 GCC 12 for mingw warns that vectors inside constant case tables may be
# uninitialised, which they are not.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of Release builds")
