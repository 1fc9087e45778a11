# Warnings high and floating point exactly as written: the modules define their
# results bit for bit, so nothing may contract, reassociate or flush.
add_compile_options(
  $<$<COMPILE_LANGUAGE:CXX>:-Wall> $<$<COMPILE_LANGUAGE:CXX>:-Wextra>
  $<$<COMPILE_LANGUAGE:CXX>:-Wpedantic>)
include(${CMAKE_CURRENT_LIST_DIR}/OvExactArithmetic.cmake)
_ov_exact_arithmetic_options(_ov_arithmetic)
add_compile_options(${_ov_arithmetic})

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
