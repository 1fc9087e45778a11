// A sound file a musician picks for the take, read off the audio thread: any
// file libsndfile reads (WAV, FLAC, Ogg, AIFF and the rest), its first
// channel, converted to the session's rate by libsamplerate where the rates
// differ. The file is a stranger's: it is opened only if it is a regular file
// (without blocking, so a FIFO or a device is refused, never waited for), no
// more of it is read than the take can hold, and a frame that is no finite
// number refuses it whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovlv2 {

struct SoundFileTake {
  std::vector<float> frames;  // the take, at the session's rate
  double file_rate = 0.0;     // the file's own rate
  bool shortened = false;     // the file is longer than the take can hold: its start is kept
};

/** Reads `path` into `take`: at most `most_frames` frames at `session_rate`.
 *  False with `why` set when the file cannot be opened, is no regular file,
 *  is no sound file libsndfile reads, holds no frame, or holds a frame that
 *  is no finite number. */
bool ReadSoundFile(const std::string& path, double session_rate, uint64_t most_frames,
                   SoundFileTake* take, std::string* why);

}  // namespace ovlv2
