# ov_add_module_library(NAME [DESCRIPTION text] [PRODUCT text] [COMPANY text]
#                       [VERSION x.y.z] SOURCES...): one plug-in module library.
#
# Every module library gets the same treatment: the framework compiled in with
# the module's own Module class, only `main` exported, the runtime bound inside
# the library, and "OV_MODULE" closing the code section. On Windows the DLL
# also carries a version resource, what the file's properties show the user:
# DESCRIPTION (default: NAME), PRODUCT (default: OV_MODULE_PRODUCT, else the
# project's name), COMPANY (default: OV_MODULE_COMPANY) and VERSION (default:
# the project's version).
set(OV_SDK_DIR ${CMAKE_CURRENT_LIST_DIR}/../ov_sdk)
cmake_path(NORMAL_PATH OV_SDK_DIR)
set(OV_SDK_SOURCES
    ${OV_SDK_DIR}/OVModule_base.cpp
    ${OV_SDK_DIR}/OVPin.cpp
    ${OV_SDK_DIR}/OvAssert.cpp
    ${OV_SDK_DIR}/OvEntryPoints.cpp)

# The marker has a section of its own, .ov_marker, which the module libraries'
# linker script makes the last input of .text. Link order alone cannot keep it
# last: static runtime archives bring code in after every object of ours (the
# processor-feature probes of libgcc, for one), and the PE linker puts the
# constructor tables and exception data at the end of .text. The script is
# the linker's own default for this target, taken from the compiler driver,
# plus that one line.
function(_ov_write_module_linker_script output)
  separate_arguments(_flags NATIVE_COMMAND "${CMAKE_C_FLAGS} ${CMAKE_MODULE_LINKER_FLAGS}")
  set(_probe ${CMAKE_BINARY_DIR}/CMakeFiles/ov_linker_probe${CMAKE_SHARED_MODULE_SUFFIX})
  execute_process(
    COMMAND ${CMAKE_C_COMPILER} ${_flags} -shared -Wl,--verbose -x c /dev/null -o ${_probe}
    OUTPUT_VARIABLE _linker_output ERROR_VARIABLE _linker_errors RESULT_VARIABLE _result)
  file(REMOVE ${_probe})
  string(REGEX MATCH "\n=+\n(.*)\n=+\n" _found "${_linker_output}")
  set(_default_script "${CMAKE_MATCH_1}")
  string(REGEX MATCH "\n  \\.text[^{]*{[^}]*}" _text_block "${_default_script}")
  if(NOT _result EQUAL 0 OR NOT _text_block)
    message(FATAL_ERROR "cannot read the default linker script of ${CMAKE_C_COMPILER}:\n"
                        "${_linker_errors}")
  endif()
  string(REGEX REPLACE "}$" "    KEEP (*(.ov_marker))\n  }" _marked_block "${_text_block}")
  string(REPLACE "${_text_block}" "${_marked_block}" _module_script "${_default_script}")
  file(CONFIGURE OUTPUT ${output} CONTENT "${_module_script}\n" @ONLY)
endfunction()

set(OV_MODULE_LINKER_SCRIPT ${CMAKE_BINARY_DIR}/ov_module_library.x)
_ov_write_module_linker_script(${OV_MODULE_LINKER_SCRIPT})

set(OV_VERSION_INFO_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/OvVersionInfo.rc.in)

function(ov_add_module_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION;PRODUCT;COMPANY;VERSION" "")
  add_library(${name} MODULE ${arg_UNPARSED_ARGUMENTS} ${OV_SDK_SOURCES} ${OV_SDK_DIR}/OvMarker.S)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${OV_SDK_DIR})
  # Assertion messages name the framework's file relative to the source tree.
  target_compile_options(${name} PRIVATE -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${OV_MODULE_OUTPUT_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${OV_MODULE_OUTPUT_DIR}
    LINK_DEPENDS ${OV_MODULE_LINKER_SCRIPT})
  target_link_options(${name} PRIVATE -Wl,-T,${OV_MODULE_LINKER_SCRIPT})
  if(WIN32)
    # A DLL the host can drop in anywhere: no compiler runtime DLLs beside it,
    # and `main` its only export.
    target_sources(${name} PRIVATE ${OV_SDK_DIR}/exports.def)
    _ov_write_version_info(${name} "${arg_DESCRIPTION}" "${arg_PRODUCT}" "${arg_COMPANY}"
                           "${arg_VERSION}")
    target_sources(${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc)
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  else()
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${OV_SDK_DIR}/exports.map -Wl,-Bsymbolic -Wl,--no-undefined)
  endif()
endfunction()

# The resource script of one DLL's version resource, written at configure time
# into the calling directory's build folder and compiled with windres. It adds
# a resource section only: no export, no code.
function(_ov_write_version_info name description product company version)
  if(NOT description)
    set(description ${name})
  endif()
  if(NOT product)
    set(product ${OV_MODULE_PRODUCT})
  endif()
  if(NOT product)
    set(product ${PROJECT_NAME})
  endif()
  if(NOT company)
    set(company "${OV_MODULE_COMPANY}")
  endif()
  if(NOT version)
    set(version ${PROJECT_VERSION})
  endif()
  if(NOT version)
    set(version 0.0.0)
  endif()
  string(REGEX MATCHALL "[0-9]+" _parts "${version}")
  list(APPEND _parts 0 0 0 0)
  list(SUBLIST _parts 0 4 _parts)
  string(JOIN "," OV_RC_VERSION_COMMAS ${_parts})
  set(OV_RC_NAME ${name})
  set(OV_RC_VERSION ${version})
  # Quotes are doubled inside a resource script's strings.
  foreach(_field description product company)
    string(REPLACE "\"" "\"\"" _text "${${_field}}")
    string(TOUPPER ${_field} _upper)
    set(OV_RC_${_upper} "${_text}")
  endforeach()
  set(OV_RC_COPYRIGHT "")
  if(OV_RC_COMPANY)
    set(OV_RC_COPYRIGHT "Copyright (c) ${OV_RC_COMPANY}")
  endif()
  configure_file(${OV_VERSION_INFO_TEMPLATE} ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc @ONLY)
endfunction()
