# find_package(GTest) for cross builds: GoogleTest compiled for the target from its sources
# (Debian: /usr/src/googletest), giving the usual GTest::gtest and GTest::gtest_main targets.
set(TAVISK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")
if(NOT TARGET GTest::gtest)
  if(NOT EXISTS ${TAVISK_GOOGLETEST_SOURCE}/CMakeLists.txt)
    set(GTest_FOUND FALSE)
    return()
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${TAVISK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Our warning flags are for our code; GoogleTest keeps its own.
  foreach(target gtest gtest_main gmock gmock_main)
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "-w")
    endif()
  endforeach()
endif()
set(GTest_FOUND TRUE)
