// A take's frames as a session gives them back: the file the bridge wrote
// (32-bit floats in the machine's byte order) or the chunk of the state, both
// from a stranger's session. A session file is opened only if it is a regular
// file, without blocking and without following a last symbolic link (so
// neither a FIFO nor a device is ever read), and no more of it is read than
// the take store holds. Its length must agree with the take's frame count,
// and every frame must be finite: a take is refused whole, never half loaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovlv2 {

/** True when a take of `count` frames can have left `frames` frames in its
 *  file: all of them, or (when the store it was saved from was full) the
 *  last of them, a power of two. Else false with `why` set. */
bool TakeLengthAgrees(uint64_t frames, int64_t count, std::string* why);

/** True when every frame is finite; else false with `why` naming the first
 *  frame that is not, counted in the take from `first_frame`. */
bool FramesAreFinite(const std::vector<float>& frames, uint64_t first_frame, std::string* why);

/** The last frames of the take file at `path`, at most `capacity` of them,
 *  into `frames`, for a take of `count` frames. False with `why` set when the
 *  file cannot be opened, is no regular file, its length disagrees with
 *  `count`, it is shorter than it said, or a frame is not finite. */
bool ReadTakeFile(const std::string& path, int64_t count, uint64_t capacity,
                  std::vector<float>* frames, std::string* why);

}  // namespace ovlv2
