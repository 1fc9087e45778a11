/*
 * Finds the modules and audio files a patch names, and remembers what it found. DescribeModule
 * searches the module folders once per name and caches both the opened library and its
 * description, which Library later hands out for making instances. ReadAudio loads one channel of
 * a file from the patch's folder. Both add to one list of files read, which is complete only when
 * the whole patch has been read.
 */
#include "PatchLibraries.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "AudioFile.h"
#include "OutputFiles.h"
#include "UsageError.h"

namespace ovtool {

PatchLibraries::PatchLibraries(const std::string& patch_folder,
                               std::vector<std::string> module_folders)
    : m_patch_folder(patch_folder), m_module_folders(std::move(module_folders)) {}

std::vector<std::string> PatchLibraries::DefaultModuleFolders() {
  char self[PATH_MAX];
  // readlink writes no terminating zero, so one byte is kept free for it. If the link cannot be
  // read, there are simply no default folders.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return {};
  self[length] = '\0';
  const std::string bin = FolderOf(self);
  // FolderOf keeps the trailing slash: "/opt/ov/bin/ovhost" gives "/opt/ov/bin/../modules".
  return {bin + "../modules", bin + "../lib/ov_modules"};
}

ModuleDescription PatchLibraries::DescribeModule(const std::string& module, std::string* library) {
  if (m_descriptions.count(module) == 0) {
    // Only a name: a library file is never taken from the patch, so nothing
    // the patch's author left beside it is loaded.
    if (module.empty() || module.find('/') != std::string::npos || module.front() == '.') {
      throw UsageError("'" + module + "' is not a module's name");
    }
    std::string path;
    std::string searched;
    // A folder of native libraries or of the wasm32 build's.
    for (const std::string& folder : m_module_folders) {
      for (const char* suffix : {".so", ".wasm"}) {
        const std::string candidate = folder + "/" + module + suffix;
        // The first match wins: .so goes before .wasm within a folder, but a .wasm in an earlier
        // folder beats a .so in a later one.
        if (path.empty() && Exists(candidate)) path = candidate;
      }
      if (!path.empty()) break;
      searched += (searched.empty() ? "" : ", ") + folder;
    }
    if (path.empty()) {
      throw UsageError("unknown module '" + module + "': no " + module + ".so or " + module +
                       ".wasm in the module folders (" + searched + "; add one with --modules)");
    }
    std::unique_ptr<OpenedLibrary> opened = OpenedLibrary::Open(path);
    // If Open or Describe throws, nothing has been stored and the name is searched afresh next
    // time. A cached description thus always has its library beside it.
    m_descriptions[module] = opened->Describe();
    m_libraries[module] = std::move(opened);
    m_files_read.push_back(path);
  }
  *library = m_libraries[module]->Path();
  return m_descriptions[module];
}

AudioClip PatchLibraries::ReadAudio(const std::string& path, int channel, uint64_t most_frames) {
  const std::string file_path = m_patch_folder.PathOf(path);
  int descriptor;
  try {
    descriptor = m_patch_folder.OpenForReading(path);
  } catch (const UsageError& error) {
    throw UsageError(std::string("audio file ") + error.what());
  }
  AudioFileReader file(descriptor, file_path);
  // Channels count from 1 here and from 0 in the reader, hence the `channel - 1` below.
  if (channel > file.Channels()) {
    throw UsageError("audio file '" + file_path + "' has " + std::to_string(file.Channels()) +
                     " channel(s); there is no channel " + std::to_string(channel));
  }
  // Tested before the samples are allocated, so a file that is too long claims no memory for them.
  if (file.Frames() > most_frames) {
    throw UsageError("audio file '" + file_path + "' holds " + std::to_string(file.Frames()) +
                     " frames, more than the patch may claim (" + std::to_string(most_frames) +
                     " frames are left)");
  }
  AudioClip clip;
  clip.sample_rate = file.SampleRate();
  clip.samples.resize(static_cast<size_t>(file.Frames()));
  // The reader holds a chunk of every channel at once: a file of many
  // channels is read in fewer frames at a time, so that buffer stays at 1 MiB.
  const int chunk = std::clamp((1 << 18) / std::max(1, file.Channels()), 1, 1 << 16);
  // A stereo file is read 65536 frames at a time, one of 8 channels 32768 (262144 / 8). With
  // 150000 stereo frames the counts are 65536, 65536 and 18928; an empty file skips the loop.
  for (uint64_t first = 0; first < file.Frames(); first += static_cast<uint64_t>(chunk)) {
    const int count = static_cast<int>(std::min<uint64_t>(chunk, file.Frames() - first));
    file.Read(channel - 1, first, count, clip.samples.data() + first);
  }
  m_files_read.push_back(file_path);
  return clip;
}

}  // namespace ovtool
