/*
 * Turns a path into a take in one pass: check the opened descriptor, let libsndfile decode it
 * block by block, keep one channel, resample that in a single call if the rates differ, then cut
 * it to the limit. The result is built in locals and moved into `take` only at the end, so a
 * refused file leaves the caller's take as it was and only sets `why`. Nothing is kept between
 * calls.
 */
#include "SoundFile.h"

#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace ovlv2 {

namespace {

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

constexpr int kMostChannels = 256;
constexpr double kHighestRate = 1536000.0;
constexpr sf_count_t kReadFrames = 4096;  // frames per read

}  // namespace

bool ReadSoundFile(const std::string& path, double session_rate, uint64_t most_frames,
                   SoundFileTake* take, std::string* why) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = std::string("it cannot be opened: ") + std::strerror(errno);
    return false;
  }
  struct stat status;
  // Asks the descriptor, not the path, so the file examined is the one read even if the path is
  // replaced meanwhile.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    // Until libsndfile is given the descriptor, an early return has to close it by hand.
    close(fd);
    *why = "it is not a regular file";
    return false;
  }
  SF_INFO info{};
  // libsndfile closes the descriptor with the file.
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open_fd(fd, SFM_READ, &info, SF_TRUE));
  if (file == nullptr) {
    *why = std::string("it is no sound file that can be read: ") + sf_strerror(nullptr);
    return false;
  }
  // Checked before the rate is divided by and the channel count sizes a buffer: 256 channels make
  // a block of 4096 * 256 = 1048576 floats at most.
  if (info.channels < 1 || info.channels > kMostChannels || info.samplerate < 1 ||
      info.samplerate > kHighestRate) {
    *why = "it has " + std::to_string(info.channels) + " channels at " +
           std::to_string(info.samplerate) + " Hz";
    return false;
  }
  const double file_rate = static_cast<double>(info.samplerate);
  // Session frames per file frame: 48000 / 44100 is about 1.088, so a take of 48000 frames wants
  // about 44100 + 64 file frames.
  const double ratio = session_rate / file_rate;
  // The file's frames the take can use: those that make `most_frames` at the
  // session's rate, and a few more for the converter's last ones.
  const uint64_t wanted = static_cast<uint64_t>(std::ceil(static_cast<double>(most_frames) / ratio)) + 64;

  std::vector<float> first;
  try {
    std::vector<float> block(static_cast<size_t>(kReadFrames * info.channels));
    bool more = true;
    while (more && first.size() < wanted) {
      const sf_count_t got = sf_readf_float(file.get(), block.data(), kReadFrames);
      // A short read ends the loop; the frames it did bring are still kept.
      more = got == kReadFrames;
      for (sf_count_t f = 0; f < got && first.size() < wanted; ++f) {
        // Samples are interleaved, so the first channel of frame f lies at f * channels.
        const float frame = block[static_cast<size_t>(f * info.channels)];
        if (!std::isfinite(frame)) {
          *why = "its frame " + std::to_string(first.size()) + " is not a finite number";
          return false;
        }
        first.push_back(frame);
      }
    }
    const bool longer = more || first.size() >= wanted;
    if (first.empty()) {
      *why = "it holds no frame";
      return false;
    }
    SoundFileTake read;
    read.file_rate = file_rate;
    if (file_rate == session_rate) {
      read.frames.swap(first);
    } else {
      // Rounded up with one frame spare, so the converter has room for its last output; the resize
      // after it trims to what was really made.
      read.frames.resize(static_cast<size_t>(std::ceil(static_cast<double>(first.size()) * ratio)) + 1);
      SRC_DATA data{};
      data.data_in = first.data();
      data.input_frames = static_cast<long>(first.size());
      data.data_out = read.frames.data();
      data.output_frames = static_cast<long>(read.frames.size());
      data.src_ratio = ratio;
      const int error = src_simple(&data, SRC_SINC_BEST_QUALITY, 1);
      if (error != 0) {
        *why = std::string("its rate cannot be converted: ") + src_strerror(error);
        return false;
      }
      read.frames.resize(static_cast<size_t>(data.output_frames_gen));
    }
    // The second test catches files inside the 64 frame margin: at equal rates with a limit of
    // 1000, a file of 1030 frames never reaches the wanted 1064 but is still cut.
    read.shortened = longer || read.frames.size() > most_frames;
    if (read.frames.size() > most_frames) read.frames.resize(most_frames);
    // Reached when `most_frames` is 0, or when a tiny file converts to nothing.
    if (read.frames.empty()) {
      *why = "it holds no frame at the session's rate";
      return false;
    }
    *take = std::move(read);
  } catch (const std::bad_alloc&) {
    *why = "there is no memory to read it";
    return false;
  }
  return true;
}

}  // namespace ovlv2
