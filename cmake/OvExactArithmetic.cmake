# The arithmetic the modules are compiled with: floating point exactly as
# written (nothing contracts, reassociates or flushes), and on 32-bit x86 SSE
# arithmetic rather than the x87 unit's wider intermediates. This tree sets
# it for every target it builds (OvCompilerSettings.cmake); the installed SDK
# sets it on an author's module libraries (OvModuleLibrary.cmake).
include_guard(GLOBAL)

function(_ov_exact_arithmetic_options output_variable)
  set(options $<$<COMPILE_LANGUAGE:CXX>:-ffp-contract=off> $<$<COMPILE_LANGUAGE:CXX>:-fno-fast-math>)
  # (emscripten names its processor x86 too, but compiles for wasm32.)
  if((CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" OR CMAKE_CXX_FLAGS MATCHES "-m32")
     AND NOT EMSCRIPTEN)
    list(APPEND options -msse2 -mfpmath=sse)
  endif()
  set(${output_variable} ${options} PARENT_SCOPE)
endfunction()
