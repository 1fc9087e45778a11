// Signal levels as users type them, through `ovhost render` and `ovhost
// patch` alike: the signal itself or volts with a V (ten volts are the
// signal 1.0), and the warning for a Sampler Pitch that moves the playback
// past the whole ring in every frame (a level in volts typed without its V).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovhost_runner.h"

namespace ovtest {
namespace {

struct LevelCase {
  std::string typed;  // on the command line and as a patch's string
  float level;        // the signal the module gets
};

// With Monitor On and nothing recorded the Sampler passes its Input through
// unchanged, so its Output shows the level the host fed.
TEST_F(OvhostTest, LevelsAreTheSignalOrVoltsWithAV) {
  const std::vector<LevelCase> cases = {
      {"0.6", 0.6f},   {"6V", 0.6f},       {"6 V", 0.6f},  {"6v", 0.6f},
      {" 6V ", 0.6f},  {"-2.5 V", -0.25f}, {"0V", 0.0f},   {"1e1V", 1.0f},
      {"0.25V", 0.025f}, {"-0.6", -0.6f},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE("'" + c.typed + "'");
    // From time 0 as a source, and from frame 100 as a timed change.
    ToolRun run = Run({"render", SamplerPath(), "--set", "Monitor=On", "--in", "Input=" + c.typed,
                       "--length", "200", "--out", "Output=in.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    run = Run({"render", SamplerPath(), "--set", "Monitor=On", "--in", "Input=0.125", "--at", "100",
               "Input=" + c.typed, "--length", "200", "--out", "Output=at.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    WriteText("levels.json", R"({"length": 200, "instances": {"s": {"module": "sampler",
        "inputs": {"Input": ")" + c.typed + R"("}, "settings": {"Monitor": "On"}}},
        "changes": [{"at": 150, "pin": "s.Input", "value": ")" + c.typed + R"("}],
        "outputs": {"s.Output": "patched.wav"}})");
    run = Run({"patch", "levels.json", "--force"});  // patched.wav again for each case
    ASSERT_EQ(run.status, 0) << run.err;
    const AudioData in = ReadAudio("in.wav"), at = ReadAudio("at.wav"),
                    patched = ReadAudio("patched.wav");
    ASSERT_EQ(in.samples.size(), 200u);
    ASSERT_EQ(at.samples.size(), 200u);
    ASSERT_EQ(patched.samples.size(), 200u);
    for (size_t n = 0; n < 200; ++n) {
      ASSERT_EQ(Bits(in.samples[n]), Bits(c.level)) << n;
      ASSERT_EQ(Bits(at.samples[n]), Bits(n < 100 ? 0.125f : c.level)) << n;
      ASSERT_EQ(Bits(patched.samples[n]), Bits(c.level)) << n;
    }
  }
  // A V alone, or after what is not a number, is no level.
  for (const std::string typed : {"V", "6VV", "six V", "6 mV"}) {
    SCOPED_TRACE("'" + typed + "'");
    const ToolRun run = Run({"render", SamplerPath(), "--at", "10", "Input=" + typed});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("neither a signal level (0.6) nor volts (6V)"), std::string::npos)
        << run.err;
  }
}

struct PitchCase {
  const char* name;
  std::vector<std::string> arguments;  // after the library
  std::string warning;                 // part of the one warning; empty: none
};

TEST_F(OvhostTest, APitchThatMovesPastTheWholeRingIsWarnedOf) {
  // At 48 kHz the default 5000 ms give a ring of 2^18 frames: 2^(10 Pitch - 5)
  // reaches it at Pitch 2.3; 10000 ms give 2^19, reached at 2.4.
  const std::vector<PitchCase> cases = {
      {"volts typed without their V",
       {"--in", "Pitch=6"},
       "Pitch 6 (60V) from frame 0 plays 2^55 times the recorded speed"},
      {"volts typed with their V", {"--in", "Pitch=6V"}, ""},
      {"the signal", {"--in", "Pitch=0.6"}, ""},
      {"the unpatched default", {}, ""},
      {"just below the ring", {"--in", "Pitch=2.29"}, ""},
      {"at the ring", {"--in", "Pitch=23V"}, "whole ring of 262144 frames"},
      {"a larger ring", {"--in", "Pitch=2.3", "--set", "Max Sample ms=10000"}, ""},
      {"beyond the larger ring",
       {"--in", "Pitch=2.4", "--set", "Max Sample ms=10000"},
       "whole ring of 524288 frames"},
      {"a timed change", {"--at", "1000", "Pitch=60"}, "Pitch 60 (600V) from frame 1000"},
      {"a rate beyond float", {"--in", "Pitch=1e6"}, "Pitch 1e+06"},
      {"a slow Pitch", {"--in", "Pitch=-60"}, ""},
      {"a moving Pitch that stays below the ring", {"--in", "Pitch=sine:3:0.7"}, ""},
      {"a moving Pitch that reaches beyond it",
       {"--in", "Pitch=sine:3:6"},
       "Pitch reaching 6 (60V) from frame 0"},
      {"a file's Pitch, which streams", {"--in", "Pitch=loud.wav"}, ""},
  };
  WriteAudio("loud.wav", std::vector<float>(48000, 6.0f), 48000);
  for (const PitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> render = {"render", SamplerPath(), "--in",  "Record=1", "--at",
                                       "500",    "Record=0",    "--at",  "600",      "Gate=1",
                                       "--rate", "48000",       "--out", "Output=out.wav"};
    render.insert(render.end(), c.arguments.begin(), c.arguments.end());
    const ToolRun run = Run(render);
    ASSERT_EQ(run.status, 0) << run.err;  // a warning, not a refusal: the render is written
    EXPECT_EQ(ReadAudio("out.wav").samples.size(), 48000u);
    const std::vector<std::string> warnings = LinesWith(run.err, "warning:");
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty()) << run.err;
    } else {
      ASSERT_EQ(warnings.size(), 1u) << run.err;
      EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
      EXPECT_NE(warnings[0].find("volts with a V (6V)"), std::string::npos) << warnings[0];
    }
  }
  // A patch's Sampler is warned of by its instance; the pulse train, whose
  // pins are not the Sampler's, never is.
  WriteText("pitch.json", R"({"instances": {
      "looper": {"module": "sampler", "inputs": {"Pitch": 6}},
      "from_a_file": {"module": "sampler", "inputs": {"Pitch": {"file": "loud.wav"}}},
      "crossings": {"module": "pulse_train", "inputs": {"Signal In": 6}}},
      "outputs": {"looper.Output": "patched.wav"}})");
  const ToolRun run = Run({"patch", "pitch.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> warnings = LinesWith(run.err, "warning:");
  // A file a patch names is read whole before the render, so its highest
  // sample is known.
  ASSERT_EQ(warnings.size(), 2u) << run.err;
  EXPECT_NE(warnings[0].find("pitch.json: instance 'looper': warning: Pitch 6 (60V)"),
            std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[1].find("pitch.json: instance 'from_a_file': warning: Pitch reaching 6 (60V)"),
            std::string::npos)
      << warnings[1];
}

}  // namespace
}  // namespace ovtest
