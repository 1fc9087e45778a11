# Warnings high and floating point exactly as written: the modules define their
# results bit for bit, so nothing may contract, reassociate or flush.
add_compile_options(
  $<$<COMPILE_LANGUAGE:CXX>:-Wall> $<$<COMPILE_LANGUAGE:CXX>:-Wextra>
  $<$<COMPILE_LANGUAGE:CXX>:-Wpedantic> $<$<COMPILE_LANGUAGE:CXX>:-ffp-contract=off>
  $<$<COMPILE_LANGUAGE:CXX>:-fno-fast-math>)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" OR CMAKE_CXX_FLAGS MATCHES "-m32")
  # 32-bit x86: SSE arithmetic, never the x87 unit's wider intermediates.
  add_compile_options(-msse2 -mfpmath=sse)
endif()

set(OV_SANITIZE "" CACHE STRING "Sanitizers to build everything with (address;undefined)")
if(OV_SANITIZE)
  list(JOIN OV_SANITIZE "," _ov_sanitizers)
  set(_ov_flags -fsanitize=${_ov_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  if("undefined" IN_LIST OV_SANITIZE)
    list(APPEND _ov_flags -fsanitize=float-cast-overflow)
  endif()
  add_compile_options(${_ov_flags})
  add_link_options(${_ov_flags})
endif()
