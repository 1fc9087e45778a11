# ov_add_module_library(NAME SOURCES...): one plug-in module library.
#
# Every module library gets the same treatment: the framework compiled in with
# the module's own Module class, only `main` exported, the runtime bound inside
# the library, and the marker object linked last so "OV_MODULE" closes the code
# section.
set(OV_SDK_DIR ${CMAKE_CURRENT_LIST_DIR}/../ov_sdk)
cmake_path(NORMAL_PATH OV_SDK_DIR)
set(OV_SDK_SOURCES
    ${OV_SDK_DIR}/OVModule_base.cpp
    ${OV_SDK_DIR}/OVPin.cpp
    ${OV_SDK_DIR}/OvAssert.cpp
    ${OV_SDK_DIR}/OvEntryPoints.cpp)

function(ov_add_module_library name)
  add_library(${name} MODULE ${ARGN} ${OV_SDK_SOURCES} ${OV_SDK_DIR}/OvMarker.S)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${OV_SDK_DIR})
  # Assertion messages name the framework's file relative to the source tree.
  target_compile_options(${name} PRIVATE -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${OV_MODULE_OUTPUT_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${OV_MODULE_OUTPUT_DIR})
  if(WIN32)
    # A DLL the host can drop in anywhere: no compiler runtime DLLs beside it.
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  else()
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${OV_SDK_DIR}/exports.map -Wl,-Bsymbolic -Wl,--no-undefined)
  endif()
endfunction()
