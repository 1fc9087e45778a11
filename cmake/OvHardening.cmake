# ovhost, its companion, the LV2 bridge and its description writer (which the
# SDK ships beside it) run inside other people's sessions and read files and
# plug-in descriptions from anywhere, so they are built hardened: position independent, with the stack protector, fortified C
# library calls and every symbol bound at load time (-z now) in a read-only
# relocation table. The host layer and the tools' and bridge's shared code
# link into them and get the same. The module libraries keep their own
# rules: their bits are the tested ones, so none of this is set for the
# whole tree, only per target here.
# OV_HARDEN=OFF builds the same targets without it (scripts/hardening-identity.sh
# compares the module libraries of both builds).
option(OV_HARDEN "Build ovhost and the LV2 bridge hardened (PIE, stack protector, fortify, -z now)" ON)

function(ov_harden target)
  get_target_property(_type ${target} TYPE)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # _FORTIFY_SOURCE needs the optimiser; the Debug build of a developer has none.
  target_compile_options(${target} PRIVATE -fstack-protector-strong
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  if(_type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE -pie)
  endif()
  if(_type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
    target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
  endif()
endfunction()

# The sanitizers bring their own checks and run-time; Windows has no ELF.
if(OV_HARDEN AND NOT WIN32 AND NOT OV_SANITIZE)
  foreach(_ov_target ovhost ovhost-companion ov_tool_core ov_host ov_heap_call_counter
                     ov_lv2_bridge ov_lv2_description ov_lv2_describe)
    if(TARGET ${_ov_target})
      ov_harden(${_ov_target})
    endif()
  endforeach()
endif()
