# What an installed SDK gives module authors beside the package itself
# (OvSdkInstall.cmake): the command that starts a module project from the
# template, the template, the example modules and the author's guide. Nothing
# here depends on the target, so every prefix gets the same files.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/templates/ov-new-module DESTINATION bin)
# The template's ci.sh, a script an author's CI runs, as the program it is.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/templates/module/ DESTINATION share/ov_sdk/template
        PATTERN "*.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                   WORLD_READ WORLD_EXECUTE)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION share/doc/ov_sdk/examples)
install(FILES ${PROJECT_SOURCE_DIR}/docs/writing-a-module.md DESTINATION share/doc/ov_sdk)

# The API reference, where Doxygen is at hand: made from the headers when the
# SDK is installed, as scripts/api-docs.sh makes it (into the build tree).
find_program(OV_DOXYGEN doxygen)
if(OV_DOXYGEN)
  install(CODE "
    execute_process(COMMAND \"${CMAKE_COMMAND}\" -E env
                            \"OV_RELEASE_VERSION_FILE=${CMAKE_BINARY_DIR}/release-version\"
                            \"${PROJECT_SOURCE_DIR}/scripts/api-docs.sh\" \"${CMAKE_BINARY_DIR}/api-docs\"
                    OUTPUT_QUIET RESULT_VARIABLE _ov_api_docs_result)
    if(NOT _ov_api_docs_result EQUAL 0)
      message(FATAL_ERROR \"the API reference failed (scripts/api-docs.sh)\")
    endif()")
  install(DIRECTORY ${CMAKE_BINARY_DIR}/api-docs/html/ DESTINATION share/doc/ov_sdk/api)
endif()
