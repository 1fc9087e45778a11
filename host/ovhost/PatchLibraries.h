// What a patch file refers to, found on disk for `ovhost patch`: a module
// named "sampler" is the library sampler.so in the module folders (those
// given with --modules, then the ones beside the tool: ../modules in a build
// tree, ../lib/ov_modules in an installed SDK); a library elsewhere comes
// only from the command line, as a folder given with --modules. Audio files
// are found inside the patch file's folder.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConfinedFiles.h"
#include "OpenedLibrary.h"
#include "PatchReading.h"

namespace ovtool {

class PatchLibraries : public PatchResources {
 public:
  PatchLibraries(const std::string& patch_folder, std::vector<std::string> module_folders);

  ModuleDescription DescribeModule(const std::string& module, std::string* library) override;
  AudioClip ReadAudio(const std::string& path, int channel, uint64_t most_frames) override;

  /** The library of `module`, which DescribeModule has found; its
   *  instances run in companions. */
  const OpenedLibrary& Library(const std::string& module) const { return *m_libraries.at(module); }
  /** Every file the patch reads, libraries included: never overwritten. */
  const std::vector<std::string>& FilesRead() const { return m_files_read; }

  /** The module folders beside the running tool. */
  static std::vector<std::string> DefaultModuleFolders();

 private:
  ConfinedFolder m_patch_folder;  // where the patch's audio files are
  std::vector<std::string> m_module_folders;
  std::map<std::string, std::unique_ptr<OpenedLibrary>> m_libraries;
  std::map<std::string, ModuleDescription> m_descriptions;
  std::vector<std::string> m_files_read;
};

}  // namespace ovtool
