/*
 * Reads a take stored as bare floats, with no header, so the file's length is all there is to
 * check against the recorded count. ReadTakeFile goes from cheap tests to costly ones: kind of
 * file, length, agreement with the count, then memory, reading and a scan of the values. The
 * caller's vector is swapped in last, so a failure leaves it untouched and sets `why`.
 */
#include "TakeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

namespace ovlv2 {

namespace {

// n & (n - 1) clears the lowest set bit: 8 & 7 is 0, but 12 & 11 is 8. Zero is excluded
// separately.
bool IsPowerOfTwo(uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

/** Closes the descriptor on every way out. */
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    // A failed open is held as a negative number, with nothing to close.
    if (m_fd >= 0) close(m_fd);
  }
  // A copy would close the same descriptor twice.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

// Accepts the full count or a smaller power of two: for a count of 100000, 65536 frames agree,
// while 60000 and 131072 do not.
bool TakeLengthAgrees(uint64_t frames, int64_t count, std::string* why) {
  if (count <= 0) {
    *why = "the take's frame count " + std::to_string(count) + " is not positive";
    return false;
  }
  const uint64_t recorded = static_cast<uint64_t>(count);
  if (frames == recorded || (frames > 0 && frames < recorded && IsPowerOfTwo(frames))) return true;
  *why = "it holds " + std::to_string(frames) + " frames for a take of " + std::to_string(count);
  return false;
}

// `first_frame` is where the vector starts in the file, so the message names the frame's place in
// the file.
bool FramesAreFinite(const std::vector<float>& frames, uint64_t first_frame, std::string* why) {
  for (size_t k = 0; k < frames.size(); ++k) {
    if (!std::isfinite(frames[k])) {
      *why = "its frame " + std::to_string(first_frame + k) + " is not a finite number";
      return false;
    }
  }
  return true;
}

bool ReadTakeFile(const std::string& path, int64_t count, uint64_t capacity,
                  std::vector<float>* frames, std::string* why) {
  // O_NOFOLLOW refuses a path whose last part is a symbolic link; O_NONBLOCK keeps a FIFO from
  // stalling the open before the kind is tested.
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (file.Get() < 0) {
    *why = std::string("it cannot be opened: ") + std::strerror(errno);
    return false;
  }
  struct stat status;
  if (fstat(file.Get(), &status) != 0) {
    *why = std::string("it cannot be examined: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    *why = "it is not a regular file";
    return false;
  }
  const uint64_t bytes = static_cast<uint64_t>(status.st_size);
  if (bytes % sizeof(float) != 0) {
    *why = "its length, " + std::to_string(bytes) + " bytes, is no whole number of frames";
    return false;
  }
  const uint64_t in_file = bytes / sizeof(float);
  if (!TakeLengthAgrees(in_file, count, why)) return false;
  // Only the frames the store holds, the file's last ones.
  const uint64_t wanted = in_file < capacity ? in_file : capacity;
  std::vector<float> read;
  try {
    // The length has agreed by now, so neither the count nor the capacity is exceeded. A capacity
    // of 0 gives an empty take and success.
    read.resize(wanted);
  } catch (const std::bad_alloc&) {
    *why = "there is no memory for its " + std::to_string(wanted) + " frames";
    return false;
  }
  auto* into = reinterpret_cast<char*>(read.data());
  // Byte offset of the first frame kept: 1000 frames with a capacity of 256 start at 744 * 4 =
  // 2976.
  const uint64_t first = (in_file - wanted) * sizeof(float);
  for (uint64_t done = 0; done < wanted * sizeof(float);) {
    // May return fewer bytes than asked, so each turn continues from `done`.
    const ssize_t got = pread(file.Get(), into + done, wanted * sizeof(float) - done,
                              static_cast<off_t>(first + done));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the end came early; without this exit the loop would never finish.
    if (got <= 0) {
      *why = got < 0 ? std::string("it cannot be read: ") + std::strerror(errno)
                     : "it ended before its length (it changed while read)";
      return false;
    }
    done += static_cast<uint64_t>(got);
  }
  if (!FramesAreFinite(read, in_file - wanted, why)) return false;
  frames->swap(read);
  return true;
}

}  // namespace ovlv2
