# WebAssembly (wasm32), for JavaScript hosts: a browser's AudioWorklet or
# node. Built by Debian's emscripten, whose own CMake platform file this
# wraps; its compiler runs on the image's node, whose modules it finds
# through NODE_PATH. A module library is a `.wasm` file with no JavaScript
# of its own (OvModuleLibrary.cmake); web/module-host/ is the host side.
if(NOT DEFINED ENV{NODE_PATH})
  set(ENV{NODE_PATH} /usr/share/nodejs)
endif()
# The environment above lasts for the configure run only; a link (where the
# compiler runs its JavaScript tools) gets it again through a launcher, so
# a plain `cmake --build` works in any shell.
foreach(_ov_lang C CXX)
  if(NOT DEFINED CMAKE_${_ov_lang}_LINKER_LAUNCHER)
    set(CMAKE_${_ov_lang}_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=$ENV{NODE_PATH})
  endif()
endforeach()
find_program(OV_EMCC emcc REQUIRED)
get_filename_component(_ov_emcc_real ${OV_EMCC} REALPATH)
get_filename_component(_ov_emscripten_root ${_ov_emcc_real} DIRECTORY)
if(NOT EXISTS ${_ov_emscripten_root}/cmake/Modules/Platform/Emscripten.cmake)
  set(_ov_emscripten_root /usr/share/emscripten)
endif()
include(${_ov_emscripten_root}/cmake/Modules/Platform/Emscripten.cmake)
# Installed with the SDK (in <prefix>/lib/cmake/OvSdk/toolchains/), the file
# makes its own prefix a root as well, so find_package(OvSdk) finds the
# package of this target under the prefix given in CMAKE_PREFIX_PATH.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../OvSdkConfig.cmake)
  cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH _ov_sdk_cmake_dir)
  cmake_path(SET _ov_sdk_prefix NORMALIZE "${_ov_sdk_cmake_dir}/../../..")
  list(APPEND CMAKE_FIND_ROOT_PATH ${_ov_sdk_prefix})
endif()
