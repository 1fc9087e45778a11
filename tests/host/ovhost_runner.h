// Runs the built ovhost executable as a user would, in a scratch folder of
// its own, and reads and writes the audio files it works on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ovtest {

struct ToolRun {
  int status = -1;  // exit status; -1 when the tool did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
  bool timed_out = false;  // killed at the end of the time RunWithin allowed
  double seconds = 0.0;    // how long it ran
};

struct AudioData {
  int sample_rate = 0;
  int channels = 0;
  int format = 0;              // libsndfile's format code
  std::vector<float> samples;  // interleaved
};

/** Paths of the built libraries and of the tool. */
std::string OvhostPath();
std::string PulseTrainPath();
std::string SamplerPath();
std::string BrokenModulePath();
std::string LibraryWithoutMainPath();

/** A fresh folder per test, removed afterwards; the tool runs inside it. */
class OvhostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  ToolRun Run(const std::vector<std::string>& arguments) const;
  /** Run under a limit of `bytes` on the tool's address space. */
  ToolRun RunWithMemoryLimit(const std::vector<std::string>& arguments, uint64_t bytes) const;
  /** Run, with `environment` ("NAME=value") added, killed after `seconds`
   *  (0: waits as long as it takes) and, unless 0, under a limit of `bytes`
   *  on its address space. */
  ToolRun RunWithin(const std::vector<std::string>& arguments, int seconds,
                    const std::vector<std::string>& environment = {}, uint64_t bytes = 0) const;
  /** The folder's entries, sorted. */
  std::vector<std::string> Files() const;
  std::string Path(const std::string& name) const { return m_folder + "/" + name; }

  void WriteAudio(const std::string& name, const std::vector<float>& samples, int sample_rate,
                  int channels = 1) const;
  AudioData ReadAudio(const std::string& name) const;
  void WriteText(const std::string& name, const std::string& text) const;

  std::string m_folder;
};

uint32_t Bits(float value);
/** Every line of `text` that contains `part`. */
std::vector<std::string> LinesWith(const std::string& text, const std::string& part);

}  // namespace ovtest
