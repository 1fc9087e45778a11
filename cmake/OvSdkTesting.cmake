# ov_add_module_test(NAME MODULE_TARGET SOURCES...): a GoogleTest program that
# tests a module library the way the host uses it: load the built library,
# call `main`, drive its record (ov::host), count its heap calls
# (ov::heap_call_counter). OV_MODULE_LIBRARY_PATH names the built library;
# its tests carry the CTest label `module`.
#
# GoogleTest: the installed libraries for a native build; for the 32-bit
# targets it is compiled from its sources with the target's compiler
# (OV_GOOGLETEST_SOURCE_DIR, by default Debian's /usr/src/googletest).
include_guard(GLOBAL)

# wasm32: a module library is a WebAssembly module for a JavaScript host,
# which no GoogleTest program can load. The project's own tests run on the
# native targets; here the test is the library itself under node, through
# the SDK's module host (check_wasm_module.mjs in this part's folder says
# what it checks). The test sources are not built.
if(EMSCRIPTEN)
  get_filename_component(_ov_sdk_prefix_dir "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
  set(OV_WASM_MODULE_CHECK ${_ov_sdk_prefix_dir}/lib/ov_sdk/wasm32/check_wasm_module.mjs)
  function(ov_add_module_test name module)
    find_program(OV_NODE NAMES node nodejs REQUIRED)
    if(NOT EXISTS ${OV_WASM_MODULE_CHECK})
      message(FATAL_ERROR "ov_add_module_test: the SDK has no ${OV_WASM_MODULE_CHECK}")
    endif()
    add_test(NAME ${name} COMMAND ${OV_NODE} ${OV_WASM_MODULE_CHECK} $<TARGET_FILE:${module}>)
    set_tests_properties(${name} PROPERTIES LABELS module)
  endfunction()
  return()
endif()

if(CMAKE_CROSSCOMPILING AND EXISTS /usr/src/googletest/CMakeLists.txt)
  set(_ov_googletest_default /usr/src/googletest)
else()
  set(_ov_googletest_default "")
endif()
set(OV_GOOGLETEST_SOURCE_DIR "${_ov_googletest_default}" CACHE PATH
    "GoogleTest sources to build with the target's compiler (empty: use the installed GoogleTest)")

function(_ov_use_googletest)
  if(TARGET GTest::gtest_main)
    return()
  endif()
  if(OV_GOOGLETEST_SOURCE_DIR)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${OV_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest)  # older sources name only the plain targets
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  else()
    find_package(GTest REQUIRED GLOBAL)
  endif()
endfunction()

function(ov_add_module_test name module)
  _ov_use_googletest()
  include(GoogleTest)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE ov::host ov::heap_call_counter GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE OV_MODULE_LIBRARY_PATH="$<TARGET_FILE:${module}>")
  add_dependencies(${name} ${module})
  # The heap counter's operator new must be visible to the loaded library.
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  # Labelled as the SDK's own module suites are, so `ctest -L module` runs them.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS module)
endfunction()
