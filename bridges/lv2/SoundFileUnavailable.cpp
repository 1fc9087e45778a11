// A bridge built without libsndfile and libsamplerate (for another target
// than the build machine's): its bundles declare no sound file, and a file
// that reaches it anyway is refused.
#include "SoundFile.h"

namespace ovlv2 {

bool ReadSoundFile(const std::string&, double, uint64_t, SoundFileTake*, std::string* why) {
  *why = "this build of the plug-in reads no sound files";
  return false;
}

}  // namespace ovlv2
