// One channel of an audio file streaming into an audio input, read through
// libsndfile block by block as the render goes.
#pragma once

#include <memory>
#include <string>

#include "AudioFile.h"
#include "SignalSource.h"

namespace ovtool {

/** One channel of an audio file; silence after its end. */
class FileSignal : public SignalSource {
 public:
  FileSignal(std::shared_ptr<AudioFileReader> file, int channel)
      : m_file(std::move(file)), m_channel(channel) {}
  void Fill(uint64_t first, int count, float* out) override;
  std::string Describe() const override;
  const AudioFileReader& File() const { return *m_file; }

 private:
  std::shared_ptr<AudioFileReader> m_file;  // shared by the inputs reading its channels
  int m_channel;                            // from 0
};

}  // namespace ovtool
