// Loading a module library, creating an instance of its module (with the
// failures a user can cause reported as usage errors) and reading its pin table.
#pragma once

#include <memory>
#include <string>

#include "HostedModule.h"
#include "ModuleDescription.h"
#include "ModuleLibrary.h"

namespace ovtool {

/** Throws UsageError when `path` is missing or a folder. */
void CheckLibraryFile(const std::string& path);

/** Loads `path` (a bare file name means the file here, not a system
 *  library); throws UsageError when it is missing, refused or has no main. */
std::unique_ptr<ovhost::ModuleLibrary> LoadModuleLibrary(const std::string& path);

/** One new instance; throws UsageError when main returns no record. */
std::unique_ptr<ovhost::HostedModule> CreateInstance(
    const ovhost::ModuleLibrary& library,
    const ovhost::HostedModule::Options& options = ovhost::HostedModule::Options());

/** Reads properties and every declared pin of `module`. */
ModuleDescription Describe(ovhost::HostedModule& module);

}  // namespace ovtool
