// `ovhost render` as a user runs it: files and built-in signals in, output
// files read back and compared sample by sample with what the modules are
// known to do, statuses and requests in the summary, and the plot.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ovhost_runner.h"

namespace ovtest {
namespace {

// A file that cannot be opened gives an empty string, and two empty strings compare equal, so call
// this only once something else, such as ReadAudio or the exit status, has vouched for the file.
std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Held as bit patterns because ExpectSameBits compares bits; the two differ in the sign bit alone.
constexpr uint32_t kPulseBits = 0x3F804817u;          // +1.0022
constexpr uint32_t kNegativePulseBits = 0xBF804817u;  // -1.0022

/** What "   Pulse Train Out" gives for an ordinary (finite, not NaN) input. */
std::vector<uint32_t> ExpectedPulses(const std::vector<float>& input, int mode) {
  std::vector<uint32_t> expected;
  // Starting from zero means the first frame never pulses, whatever its value. In mode 2 the
  // inputs 0.5, -0.5, 0, 0.5 give 0, the negative pulse, the positive pulse, 0.
  float prev = 0.0f;
  for (const float cur : input) {
    const float p = prev * cur;
    uint32_t out = 0;
    // Landing exactly on zero makes the product zero, so p < 0 alone would miss it. Leaving zero
    // gives no second pulse because prev is then 0: -0.5, 0, 0.5 pulses once, at the zero.
    const bool arrives = cur == 0.0f && prev != 0.0f;
    if (arrives || p < 0.0f) {
      // Both ways into this branch need a nonzero prev, so a prev that is not negative came from
      // above. Mode 1 matches neither later test and stays at 0.
      if (prev < 0.0f)
        out = kPulseBits;  // from below: every mode
      else if (mode == 0)
        out = kPulseBits;  // from above
      else if (mode == 2)
        out = kNegativePulseBits;
    }
    expected.push_back(out);
    prev = cur;
  }
  return expected;
}

/** The built-in sine at `frame`, as its help describes it. */
float BuiltInSine(double frequency, double amplitude, double rate, uint64_t frame) {
  // The phase is worked out afresh from the frame number in double and rounded to float only at
  // the end. Results are compared bit for bit, so even reordering these operations could make a
  // frame differ.
  return static_cast<float>(amplitude * std::sin(6.283185307179586476925286766559 * frequency *
                                                 static_cast<double>(frame) / rate));
}

// Comparing bits tells -0.0 from 0.0, which == would not. Reporting stops after five mismatches so
// that a stream shifted by one frame does not flood the log. The size ASSERT leaves only this
// helper, not the calling test.
void ExpectSameBits(const std::vector<float>& actual, const std::vector<uint32_t>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  int shown = 0;
  for (size_t i = 0; i < actual.size() && shown < 5; ++i) {
    if (Bits(actual[i]) != expected[i]) {
      ADD_FAILURE() << "frame " << i << ": got bits 0x" << std::hex << Bits(actual[i])
                    << ", expected 0x" << expected[i] << std::dec;
      ++shown;
    }
  }
}

// The tool is given `mode` and ExpectedPulses is given `index`, so both must stand for the same
// mode.
struct PulseCase {
  std::string mode;  // as typed on the command line
  int index;
  std::string block;
};

// Named for gtest, which would otherwise print the case's raw bytes, padding included.
void PrintTo(const PulseCase& c, std::ostream* out) {
  *out << "mode \"" << c.mode << "\" block " << c.block;
}

class PulseTrainRender : public OvhostTest, public ::testing::WithParamInterface<PulseCase> {};

TEST_P(PulseTrainRender, PulsesAtTheCrossingsOfAFileSine) {
  const PulseCase& c = GetParam();
  std::vector<float> sine;
  // At 0.1309 radians a frame, one cycle takes about 48 frames, so the 9600 frames hold about 200
  // cycles with crossings in both directions.
  for (int n = 0; n < 9600; ++n) sine.push_back(static_cast<float>(0.8 * std::sin(n * 0.1309)));
  WriteAudio("sine.wav", sine, 48000);
  // The output pin is typed in lower case and without the leading spaces of its real name, so the
  // run also relies on the tool matching names loosely.
  const ToolRun run =
      Run({"render", PulseTrainPath(), "--in", "Signal In=sine.wav", "--set", "mode=" + c.mode,
           "--block", c.block, "--out", "pulse train out=pulses.wav"});
  ASSERT_EQ(run.status, 0) << run.err;
  const AudioData pulses = ReadAudio("pulses.wav");
  EXPECT_EQ(pulses.sample_rate, 48000);  // the input file's rate
  EXPECT_EQ(pulses.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  ExpectSameBits(pulses.samples, ExpectedPulses(sine, c.index));
}

// Here the pins are given by number: 0 is the signal input, 1 the mode and 2 the output. With no
// input file to set the rate, --rate does.
TEST_P(PulseTrainRender, PulsesAtTheCrossingsOfTheBuiltInSine) {
  const PulseCase& c = GetParam();
  const ToolRun run =
      Run({"render", PulseTrainPath(), "--in", "0=sine:1234.5:0.9", "--set", "1=" + c.mode,
           "--rate", "44100", "--length", "0.25s", "--block", c.block, "--out", "2=pulses.wav"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<float> sine;
  // 0.25 s at 44100 frames a second is 11025 frames, so the size check in ExpectSameBits also
  // covers the tool's conversion of the length.
  for (uint64_t n = 0; n < 11025; ++n) sine.push_back(BuiltInSine(1234.5, 0.9, 44100.0, n));
  const AudioData pulses = ReadAudio("pulses.wav");
  EXPECT_EQ(pulses.sample_rate, 44100);
  ExpectSameBits(pulses.samples, ExpectedPulses(sine, c.index));
}

// The modes are typed by name, in lower case and as a number. With blocks of 1, each pair of
// neighbouring frames spans two blocks, so the module must carry the previous sample over; 17
// leaves a short last block (9600 = 564 * 17 + 12).
INSTANTIATE_TEST_SUITE_P(EveryMode, PulseTrainRender,
                         ::testing::Values(PulseCase{"Pos|Pos", 0, "512"},
                                           PulseCase{"pos only", 1, "17"}, PulseCase{"2", 2, "1"}));

TEST_F(OvhostTest, PulseTrainStatusesFollowTheInputs) {
  // A streaming input is mirrored as Streaming; a constant arrives OneOff
  // and the module, its input not streaming, asks to sleep.
  ToolRun run = Run({"render", PulseTrainPath(), "--in", "Signal In=noise", "--length", "4096"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The searched text takes in the figure and padding ahead of the request's name, so a change to
  // the summary's layout fails here as well.
  EXPECT_EQ(
      LinesWith(run.out, "       2  ReportPinStatus pin 2 '   Pulse Train Out': Streaming").size(),
      1u)
      << run.out;
  EXPECT_TRUE(LinesWith(run.out, "RequestSleep").empty()) << run.out;

  run =
      Run({"render", PulseTrainPath(), "--in", "Signal In=0.25", "--length", "4096", "--verbose"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Signal In arrives OneOff and is mirrored so; Mode's update then finds it Static.
  EXPECT_EQ(
      LinesWith(run.out, "       1  ReportPinStatus pin 2 '   Pulse Train Out': OneOff").size(), 1u)
      << run.out;
  EXPECT_EQ(
      LinesWith(run.out, "       1  ReportPinStatus pin 2 '   Pulse Train Out': Static").size(), 1u)
      << run.out;
  EXPECT_FALSE(LinesWith(run.out, "RequestSleep").empty()) << run.out;
  EXPECT_FALSE(
      LinesWith(run.out,
                "block at 0: ReportPinStatus pin 2 '   Pulse Train Out': OneOff (1) at time 0")
          .empty())
      << run.out;
  EXPECT_FALSE(LinesWith(run.out, "rendered 4096 frames").empty()) << run.out;
  EXPECT_FALSE(LinesWith(run.out, "real time").empty()) << run.out;
}

// The settings are appended to the command line as further arguments. source_frame is a plain
// function pointer, so the lambdas given for it cannot capture anything.
struct SamplerCase {
  const char* name;
  std::vector<std::string> settings;
  // When false, Pitch is left off the command line. That case expects the same frames as
  // Pitch=0.5, so the pin's default must also play at the recorded speed.
  bool explicit_pitch;
  int (*source_frame)(int k);  // the recorded frame played k frames after the trigger; -1: silence
};

void PrintTo(const SamplerCase& c, std::ostream* out) { *out << c.name; }

constexpr int kRecorded = 2000;  // frames recorded: Record falls at 2000
constexpr int kTrigger = 3000;   // Gate rises at 3000
// This leaves 5000 frames after the trigger: one pass through the 2000 recorded frames and then
// silence, or two and a half loops.
constexpr int kFrames = 8000;

class SamplerRender : public OvhostTest, public ::testing::WithParamInterface<SamplerCase> {};

TEST_P(SamplerRender, RecordsARampAndPlaysItBack) {
  const SamplerCase& c = GetParam();
  std::vector<float> ramp;
  // Adding 1 keeps the first frame from being zero, which would pass for silence. Division by a
  // power of two is exact, so each frame has its own value and a wrong sample shows which frame it
  // came from.
  for (int n = 0; n < kFrames; ++n) ramp.push_back(static_cast<float>(n + 1) / 1024.0f);
  WriteAudio("ramp.wav", ramp, 48000);
  // The 2000 in the text must stay equal to kRecorded. With blocks of 300 it falls 200 frames into
  // the block that starts at 1800, while 3000 is the start of a block, so both positions are
  // covered.
  WriteText("changes.txt",
            "# record, then play\n2000 Record=0\n\n" + std::to_string(kTrigger) + " gate=1\n");
  std::vector<std::string> arguments = {"render",   SamplerPath(),      "--in",    "Input=ramp.wav",
                                        "--in",     "Record=1",         "--in",    "Gate=0",
                                        "--events", "changes.txt",      "--block", "300",
                                        "--out",    "Output=played.wav"};
  if (c.explicit_pitch) arguments.insert(arguments.end(), {"--in", "Pitch=0.5"});
  arguments.insert(arguments.end(), c.settings.begin(), c.settings.end());
  const ToolRun run = Run(arguments);
  ASSERT_EQ(run.status, 0) << run.err;
  const AudioData played = ReadAudio("played.wav");
  ASSERT_EQ(played.samples.size(), static_cast<size_t>(kFrames));
  // Frames that play nothing, including those before the trigger, must be exactly +0.0. In the
  // Reversed case frame 3000 expects ramp frame 1999, frame 4999 expects ramp frame 0, and from
  // 5000 on the zeros stay.
  std::vector<uint32_t> expected(kFrames, 0u);
  for (int t = kTrigger; t < kFrames; ++t) {
    const int source = c.source_frame(t - kTrigger);
    if (source >= 0) expected[static_cast<size_t>(t)] = Bits(ramp[static_cast<size_t>(source)]);
  }
  ExpectSameBits(played.samples, expected);
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Playback, SamplerRender,
    ::testing::Values(
        SamplerCase{"Forwards", {}, true, [](int k) { return k < kRecorded ? k : -1; }},
        SamplerCase{
            "ForwardsAtTheDefaultPitch", {}, false, [](int k) { return k < kRecorded ? k : -1; }},
        SamplerCase{"Reversed",
                    {"--set", "Direction=Reverse"},
                    true,
                    [](int k) { return k < kRecorded ? kRecorded - 1 - k : -1; }},
        SamplerCase{"Looped", {"--set", "loop=on"}, true, [](int k) { return k % kRecorded; }}),
    [](const ::testing::TestParamInfo<SamplerCase>& info) { return std::string(info.param.name); });

TEST_F(OvhostTest, ReadsTheChosenChannelThenSilencePastTheFile) {
  // With Monitor On and nothing recorded the sampler passes its input
  // through unchanged, so the output shows what the host fed it.
  std::vector<float> stereo;
  // Samples are interleaved, left then right. The left is constant and negative while the right is
  // a rising ramp, so the wrong channel cannot pass for the right one.
  for (int n = 0; n < 1000; ++n) {
    stereo.push_back(-0.5f);
    stereo.push_back(static_cast<float>(n) / 1000.0f);
  }
  WriteAudio("stereo.wav", stereo, 22050, 2);
  ToolRun run = Run({"render", SamplerPath(), "--in", "Input=stereo.wav:2", "--set", "Monitor=On",
                     "--out", "Output=right.wav"});
  ASSERT_EQ(run.status, 0) << run.err;
  AudioData right = ReadAudio("right.wav");
  EXPECT_EQ(right.sample_rate, 22050);
  ASSERT_EQ(right.samples.size(), 1000u);  // the file's length by default
  for (int n = 0; n < 1000; ++n)
    ASSERT_EQ(right.samples[static_cast<size_t>(n)], stereo[static_cast<size_t>(2 * n + 1)]);

  // Without a channel suffix the first channel is read. Asking for 1500 frames from a file of 1000
  // makes the last 500 come out as zeros.
  run = Run({"render", SamplerPath(), "--in", "Input=stereo.wav", "--set", "Monitor=On", "--length",
             "1500", "--out", "Output=left.wav"});
  ASSERT_EQ(run.status, 0) << run.err;
  const AudioData left = ReadAudio("left.wav");
  ASSERT_EQ(left.samples.size(), 1500u);
  for (size_t n = 0; n < 1500; ++n) ASSERT_EQ(left.samples[n], n < 1000 ? -0.5f : 0.0f) << n;
}

TEST_F(OvhostTest, TimesInSecondsAndFramesAgree) {
  // No rate is given, so the figures rest on the tool's default of 48000: 0.5 s is 24000 frames,
  // 0.25 s is 12000 and 0.3 s is 14400.
  const std::vector<std::string> common = {
      "render", SamplerPath(), "--in",      "Input=sweep:100:4000", "--in", "Record=1", "--length",
      "0.5s",   "--set",       "Monitor=On"};
  std::vector<std::string> in_frames = common, in_seconds = common;
  in_frames.insert(in_frames.end(),
                   {"--at", "12000", "Record=0", "--at", "14400", "Gate=1", "--out", "7=a.wav"});
  in_seconds.insert(in_seconds.end(), {"--at", "0.25s", "Record=0", "--at", "0.3s", "Gate=1",
                                       "--out", "Output=b.wav"});
  ASSERT_EQ(Run(in_frames).status, 0);
  ASSERT_EQ(Run(in_seconds).status, 0);
  const AudioData a = ReadAudio("a.wav");
  const AudioData b = ReadAudio("b.wav");
  ASSERT_EQ(a.samples.size(), 24000u);
  EXPECT_EQ(a.samples, b.samples);
}

TEST_F(OvhostTest, TheExtensionPicksTheOutputFormat) {
  struct Format {
    const char* name;
    int format;
  };
  // FLAC stores integers, hence 24-bit PCM; the others keep floats. A name without an extension
  // becomes WAV.
  for (const Format& f : {Format{"out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
                          Format{"out.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
                          Format{"out.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT},
                          Format{"out", SF_FORMAT_WAV | SF_FORMAT_FLOAT}}) {
    SCOPED_TRACE(f.name);
    const ToolRun run =
        Run({"render", SamplerPath(), "--in", "Input=sine:440:0.5", "--set", "Monitor=On",
             "--length", "1000", "--out", std::string("Output=") + f.name});
    ASSERT_EQ(run.status, 0) << run.err;
    const AudioData data = ReadAudio(f.name);
    EXPECT_EQ(data.format, f.format);
    EXPECT_EQ(data.samples.size(), 1000u);
    // The same session again gives the same file byte for byte: nothing in
    // it says when it was written (as libsndfile's PEAK chunk would).
    const std::string again = std::string("again-") + f.name;
    ASSERT_EQ(Run({"render", SamplerPath(), "--in", "Input=sine:440:0.5", "--set", "Monitor=On",
                   "--length", "1000", "--out", "Output=" + again})
                  .status,
              0);
    const std::string bytes = ReadBytes(Path(f.name));
    // Two renders within the same second could carry the same time stamp and still match, so the
    // chunk is looked for directly too.
    EXPECT_EQ(bytes.find("PEAK"), std::string::npos);
    EXPECT_EQ(bytes, ReadBytes(Path(again)));
  }
}

TEST_F(OvhostTest, ThePlotShowsALabelledLanePerAudioPin) {
  const ToolRun run = Run({"render", PulseTrainPath(), "--in", "Signal In=sine:50", "--length",
                           "0.1s", "--plot", "render.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  cairo_surface_t* image = cairo_image_surface_create_from_png(Path("render.png").c_str());
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* pixels = cairo_image_surface_get_data(image);
  // Two lanes (the input and the output) above the time axis.
  constexpr int kLaneTop = 16, kLanePitch = 130, kLabelWidth = 190;
  // 16 + 2 * 130 + 44 = 320 rows; the last 44 hold the time axis.
  EXPECT_EQ(height, kLaneTop + 2 * kLanePitch + 44);
  EXPECT_GT(width, 1000);
  // Counts pixels whose three colour bytes are all below 100. The right and bottom edges are
  // excluded, and rows are stepped by the stride, which may exceed width * 4.
  auto dark_pixels = [&](int x0, int y0, int x1, int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const unsigned char* p = pixels + y * stride + x * 4;
        if (p[0] < 100 && p[1] < 100 && p[2] < 100) ++count;
      }
    }
    return count;
  };
  // Black, white and grey have equal blue and red, so text and grey lines do not count; only
  // clearly blue pixels do.
  auto waveform_pixels = [&](int x0, int y0, int x1, int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const unsigned char* p = pixels + y * stride + x * 4;  // blue, green, red
        if (p[0] > p[2] + 80) ++count;
      }
    }
    return count;
  };
  for (int lane = 0; lane < 2; ++lane) {
    SCOPED_TRACE(lane);
    // The lanes start at rows 16 and 146. The waveform is sought in 120 of the 130 rows, so one
    // lane's drawing cannot satisfy the check for the next.
    const int top = kLaneTop + lane * kLanePitch;
    EXPECT_GT(dark_pixels(0, top, kLabelWidth, top + 30), 50);            // its name
    EXPECT_GT(waveform_pixels(kLabelWidth, top, width, top + 120), 100);  // its waveform
  }
  EXPECT_GT(dark_pixels(kLabelWidth, height - 44, width, height), 100);  // the time axis
  // The surface owns the memory behind `pixels`, so it has to outlive the last count.
  cairo_surface_destroy(image);
}

}  // namespace
}  // namespace ovtest
