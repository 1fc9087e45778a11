// Reads a patch file: JSON that names module instances, what feeds their
// inputs, their settings, the cables between them, timed pin changes and the
// outputs to keep (the format is described in docs/patches.md and
// docs/patch.schema.json). Everything is checked against the modules' pin
// tables; a mistake is reported as a UsageError that names the place in the
// file, "FILE:LINE:COLUMN: PATH: what is wrong and what is expected".
//
// A patch file is something strangers share, so what it can make a front end
// do is bounded here, for the command line and the page alike: it names
// modules, never library files; the files it writes are plain names, kept in
// the output folder; the files it reads stay inside its own folder; and the
// instances, the block and the memory its buffers and input files take are
// capped, each refused with its place before anything is allocated for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ModuleDescription.h"
#include "PatchPlan.h"

namespace ovtool {

/** The most instances, frames per block, and bytes of pin buffers and input
 *  audio that a patch may claim. */
constexpr size_t kMostInstances = 64;
constexpr int kLargestBlock = 65536;
constexpr uint64_t kMostClaimedBytes = uint64_t{1} << 30;

/** One channel of an audio file, read whole. */
struct AudioClip {
  std::vector<float> samples;
  double sample_rate = 0.0;
};

/** What a patch file refers to outside itself, found by the front end: the
 *  command line loads libraries and reads files; the page has fetched them. */
class PatchResources {
 public:
  /** The pin table of the module the patch names `module`; sets `library`
   *  to where it was found. Throws UsageError when there is none. */
  virtual ModuleDescription DescribeModule(const std::string& module, std::string* library) = 0;
  /** Channel `channel` (from 1) of the audio file `path` as the patch names
   *  it (a name inside the patch's folder). Throws UsageError when it cannot
   *  be read, has no such channel, or holds more than `most_frames` frames,
   *  which it tells before reading them. */
  virtual AudioClip ReadAudio(const std::string& path, int channel, uint64_t most_frames) = 0;

 protected:
  ~PatchResources() = default;
};

/** Resolves the patch in `text`; `origin` names the file in messages. */
PatchPlan ReadPatch(const std::string& text, const std::string& origin, PatchResources& resources);

}  // namespace ovtool
