/*
 * Reads one channel at a time out of audio files and writes mono files through libsndfile, with
 * failures thrown as UsageError. A reader keeps track of the frame libsndfile stands at, so
 * consecutive blocks need no seek, and it de-interleaves through a buffer it reuses. The writer's
 * two public constructors differ in where the PendingFile comes from and meet in a private one
 * that settles the format first. Samples then go to the pending file's descriptor, and Commit
 * closes the sound file before the pending file gets its name.
 */
#include "AudioFile.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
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

// The descriptor belongs to the reader from the call on, even when the constructor throws: the
// destructor does not run for an object that was never completed, so the failure path closes it
// itself.
AudioFileReader::AudioFileReader(int descriptor, const std::string& path) : m_path(path) {
  std::memset(&m_info, 0, sizeof m_info);
  // libsndfile leaves the descriptor open, so it is closed once, here.
  m_file = sf_open_fd(descriptor, SFM_READ, &m_info, SF_FALSE);
  m_descriptor = descriptor;
  if (m_file == nullptr) {
    close(descriptor);
    throw UsageError("cannot read audio file '" + path + "': " + sf_strerror(nullptr));
  }
}

AudioFileReader::~AudioFileReader() {
  sf_close(m_file);
  if (m_descriptor >= 0) close(m_descriptor);
}

// Reads whole frames of every channel and picks one out. Reading a second channel of the same
// frames therefore seeks back and decodes them again.
void AudioFileReader::Read(int channel, uint64_t first, int count, float* out) {
  const size_t needed = static_cast<size_t>(count) * static_cast<size_t>(Channels());
  if (m_interleaved.size() < needed) m_interleaved.resize(needed);
  int got = 0;
  if (first < Frames()) {
    if (first != m_position) {
      if (sf_seek(m_file, static_cast<sf_count_t>(first), SEEK_SET) < 0) {
        throw UsageError("cannot seek in audio file '" + m_path + "'");
      }
      m_position = first;
    }
    // A short read near the end is normal: with 100 frames left and a count of 256, got is 100 and
    // the last 156 samples of out become zero. An error counts as no frames.
    got = static_cast<int>(sf_readf_float(m_file, m_interleaved.data(), count));
    if (got < 0) got = 0;
    m_position += static_cast<uint64_t>(got);
  }
  const int channels = Channels();
  // In a stereo file, frame 2 of channel 1 is at index 2 * 2 + 1 = 5.
  for (int i = 0; i < got; ++i) out[i] = m_interleaved[i * channels + channel];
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
  return 0;
}

AudioFileWriter::AudioFileWriter(const std::string& path, int sample_rate)
    : AudioFileWriter(path, sample_rate, [&] { return PendingFile::ForPath(path, "output"); }) {}

// The lambda moves the file out when the private constructor calls it, after the path has been
// copied into m_path.
AudioFileWriter::AudioFileWriter(std::unique_ptr<PendingFile> file, int sample_rate)
    : AudioFileWriter(file->Path(), sample_rate, [&] { return std::move(file); }) {}

AudioFileWriter::AudioFileWriter(const std::string& path, int sample_rate,
                                 const std::function<std::unique_ptr<PendingFile>()>& create)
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
  if (!sf_format_check(&info)) {
    throw UsageError("output '" + path + "': its format cannot hold " +
                     std::to_string(sample_rate) + " Hz audio");
  }
  // The format is settled before the temporary is made, so a refusal leaves
  // nothing behind.
  m_pending = create();
  // SF_FALSE leaves the descriptor with m_pending, so closing the sound file does not close it
  // too.
  m_file = sf_open_fd(m_pending->Descriptor(), SFM_WRITE, &info, SF_FALSE);
  if (m_file == nullptr) {
    throw UsageError("cannot write output '" + path + "': " + sf_strerror(nullptr));
  }
  // No PEAK chunk: it carries the time of writing, and two renders of one
  // session are to be the same file byte for byte.
  sf_command(m_file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

AudioFileWriter::~AudioFileWriter() {
  if (m_file != nullptr) sf_close(m_file);
}

void AudioFileWriter::Write(const float* samples, int count) {
  if (sf_writef_float(m_file, samples, count) != count) {
    throw UsageError("cannot write output '" + m_path + "': " + sf_strerror(m_file));
  }
}

void AudioFileWriter::Commit() {
  // Closing writes out what libsndfile still holds and completes the header, so it comes before
  // the rename. m_file is cleared before the check so that the destructor does not close it a
  // second time when this throws.
  const int closed = sf_close(m_file);
  m_file = nullptr;
  if (closed != 0) throw UsageError("cannot complete output '" + m_path + "'");
  m_pending->Commit();
}

}  // namespace ovtool
