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
#
# The same file serves this source tree and the installed SDK (whose package
# configuration sets OV_SDK_SOURCE_DIR and OV_SDK_INCLUDE_DIR before including
# it). The framework comes as sources, not as a library: its entry points
# create the module's own `Module` (they include the module's Module.h), and
# every object of a module library must be built by the compiler, with the
# flags, that link it.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/OvExactArithmetic.cmake)

if(NOT DEFINED OV_SDK_SOURCE_DIR)  # this source tree
  set(OV_SDK_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../ov_sdk)
  cmake_path(NORMAL_PATH OV_SDK_SOURCE_DIR)
  set(OV_SDK_INCLUDE_DIR ${OV_SDK_SOURCE_DIR})
  set(OV_SDK_INSTALLED FALSE)
endif()
# The framework's headers, for the module libraries and the host layer; the
# installed package brings its own ov::sdk.
if(NOT OV_SDK_INSTALLED AND NOT TARGET ov_sdk)
  add_library(ov_sdk INTERFACE)
  add_library(ov::sdk ALIAS ov_sdk)
  target_include_directories(ov_sdk INTERFACE
    $<BUILD_INTERFACE:${OV_SDK_INCLUDE_DIR}> $<INSTALL_INTERFACE:include/ov_sdk>)
  target_compile_features(ov_sdk INTERFACE cxx_std_17)
  set_target_properties(ov_sdk PROPERTIES EXPORT_NAME sdk)
endif()

# Kept globally, so that the function works in any directory of the project.
set_property(GLOBAL PROPERTY OV_SDK_SOURCE_DIR ${OV_SDK_SOURCE_DIR})
set_property(GLOBAL PROPERTY OV_SDK_INCLUDE_DIR ${OV_SDK_INCLUDE_DIR})
set_property(GLOBAL PROPERTY OV_SDK_INSTALLED ${OV_SDK_INSTALLED})
set_property(GLOBAL PROPERTY OV_VERSION_INFO_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/OvVersionInfo.rc.in)
# The framework's files that every module library compiles in; exports.def
# (Windows) and exports.map (ELF) say what the library exports. A WebAssembly
# library takes the marker as a section of its own, from OvMarker.bin.
set_property(GLOBAL PROPERTY OV_SDK_FRAMEWORK_SOURCES
  OVModule_base.cpp OVPin.cpp OvAssert.cpp OvEntryPoints.cpp OvHeap.cpp OvMarker.S)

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

# The script is written once per build tree, when the first module library is
# declared (the C compiler must be known by then).
function(_ov_module_linker_script output_variable)
  set(_script ${CMAKE_BINARY_DIR}/ov_module_library.x)
  get_property(_written GLOBAL PROPERTY _OV_MODULE_LINKER_SCRIPT_WRITTEN)
  if(NOT _written)
    if(NOT CMAKE_C_COMPILER)
      message(FATAL_ERROR "ov_add_module_library needs the C language enabled "
                          "(project(... LANGUAGES C CXX ASM))")
    endif()
    _ov_write_module_linker_script(${_script})
    set_property(GLOBAL PROPERTY _OV_MODULE_LINKER_SCRIPT_WRITTEN TRUE)
  endif()
  set(${output_variable} ${_script} PARENT_SCOPE)
endfunction()


function(ov_add_module_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION;PRODUCT;COMPANY;VERSION" "")
  get_property(_sdk_sources GLOBAL PROPERTY OV_SDK_SOURCE_DIR)
  get_property(_sdk_headers GLOBAL PROPERTY OV_SDK_INCLUDE_DIR)
  get_property(_sdk_installed GLOBAL PROPERTY OV_SDK_INSTALLED)
  get_property(_framework_sources GLOBAL PROPERTY OV_SDK_FRAMEWORK_SOURCES)
  if(EMSCRIPTEN)
    list(REMOVE_ITEM _framework_sources OvMarker.S)
    list(TRANSFORM _framework_sources PREPEND ${_sdk_sources}/)
    # A WebAssembly module is linked as a program with no entry of its own.
    add_executable(${name} ${arg_UNPARSED_ARGUMENTS} ${_framework_sources})
    _ov_module_library_common(${name} "${_sdk_sources}" "${_sdk_headers}" "${_sdk_installed}")
    _ov_wasm_module_library(${name} "${_sdk_sources}")
    return()
  endif()
  _ov_module_linker_script(_linker_script)

  list(TRANSFORM _framework_sources PREPEND ${_sdk_sources}/)
  add_library(${name} MODULE ${arg_UNPARSED_ARGUMENTS} ${_framework_sources})
  _ov_module_library_common(${name} "${_sdk_sources}" "${_sdk_headers}" "${_sdk_installed}")
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${_linker_script})
  target_link_options(${name} PRIVATE -Wl,-T,${_linker_script})
  if(WIN32)
    # A DLL the host can drop in anywhere: no compiler runtime DLLs beside it,
    # and `main` its only export.
    target_sources(${name} PRIVATE ${_sdk_sources}/exports.def)
    _ov_write_version_info(${name} "${arg_DESCRIPTION}" "${arg_PRODUCT}" "${arg_COMPANY}"
                           "${arg_VERSION}")
    target_sources(${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc)
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
    # The PE header's time stamp left at zero, so that the same sources give
    # the same DLL whenever they are linked; the host reads no time from it.
    target_link_options(${name} PRIVATE -Wl,--no-insert-timestamp)
  else()
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${_sdk_sources}/exports.map -Wl,-Bsymbolic -Wl,--no-undefined)
  endif()
endfunction()

# What every module library gets, whatever it is linked as.
function(_ov_module_library_common name _sdk_sources _sdk_headers _sdk_installed)
  # The module's own folder first: the entry points include its Module.h.
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ov::sdk)
  # Assertion messages name the framework's file as ov_sdk/<file>, and the
  # module's files relative to the project's source folder. Nothing in a
  # module throws, so no exception runtime is linked in.
  target_compile_options(${name} PRIVATE -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=
                         $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
  if(_sdk_installed)
    target_compile_options(${name} PRIVATE
      -fmacro-prefix-map=${_sdk_sources}/=ov_sdk/ -fmacro-prefix-map=${_sdk_headers}/=ov_sdk/)
    # This tree sets the same options for all it builds.
    _ov_exact_arithmetic_options(_arithmetic)
    target_compile_options(${name} PRIVATE ${_arithmetic})
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # This tree collects its deliverables in one folder; elsewhere a library
  # lands where CMake puts it, unless the project names a folder.
  if(DEFINED OV_MODULE_OUTPUT_DIR)
    set_target_properties(${name} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${OV_MODULE_OUTPUT_DIR}
      RUNTIME_OUTPUT_DIRECTORY ${OV_MODULE_OUTPUT_DIR})
  endif()
endfunction()

# A module library as a WebAssembly module for a JavaScript host (a browser's
# AudioWorklet, node): `name.wasm`, with no JavaScript beside it. It exports
# `main` and what the host needs to reach the record and the buffers: its
# memory, malloc and free, and the function table, through which the host
# calls the record's dispatcher and process and places its own callback
# (the table may grow for that). The memory grows as the module allocates.
# It imports only the system interface's calls that writing an assertion
# message and ending the run need (fd_write, fd_seek, fd_close, proc_exit)
# and a notice of memory growth. The marker ends the file, as a custom
# section "ov_marker" whose content is "OV_MODULE" and its zero byte.
function(_ov_wasm_module_library name _sdk_sources)
  set_target_properties(${name} PROPERTIES SUFFIX ".wasm")
  target_link_options(${name} PRIVATE
    -sSTANDALONE_WASM=1 --no-entry -sALLOW_MEMORY_GROWTH=1 -sALLOW_TABLE_GROWTH=1
    -sEXPORTED_FUNCTIONS=_malloc,_free -Wl,--export-table -sFILESYSTEM=0)
  find_program(OV_LLVM_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 llvm-objcopy-15 REQUIRED)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${OV_LLVM_OBJCOPY} --add-section=ov_marker=${_sdk_sources}/OvMarker.bin
            $<TARGET_FILE:${name}>
    VERBATIM)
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
  get_property(_template GLOBAL PROPERTY OV_VERSION_INFO_TEMPLATE)
  configure_file(${_template} ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc @ONLY)
endfunction()
