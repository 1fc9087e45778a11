/*
 * Reads single channels from audio files and writes mono ones through libsndfile. The reader
 * tracks its file position, so consecutive blocks need no seek. The writer fills a temporary file
 * next to the target, and Commit closes it and renames it into place. Without a successful Commit,
 * the destructor deletes the temporary.
 */
#include "AudioFile.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TextParsing.h"
#include "UsageError.h"

namespace ovtool {

AudioFileReader::AudioFileReader(const std::string& path) : m_path(path) {
  std::memset(&m_info, 0, sizeof m_info);
  m_file = sf_open(path.c_str(), SFM_READ, &m_info);
  if (m_file == nullptr) {
    throw UsageError("cannot read audio file '" + path + "': " + sf_strerror(nullptr));
  }
}

// The constructor throws when opening fails, so m_file is not null here.
AudioFileReader::~AudioFileReader() { sf_close(m_file); }

void AudioFileReader::Read(int channel, uint64_t first, int count, float* out) {
  // libsndfile delivers whole frames with all channels interleaved: 64 stereo frames need 128
  // floats. The scratch buffer only grows, so repeated blocks of one size allocate once.
  const size_t needed = static_cast<size_t>(count) * static_cast<size_t>(Channels());
  if (m_interleaved.size() < needed) m_interleaved.resize(needed);
  int got = 0;
  if (first < Frames()) {
    // Reading a second channel of the same block seeks back, because the first read moved the
    // position past it.
    if (first != m_position) {
      if (sf_seek(m_file, static_cast<sf_count_t>(first), SEEK_SET) < 0) {
        throw UsageError("cannot seek in audio file '" + m_path + "'");
      }
      m_position = first;
    }
    got = static_cast<int>(sf_readf_float(m_file, m_interleaved.data(), count));
    if (got < 0) got = 0;
    m_position += static_cast<uint64_t>(got);
  }
  const int channels = Channels();
  for (int i = 0; i < got; ++i) out[i] = m_interleaved[i * channels + channel];
  // Frames past the end become silence. With 100 frames in the file, first 90 and count 64, 10 are
  // read and 54 are zeros.
  for (int i = got; i < count; ++i) out[i] = 0.0f;
}

int AudioFileWriter::FormatFor(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  // A name without an extension gets the default, WAV of 32-bit floats.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  }
  const std::string extension = Lowercase(path.substr(dot + 1));
  // Float wherever the container holds it, so module output keeps its bits.
  struct Row {
    const char* extension;
    int format;
  };
  static const Row kFormats[] = {
      {"wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},  {"wave", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT},  {"rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
      {"aif", SF_FORMAT_AIFF | SF_FORMAT_FLOAT}, {"aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
      {"caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT},  {"au", SF_FORMAT_AU | SF_FORMAT_FLOAT},
      {"snd", SF_FORMAT_AU | SF_FORMAT_FLOAT},   {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}, {"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
  };
  for (const Row& row : kFormats) {
    if (extension == row.extension) return row.format;
  }
  // Zero means an unknown extension, which the writer's constructor turns into an error.
  return 0;
}

AudioFileWriter::AudioFileWriter(const std::string& path, int sample_rate)
    : m_path(path), m_file(nullptr) {
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  info.samplerate = sample_rate;
  info.channels = 1;
  info.format = FormatFor(path);
  if (info.format == 0) {
    throw UsageError("cannot tell the audio format of output '" + path +
                     "' from its extension (wav, aiff, flac, ogg, caf, au, w64, rf64)");
  }
  // Checked before anything is opened, so a refused format leaves no file behind.
  if (!sf_format_check(&info)) {
    throw UsageError("output '" + path + "': its format cannot hold " +
                     std::to_string(sample_rate) + " Hz audio");
  }
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // For "out/take.wav" in process 42 this gives "out/.take.wav.partial-42". Sharing the folder
  // lets the rename work without crossing file systems, and the process id keeps simultaneous runs
  // apart.
  m_temporary = folder + "." + name + ".partial-" + std::to_string(getpid());
  m_file = sf_open(m_temporary.c_str(), SFM_WRITE, &info);
  if (m_file == nullptr) {
    throw UsageError("cannot write output '" + path + "': " + sf_strerror(nullptr));
  }
}

AudioFileWriter::~AudioFileWriter() {
  // Null after Commit, even a failed one, so the file is not closed twice.
  if (m_file != nullptr) sf_close(m_file);
  if (!m_committed) std::remove(m_temporary.c_str());
}

void AudioFileWriter::Write(const float* samples, int count) {
  // The count is in frames, which equals samples because the file has one channel.
  if (sf_writef_float(m_file, samples, count) != count) {
    throw UsageError("cannot write output '" + m_path + "': " + sf_strerror(m_file));
  }
}

void AudioFileWriter::Commit() {
  // Closing can still write buffered data and the final header, so its result decides whether the
  // file is complete.
  const int closed = sf_close(m_file);
  m_file = nullptr;
  if (closed != 0) throw UsageError("cannot complete output '" + m_path + "'");
  // The target path is first touched here, so an earlier file of that name survives any failure
  // before this step.
  if (std::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
    throw UsageError("cannot write output '" + m_path + "': " + std::strerror(errno));
  }
  m_committed = true;
}

}  // namespace ovtool
