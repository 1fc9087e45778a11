# What `cmake --install` puts under a prefix from the wasm32 build: the
# module libraries as WebAssembly modules and the JavaScript host that runs
# them, side by side.
install(FILES $<TARGET_FILE:pulse_train> $<TARGET_FILE:sampler>
        DESTINATION lib/ov_modules/wasm32)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/web/module-host/
        DESTINATION share/ov_modules/module-host
        FILES_MATCHING PATTERN "*.mjs" PATTERN "*.md")
