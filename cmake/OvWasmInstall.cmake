# The module libraries as WebAssembly modules, for JavaScript hosts, where
# the wasm32 build installs modules (OV_INSTALL_MODULES; the SDK's wasm32
# part, OvSdkInstall.cmake, carries the module host that runs them).
if(OV_INSTALL_MODULES)
  install(FILES $<TARGET_FILE:pulse_train> $<TARGET_FILE:sampler>
          DESTINATION lib/ov_modules/wasm32 COMPONENT modules)
endif()
