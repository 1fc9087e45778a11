// Reads a patch file: JSON that names module instances, what feeds their
// inputs, their settings, the cables between them, timed pin changes and the
// outputs to keep (the format is described in docs/patches.md and
// docs/patch.schema.json). Everything is checked against the modules' pin
// tables; a mistake is reported as a UsageError that names the place in the
// file, "FILE:LINE:COLUMN: PATH: what is wrong and what is expected".
#pragma once

#include <string>
#include <vector>

#include "ModuleDescription.h"
#include "PatchPlan.h"

namespace ovtool {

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
   *  it. Throws UsageError when it cannot be read or has no such channel. */
  virtual AudioClip ReadAudio(const std::string& path, int channel) = 0;

 protected:
  ~PatchResources() = default;
};

/** Resolves the patch in `text`; `origin` names the file in messages. */
PatchPlan ReadPatch(const std::string& text, const std::string& origin, PatchResources& resources);

}  // namespace ovtool
