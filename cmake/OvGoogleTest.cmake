# GoogleTest for the test suites, as targets GTest::gtest and GTest::gtest_main.
#
# The native build uses the installed libraries. Builds for the host's other
# targets compile GoogleTest from its sources (Debian's libgtest-dev ships
# them in /usr/src/googletest) with the target's own compiler and flags.
set(OV_GOOGLETEST_SOURCE_DIR "" CACHE PATH
    "GoogleTest sources to build with the target's compiler (empty: use the installed GoogleTest)")

if(OV_GOOGLETEST_SOURCE_DIR)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${OV_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest)  # older sources name only the plain targets
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
