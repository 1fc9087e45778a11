// Audio files through libsndfile: reading one channel of any format it reads,
// and writing a mono file whose format follows the file name's extension. A
// written file appears under its name only once it is complete.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConfinedFiles.h"

namespace ovtool {

class AudioFileReader {
 public:
  /** Opens `path`; throws UsageError when it cannot be read as audio. */
  explicit AudioFileReader(const std::string& path);
  /** Reads the open file `descriptor` (which it takes over); `path` names it
   *  in messages. */
  AudioFileReader(int descriptor, const std::string& path);
  ~AudioFileReader();
  AudioFileReader(const AudioFileReader&) = delete;
  AudioFileReader& operator=(const AudioFileReader&) = delete;

  const std::string& Path() const { return m_path; }
  uint64_t Frames() const { return static_cast<uint64_t>(m_info.frames); }
  int Channels() const { return m_info.channels; }
  int SampleRate() const { return m_info.samplerate; }

  /** Frames `first` .. `first`+`count`-1 of `channel` (from 0) into `out`;
   *  frames past the end of the file read as silence. */
  void Read(int channel, uint64_t first, int count, float* out);

 private:
  std::string m_path;
  SF_INFO m_info;
  SNDFILE* m_file;
  int m_descriptor = -1;             // the file given open, closed with the reader
  uint64_t m_position = 0;           // the next frame sf_readf_float returns
  std::vector<float> m_interleaved;  // one block of every channel, reused
};

class AudioFileWriter {
 public:
  /** Starts a mono file at `sample_rate` for the path the user named,
   *  written under a temporary name in the same folder; throws UsageError
   *  when the extension names no format or the folder is not writable. */
  AudioFileWriter(const std::string& path, int sample_rate);
  /** The same into `file`, which gets its name on Commit. */
  AudioFileWriter(std::unique_ptr<PendingFile> file, int sample_rate);
  /** The temporary goes with the writer unless Commit succeeded. */
  ~AudioFileWriter();
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  const std::string& Path() const { return m_path; }
  void Write(const float* samples, int count);
  /** Completes the file and gives it its name; throws UsageError on failure. */
  void Commit();

  /** The libsndfile format for `path`'s extension (WAV of floats when it
   *  has none), 0 when the extension names no format. */
  static int FormatFor(const std::string& path);

 private:
  AudioFileWriter(const std::string& path, int sample_rate,
                  const std::function<std::unique_ptr<PendingFile>()>& create);

  std::string m_path;                      // the name the finished file gets
  std::unique_ptr<PendingFile> m_pending;  // where it is written until then
  SNDFILE* m_file;
};

}  // namespace ovtool
