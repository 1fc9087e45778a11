# What an installed SDK gives module authors beside the package itself
# (OvSdkInstall.cmake): the command that starts a module project from the
# template, the template, the example modules and the author's guide. Nothing
# here depends on the target, so every prefix gets the same files.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/templates/ov-new-module DESTINATION bin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/templates/module/ DESTINATION share/ov_sdk/template)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION share/doc/ov_sdk/examples)
