// `ovhost patch` as a user runs it: the example patches render; a patch of one
// module gives exactly what `ovhost render` gives for the same settings; two
// modules cabled together give what two renders chained through a file give;
// a cable that closes a loop carries the block before; a fault in a patch
// file is named by its place, with exit status 2 and no file written; and a
// hostile patch reaches nothing outside its folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ovhost_runner.h"

namespace ovtest {
namespace {

// The macro must expand to a string literal that names a folder; callers add the slash and the
// file name themselves.
const std::string kExamples = OV_EXAMPLE_PATCHES;

// Equality is exact, with no tolerance, and a failure reports the number of differing frames and
// the first of them instead of one message per sample. The two ASSERTs leave only this helper, so
// the calling test goes on after them; they also keep the loop from indexing past the shorter
// file.
void ExpectSameSamples(const AudioData& actual, const AudioData& expected) {
  ASSERT_EQ(actual.sample_rate, expected.sample_rate);
  ASSERT_EQ(actual.samples.size(), expected.samples.size());
  size_t differing = 0;
  size_t first = 0;
  for (size_t i = 0; i < actual.samples.size(); ++i) {
    // The count is raised only for a differing sample, because && stops before it otherwise, and
    // its old value is 0 just once. Differences at frames 5 and 9 thus give first = 5 and
    // differing = 2.
    if (Bits(actual.samples[i]) != Bits(expected.samples[i]) && differing++ == 0) first = i;
  }
  EXPECT_EQ(differing, 0u) << "first difference at frame " << first;
}

// Sums the squares over the frames from `from` up to but not including `to`, cut off at the end of
// the samples; a range that starts past the end gives 0. The products are taken in double, so long
// sums keep their precision. As a scale, 24000 samples of 0.5 give 6000.
double Energy(const std::vector<float>& samples, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to && i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
  return sum;
}

// Each example renders into a folder of its own, and the checks go from the summary to the files
// and then to the sound itself. The final count ties the table to the examples folder, so adding
// an example without a row here fails the test.
TEST_F(OvhostTest, EveryExamplePatchRenders) {
  struct Example {
    std::string patch;
    std::vector<std::string> files;  // the output that matters last
    std::string rendered;            // the summary's line
  };
  // The block counts are rounded up: 144000 / 512 is 281.25, hence 282 blocks with a short last
  // one, while 96000 / 256 is exactly 375. The sound file has to stay last in each list, because
  // files.back() is what gets read as audio.
  const std::vector<Example> examples = {
      {"stutter.json",
       {"stutter.png", "stutter.wav"},
       "rendered 144000 frames (3.000 s at 48000 Hz) in 282 blocks of 512"},
      {"beat-follower.json",
       {"beat-follower-pulses.wav", "beat-follower.png", "beat-follower.wav"},
       "rendered 144000 frames (3.000 s at 48000 Hz) in 282 blocks of 512"},
      {"feedback.json",
       {"feedback.png", "feedback.wav"},
       "rendered 96000 frames (2.000 s at 48000 Hz) in 375 blocks of 256"},
  };
  for (const Example& example : examples) {
    SCOPED_TRACE(example.patch);
    const std::string folder = Path(example.patch + ".out");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const ToolRun run = Run({"patch", kExamples + "/" + example.patch, "--output-dir", folder});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LinesWith(run.out, example.rendered).size(), 1u) << run.out;
    for (const std::string& file : example.files) {
      struct stat status;
      // stat must succeed before st_size means anything, and && keeps that order. The size bound
      // rules out a file that holds little more than a header.
      EXPECT_TRUE(stat((folder + "/" + file).c_str(), &status) == 0 && status.st_size > 1000)
          << file;
    }
    // The phrase is heard (Monitor On) while it is recorded, for the first
    // half second at least, so that an example sounds at once; then it is
    // played back on the pulses until the end.
    const AudioData output = ReadAudio(example.patch + ".out/" + example.files.back());
    // 24000 frames are half a second at 48000 Hz. An energy of 1.0 over them is an RMS level of
    // about 0.0065, so the bound tells sound from silence and says nothing about loudness.
    EXPECT_GT(Energy(output.samples, 0, 24000), 1.0);
    // If the output were shorter than 24000 frames, the unsigned subtraction would wrap to a huge
    // start, Energy would return 0 and the check would fail, with no read out of range.
    EXPECT_GT(Energy(output.samples, output.samples.size() - 24000, output.samples.size()), 1.0);
  }
  size_t patches = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kExamples)) {
    // Only the folder's direct entries are visited, so a .json in a subfolder is not counted.
    patches += entry.path().extension() == ".json" ? 1 : 0;
  }
  EXPECT_EQ(patches, examples.size()) << "an example patch is not rendered here";
}

// Each case states the same settings twice, once as patch JSON and once as command line arguments,
// and the two results must agree sample for sample. When editing a case, change both forms
// together.
TEST_F(OvhostTest, APatchOfOneModuleGivesWhatRenderGives) {
  struct OneModule {
    const char* name;
    std::string patch_instance;       // the instance's JSON
    std::string changes;              // the patch's "changes"
    std::vector<std::string> render;  // ovhost render's arguments after the library
    std::string library, output_pin;
  };
  // 30000 frames at 48000 Hz last 0.625 s, which outlasts the recording in the sampler case:
  // Record drops at 0.3 s, frame 14400, and Gate rises 600 frames later, at 15000.
  WriteAudio(
      "voice.wav",
      [] {
        std::vector<float> v(30000);
        for (size_t i = 0; i < v.size(); ++i)
          v[i] = 0.5f * std::sin(0.013f * i) * std::cos(0.0007f * i);
        return v;
      }(),
      48000);
  // The changes address their pins as "m.", the instance name that the loop below gives to each
  // patch_instance. The pins are named without the leading spaces that `ovhost info` shows.
  const std::vector<OneModule> cases = {
      {"pulse train, a sine, Pos|Neg",
       R"({"module": "pulse_train", "inputs": {"Signal In": "sine:440:0.8"},
           "settings": {"Mode": "Pos|Neg"}})",
       "[]",
       {"--in", "Signal In=sine:440:0.8", "--set", "Mode=Pos|Neg"},
       PulseTrainPath(),
       "Pulse Train Out"},
      {"pulse train, a mode change and a constant taking over",
       R"({"module": "pulse_train", "inputs": {"Signal In": "noise:0.3"}})",
       R"([{"at": 1000, "pin": "m.Mode", "value": "Pos Only"},
           {"at": "0.25s", "pin": "m.Signal In", "value": 0.5}])",
       {"--in", "Signal In=noise:0.3", "--at", "1000", "Mode=Pos Only", "--at", "0.25s",
        "Signal In=0.5"},
       PulseTrainPath(),
       "Pulse Train Out"},
      {"sampler, recorded from a file, gated, reversed and looped",
       R"({"module": "sampler", "inputs": {"Input": {"file": "voice.wav"}, "Record": 1,
           "Pitch": "sweep:0.4:0.7"}, "settings": {"Direction": "Reverse", "Loop": "On",
           "Max Sample ms": 400}})",
       R"([{"at": "0.3s", "pin": "m.Record", "value": 0},
           {"at": 15000, "pin": "m.Gate", "value": 1}])",
       {"--in", "Input=voice.wav", "--in", "Record=1", "--in", "Pitch=sweep:0.4:0.7", "--set",
        "Direction=Reverse", "--set", "Loop=On", "--set", "Max Sample ms=400", "--at", "0.3s",
        "Record=0", "--at", "15000", "Gate=1"},
       SamplerPath(),
       "Output"},
  };
  for (const OneModule& c : cases) {
    SCOPED_TRACE(c.name);
    // Both commands run with blocks of 300 frames. The mode change at frame 1000 then falls 100
    // frames into the fourth block, while 0.25 s (12000), 0.3 s (14400) and 15000 fall on block
    // boundaries, so both kinds of timing are compared.
    WriteText("one.json", R"({"block": 300, "instances": {"m": )" + c.patch_instance +
                              R"(}, "changes": )" + c.changes + R"(, "outputs": {"m.)" +
                              c.output_pin + R"(": "patched.wav"}})");
    // Each case writes patched.wav again: the user says so.
    const ToolRun patched = Run({"patch", "one.json", "--force"});
    // This has to stop the test, since patched.wav from the case before may still be there and
    // would be compared in place of this one's.
    ASSERT_EQ(patched.status, 0) << patched.err;
    std::vector<std::string> render = {"render", c.library, "--block",
                                       "300",    "--out",   c.output_pin + "=rendered.wav"};
    render.insert(render.end(), c.render.begin(), c.render.end());
    const ToolRun rendered = Run(render);
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    ExpectSameSamples(ReadAudio("patched.wav"), ReadAudio("rendered.wav"));
    // The same requests, counted the same way.
    const std::string patch_requests = patched.out.substr(patched.out.find("host requests:"));
    // The comparison covers everything from the phrase to the end of the output. If the phrase
    // were missing, find would return npos and substr would throw, which fails the test as well.
    EXPECT_EQ(patch_requests, rendered.out.substr(rendered.out.find("host requests:")));
  }
}

// The same chain is built twice: once inside a single patch, and once as a render of the pulses to
// pulses.wav followed by a sampler render that reads this file at its Gate. Length, block size,
// sources and the change at 0.4 s have to match on both sides for the samples to be equal.
TEST_F(OvhostTest, ACableGivesWhatTwoRendersChainedThroughAFileGive) {
  WriteText("chain.json", R"({
    "length": "1.5s", "block": 256,
    "instances": {
      "lfo": {"module": "pulse_train", "inputs": {"Signal In": "square:7"},
              "settings": {"Mode": "Pos Only"}},
      "s": {"module": "sampler", "inputs": {"Input": "sweep:300:3000:0.5", "Record": 1}}
    },
    "cables": [{"from": "lfo.Pulse Train Out", "to": "s.Gate"}],
    "changes": [{"at": "0.4s", "pin": "s.Record", "value": 0}],
    "outputs": {"s.Output": "patched.wav", "lfo.Pulse Train Out": "pulses-patched.wav"}
  })");
  const ToolRun patched = Run({"patch", "chain.json"});
  ASSERT_EQ(patched.status, 0) << patched.err;
  // The patch names the pin without its leading spaces, yet the summary is expected to print the
  // name in full, spaces included.
  EXPECT_EQ(LinesWith(patched.out, "cable from 'lfo.   Pulse Train Out'").size(), 1u)
      << patched.out;
  // This render must come before the next one, which takes pulses.wav as its input.
  ASSERT_EQ(
      Run({"render", PulseTrainPath(), "--length", "1.5s", "--block", "256", "--in",
           "Signal In=square:7", "--set", "Mode=Pos Only", "--out", "Pulse Train Out=pulses.wav"})
          .status,
      0);
  const ToolRun second =
      Run({"render", SamplerPath(), "--length", "1.5s", "--block", "256", "--in",
           "Input=sweep:300:3000:0.5", "--in", "Record=1", "--in", "Gate=pulses.wav", "--at",
           "0.4s", "Record=0", "--out", "Output=rendered.wav"});
  ASSERT_EQ(second.status, 0) << second.err;
  // The pulses are compared first: if they already differ, a difference in the sampler's output is
  // only its consequence.
  ExpectSameSamples(ReadAudio("pulses-patched.wav"), ReadAudio("pulses.wav"));
  ExpectSameSamples(ReadAudio("patched.wav"), ReadAudio("rendered.wav"));
  // Two silent files would compare equal too, so some sound is required after the recording ends
  // at 0.4 s (frame 19200) and up to the end at 1.5 s (frame 72000).
  EXPECT_GT(Energy(ReadAudio("patched.wav").samples, 19200, 72000), 1.0);
}

// Rather than comparing with a second render, this test recomputes the pulse train's expected
// output from the recorded sampler output, so the length of the delay is checked to the frame.
TEST_F(OvhostTest, ACableThatClosesALoopCarriesTheBlockBefore) {
  // The sampler's monitored input crosses zero; its pulses gate the sampler.
  // The pulse train comes first in the file, so the loop opens there: its
  // input is the sampler's output one block (100 frames) late.
  WriteText("loop.json", R"({
    "length": 2000, "block": 100,
    "instances": {
      "pt": {"module": "pulse_train", "settings": {"Mode": "Pos|Neg"}},
      "s": {"module": "sampler", "inputs": {"Input": "sine:700:0.5", "Record": 1},
            "settings": {"Monitor": "On"}}
    },
    "cables": [{"from": "s.Output", "to": "pt.Signal In"},
               {"from": "pt.Pulse Train Out", "to": "s.Gate"}],
    "outputs": {"s.Output": "s.wav", "pt.Pulse Train Out": "pt.wav"}
  })");
  const ToolRun run = Run({"patch", "loop.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The printed order decides which cable is late: 'pt' runs before 's', so at that moment only
  // the sampler's previous block exists for it to read.
  EXPECT_EQ(LinesWith(run.out, "order 'pt', 's'").size(), 1u) << run.out;
  EXPECT_EQ(LinesWith(run.out, "cable from 's.Output', one block late").size(), 1u) << run.out;
  EXPECT_EQ(LinesWith(run.out, "cable from 'pt.   Pulse Train Out'").size(), 1u) << run.out;
  // What the pulse train made of its input, recomputed from the sampler's
  // output shifted by one block: a pulse of 1.0022 at every crossing,
  // negative on falling ones.
  const std::vector<float> sampler = ReadAudio("s.wav").samples;
  const std::vector<float> pulses = ReadAudio("pt.wav").samples;
  // Both sizes are asserted because the loop below indexes the two vectors by the same frame
  // count.
  ASSERT_EQ(sampler.size(), 2000u);
  ASSERT_EQ(pulses.size(), 2000u);
  // Starting from zero stands for silence before frame 0, which agrees with the zeros assumed for
  // the first block.
  float prev = 0.0f;
  size_t crossings = 0;
  for (size_t i = 0; i < pulses.size(); ++i) {
    // During the first block there is no earlier one, so the input is zero; from then on frame 100
    // sees sampler[0], frame 101 sees sampler[1], and so on.
    const float cur = i < 100 ? 0.0f : sampler[i - 100];
    float expected = 0.0f;
    // A crossing is either an arrival at exactly zero or a change of sign between neighbours.
    // Leaving zero does not count, so -0.2, 0, 0.3 gives one pulse, at the 0, and not two. The
    // sign comes from the sample before: -0.2 followed by 0.1 has a negative product and prev < 0,
    // giving +1.0022.
    if ((cur == 0.0f && prev != 0.0f) || prev * cur < 0.0f) {
      expected = prev < 0.0f ? 1.0022f : -1.0022f;
      ++crossings;
    }
    ASSERT_EQ(Bits(pulses[i]), Bits(expected)) << "frame " << i;
    prev = cur;
  }
  // Without this the loop would also pass on two silent files. The 700 Hz input alone crosses zero
  // about 55 times in the 1900 frames that reach the pulse train, so the bound leaves ample room.
  EXPECT_GT(crossings, 20u);
}

struct PatchErrorCase {
  // This becomes part of the test's name, so it may hold only letters, digits and underscores and
  // must be unique within the suite.
  const char* name;
  std::string patch;    // written as bad.json
  std::string message;  // part of the one line on standard error
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const PatchErrorCase& c, std::ostream* out) { *out << c.name; }

// OvhostTest is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second ::testing::Test base.
class PatchErrors : public OvhostTest, public ::testing::WithParamInterface<PatchErrorCase> {};

TEST_P(PatchErrors, NameThePlaceInTheFileAndWriteNothing) {
  const PatchErrorCase& c = GetParam();
  WriteText("bad.json", c.patch);
  // Written for every case, though only those that name tone.wav need it. Its rate of 44100 Hz is
  // what makes the case with a 48000 Hz patch fail.
  WriteAudio("tone.wav", std::vector<float>(4800, 0.25f), 44100);
  // The listing is taken after the setup, so that bad.json and tone.wav count as present and only
  // what the tool adds shows up as a difference.
  const std::vector<std::string> before = Files();
  const ToolRun run = Run({"patch", "bad.json"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  // Exactly one line may mention an error: the tool has to stop at the first fault without a trail
  // of follow-up messages.
  EXPECT_EQ(LinesWith(run.err, "error").size(), 1u) << run.err;
  EXPECT_EQ(Files(), before) << "a file was written";
}

// A small valid patch, broken one way per case.
std::string Patch(const std::string& instances, const std::string& rest = "") {
  return "{\n\"instances\": " + instances + (rest.empty() ? "" : ",\n" + rest) +
         ",\n\"outputs\": {\"s.Output\": \"out.wav\"}\n}\n";
}
// The pulse train is listed first, and the message for an unknown instance repeats that order:
// 'p', 's'.
const std::string kTwo = R"({"p": {"module": "pulse_train"}, "s": {"module": "sampler"}})";

// Most cases break one thing in an otherwise complete patch, so that no other fault can be
// reported first. Where a column is given, it usually points at the offending value; for the
// duplicate instance it points at the second "s", column 44 of the single line. The late change is
// resolved to frames before the comparison: "1s" becomes 48000, against a length of 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatchErrors,
    ::testing::Values(
        PatchErrorCase{"NotJson", "{\n  \"instances\": {,\n}",
                       "bad.json:2:17: expected a member name"},
        PatchErrorCase{"UnknownTopItem", Patch(kTwo, R"("cabels": [])"),
                       "bad.json:3:11: the patch.cabels: unknown item \"cabels\" (expected"},
        PatchErrorCase{"NoInstances", "{\"outputs\": {}}",
                       "bad.json:1:1: the patch: expected \"instances\""},
        PatchErrorCase{"UnknownModule", Patch(R"({"s": {"module": "sampelr"}})"),
                       "bad.json:2:31: instances.s.module: unknown module 'sampelr'"},
        PatchErrorCase{"UnknownInstanceItem",
                       Patch(R"({"s": {"module": "sampler", "setings": {}}})"),
                       "instances.s.setings: unknown item \"setings\" (expected \"module\", "
                       "\"inputs\", \"settings\")"},
        PatchErrorCase{"UnknownPin",
                       Patch(R"({"s": {"module": "sampler", "inputs": {"Gait": 1}}})"),
                       "instances.s.inputs.Gait: unknown pin 'Gait' (pins: 0 'Input'"},
        PatchErrorCase{"UnknownItem",
                       Patch(R"({"s": {"module": "sampler", "settings": {"Loop": "Sometimes"}}})"),
                       "instances.s.settings.Loop: no item 'Sometimes' for pin 'Loop' (items: 0 "
                       "'Off', 1 'On')"},
        PatchErrorCase{"SettingAnAudioInput",
                       Patch(R"({"s": {"module": "sampler", "settings": {"Gate": 1}}})"),
                       "instances.s.settings.Gate: pin 'Gate' is an audio input; give it a signal "
                       "in \"inputs\""},
        PatchErrorCase{"BadSignal",
                       Patch(R"({"s": {"module": "sampler", "inputs": {"Input": "sine:fast"}}})"),
                       "bad.json:2:62: instances.s.inputs.Input: bad frequency 'fast'"},
        PatchErrorCase{
            "MissingFile",
            Patch(R"({"s": {"module": "sampler", "inputs": {"Input": {"file": "gone.wav"}}}})"),
            "instances.s.inputs.Input.file: audio file 'gone.wav' does not exist"},
        PatchErrorCase{
            "FileAtAnotherRate",
            Patch(R"({"s": {"module": "sampler", "inputs": {"Input": {"file": "tone.wav"}}}})",
                  R"("rate": 48000)"),
            "instances.s.inputs.Input.file: the file is at 44100 Hz but the patch runs "
            "at 48000 Hz"},
        PatchErrorCase{
            "CableFromAnInput",
            Patch(kTwo, R"("cables": [{"from": "s.Gate", "to": "p.Signal In"}])"),
            "bad.json:3:21: cables[0].from: pin 'Gate' is an audio input; a cable starts "
            "at an audio output"},
        PatchErrorCase{
            "CableToAnOutput",
            Patch(kTwo, R"("cables": [{"from": "s.Output", "to": "p.Pulse Train Out"}])"),
            "cables[0].to: pin '   Pulse Train Out' is an audio output; a cable ends at "
            "an audio input"},
        PatchErrorCase{"CableToAnEnum",
                       Patch(kTwo, R"("cables": [{"from": "p.Pulse Train Out", "to": "s.Loop"}])"),
                       "cables[0].to: pin 'Loop' is an enum input; a cable carries audio, to an "
                       "audio input"},
        PatchErrorCase{"CableToAnUnknownInstance",
                       Patch(kTwo, R"("cables": [{"from": "q.Output", "to": "s.Gate"}])"),
                       "cables[0].from: unknown instance 'q' (instances: 'p', 's')"},
        PatchErrorCase{
            "CableAndSource",
            Patch(
                R"({"p": {"module": "pulse_train"}, "s": {"module": "sampler", "inputs": {"Gate": 1}}})",
                R"("cables": [{"from": "p.Pulse Train Out", "to": "s.Gate"}])"),
            "cables[0].to: pin 'Gate' is also fed in \"inputs\""},
        PatchErrorCase{
            "TwoCablesIntoOneInput",
            Patch(
                kTwo,
                R"("cables": [{"from": "p.Pulse Train Out", "to": "s.Gate"}, {"from": "s.Output", "to": "s.Gate"}])"),
            "cables[1].to: pin 'Gate' already has a cable"},
        PatchErrorCase{
            "ChangeOfACabledInput",
            Patch(
                kTwo,
                R"("cables": [{"from": "p.Pulse Train Out", "to": "s.Gate"}], "changes": [{"at": 10, "pin": "s.Gate", "value": 1}])"),
            "changes[0].pin: pin 'Gate' is fed by a cable"},
        PatchErrorCase{
            "ChangePastTheEnd",
            Patch(kTwo,
                  R"("length": 100, "changes": [{"at": "1s", "pin": "s.Loop", "value": "On"}])"),
            "changes[0].at: time 48000 is past the end of the patch (100 frames)"},
        PatchErrorCase{"ChangeWithoutAValue",
                       Patch(kTwo, R"("changes": [{"at": 5, "pin": "s.Loop"}])"),
                       "changes[0]: expected \"at\""},
        PatchErrorCase{"BadBlock", Patch(kTwo, R"("block": 0)"),
                       "bad.json:3:10: block: expected a block size in frames, at least 1"},
        PatchErrorCase{"LengthOfTheWrongKind", Patch(kTwo, R"("length": [3])"),
                       "length: expected a number or a string, found an array"},
        PatchErrorCase{"OutputFromAnInput",
                       "{\"instances\": " + kTwo + ", \"outputs\": {\"s.Gate\": \"g.wav\"}}",
                       "outputs.s.Gate: pin 'Gate' is an audio input; only audio outputs are "
                       "written to files"},
        PatchErrorCase{
            "OutputWithoutAFormat",
            "{\"instances\": " + kTwo + ", \"outputs\": {\"s.Output\": \"out.xyz\"}}",
            "outputs.s.Output: the file name's extension 'out.xyz' names no audio format"},
        PatchErrorCase{"OutputOverAnInput",
                       "{\"instances\": {\"s\": {\"module\": \"sampler\", \"inputs\": {\"Input\": "
                       "{\"file\": \"tone.wav\"}}}}, \"outputs\": {\"s.Output\": \"tone.wav\"}}",
                       "outputs.s.Output: output 'tone.wav' would overwrite the input 'tone.wav'"},
        PatchErrorCase{"PlotNotPng", Patch(kTwo, R"("plot": "plot.jpg")"),
                       "plot: plot 'plot.jpg' must be a .png file"},
        PatchErrorCase{
            "DuplicateInstance",
            "{\"instances\": {\"s\": {\"module\": \"sampler\"}, \"s\": {\"module\": \"sampler\"}}}",
            "bad.json:1:44: the member \"s\" is given twice"}),
    [](const ::testing::TestParamInfo<PatchErrorCase>& info) {
      // The returned name replaces the running index that GoogleTest would otherwise append, so a
      // single case can be chosen by name with a filter.
      return std::string(info.param.name);
    });

// Patches written to do harm, each run from a folder beside a victim file,
// with an output folder of its own: refused with its place in the file and
// exit status 2, in bounded time (a pipe is never waited on), and nothing
// anywhere in the tree changed.
struct HostileCase {
  const char* name;
  // Called with the test folder's path before the tool runs. It may be null, which leaves an empty
  // std::function that the test skips.
  std::function<void(const std::string& folder)> prepare;  // files the patch expects
  std::string instances, rest, outputs;                    // lines 2, 3 and 4 of bad.json
  std::string message;                                     // part of the one error line
  // The default serves the cases that run bad.json; a row that gives its own list replaces it
  // whole and must repeat --output-dir if it wants one.
  std::vector<std::string> arguments = {"patch", "bad.json", "--output-dir", "out"};
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

// Adds a snapshot of the whole test folder that can be compared before and after a run. It records
// contents and link targets as well as names, so a file overwritten in place is noticed too.
class HostilePatches : public OvhostTest, public ::testing::WithParamInterface<HostileCase> {
 protected:
  /** Every entry under the folder: a file's bytes, a link's target. */
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> tree;
    namespace fs = std::filesystem;
    // The iterator does not descend into linked folders by default, so a link to a folder stays
    // one entry and its files are not listed twice.
    for (const auto& entry : fs::recursive_directory_iterator(m_folder)) {
      const std::string name = entry.path().string().substr(m_folder.size());
      // Links have to be sorted out first, because is_regular_file and file_size follow a link and
      // would describe its target.
      if (entry.is_symlink()) {
        tree[name] = "-> " + fs::read_symlink(entry.path()).string();
      } else if (entry.is_regular_file() && entry.file_size() < (1u << 20)) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        tree[name] = bytes.str();
      } else {
        // Files of 1 MiB or more are recorded by size alone, which spares reading the sparse WAV
        // of over a gigabyte into memory. A pipe ends up as "special" and is never opened, since
        // opening one for reading waits for a writer.
        tree[name] = entry.is_directory()      ? "folder"
                     : entry.is_regular_file() ? "size " + std::to_string(entry.file_size())
                                               : "special";
      }
    }
    return tree;
  }
};

/** A mono WAV of floats whose header claims `frames` frames, made sparse:
 *  a hostile file need not be large on disk to claim much. */
void WriteSparseWav(const std::string& path, uint32_t frames) {
  // Four bytes per float sample. The product is held in 32 bits, so `frames` must stay below 2^30;
  // the 300 << 20 frames used here give 1258291200 bytes, which fits.
  const uint32_t data = frames * 4;
  // The four question marks hold the place of the RIFF size, which is known only once the header
  // is complete.
  std::string header = "RIFF????WAVEfmt ";
  // WAV numbers are little-endian, so the lowest byte goes first: 48000 is 0xBB80 and is written
  // as 80 BB 00 00.
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) header += char((v >> (8 * i)) & 0xff);
  };
  auto u16 = [&](uint16_t v) {
    header += char(v & 0xff);
    header += char(v >> 8);
  };
  // The fields that follow must keep this order and add up to these 16 bytes: format, channels,
  // sample rate, bytes per second, bytes per frame and bits per sample.
  u32(16);
  u16(3);  // IEEE float
  u16(1);
  u32(48000);
  u32(48000 * 4);
  u16(4);
  u16(32);
  header += "data";
  u32(data);
  // The RIFF size leaves out the first 8 bytes, the tag and the size itself. With the 44-byte
  // header this is 36 plus the data size.
  const uint32_t riff = static_cast<uint32_t>(header.size()) - 8 + data;
  for (int i = 0; i < 4; ++i) header[4 + i] = char((riff >> (8 * i)) & 0xff);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, header.data(), header.size()), static_cast<ssize_t>(header.size()));
  // Extending the file this way leaves a hole that reads as zeros and takes almost no disk space.
  // The header size is widened to off_t before the addition, so the sum is not limited to 32 bits.
  ASSERT_EQ(ftruncate(file, static_cast<off_t>(header.size()) + data), 0);
  close(file);
}

// The order of the setup matters: the folders and the victim come first because the prepare
// functions place links and files among them, then the patch, then the snapshot, and only then the
// run.
TEST_P(HostilePatches, AreRefusedWithTheirPlaceAndTouchNothing) {
  const HostileCase& c = GetParam();
  ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("victim").c_str(), 0755), 0);
  WriteAudio("victim/victim.wav", std::vector<float>(480, 0.5f), 48000);
  // An ASSERT that fails inside the function returns from that function only, so the test would
  // still go on to run the tool.
  if (c.prepare) c.prepare(m_folder);
  WriteText("bad.json", "{\n\"instances\": " + c.instances + ",\n\"length\": 480" + c.rest +
                            ",\n\"outputs\": {\"s.Output\": " + c.outputs + "}\n}\n");
  const std::map<std::string, std::string> before = Tree();
  const ToolRun run = Run(c.arguments);
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  EXPECT_EQ(LinesWith(run.err, "error").size(), 1u) << run.err;
  // The maps are compared inside EXPECT_TRUE so that a failure prints the short message; EXPECT_EQ
  // would print both trees, with the bytes of the audio files.
  EXPECT_TRUE(Tree() == before) << "a file changed or appeared";
}

// The instance has to be called "s", because the outputs line of each bad.json refers to s.Output.
const std::string kSampler = R"({"s": {"module": "sampler"}})";
std::string SamplerFedBy(const std::string& file) {
  // The name is put into the JSON without escaping, so it must not contain quotes or backslashes.
  return R"({"s": {"module": "sampler", "inputs": {"Input": {"file": ")" + file + R"("}}}})";
}
// The first instance is named "s" to satisfy the outputs line, and the others are m1, m2 and so
// on. A count of 65 therefore ends with m64, the one instance over the limit and the one that the
// expected message names.
std::string ManySamplers(int count) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) {
    text += (i ? ", " : "") + std::string("\"") + (i ? "m" + std::to_string(i) : "s") +
            "\": {\"module\": \"sampler\"}";
  }
  return text + "}";
}

// The cases cover the places where a patch can name a path (outputs, the plot, modules and input
// files) and then the sizes it can ask for. The existing-file and link cases matter most for the
// tree comparison, as there something is already in place that a careless write would alter.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostilePatches,
    ::testing::Values(
        HostileCase{"OutputUpAndOut", nullptr, kSampler, "", R"("../victim/victim.wav")",
                    "bad.json:4:25: outputs.s.Output: expected a file name without a folder"},
        HostileCase{"OutputAtAnAbsolutePath", nullptr, kSampler, "", "\"/tmp/victim.wav\"",
                    "bad.json:4:25: outputs.s.Output: expected a file name, "
                    "not an absolute path"},
        HostileCase{"OutputWithoutAnExtension", nullptr, kSampler, "", R"("victim")",
                    "outputs.s.Output: expected a file name with an extension"},
        HostileCase{"OutputHidden", nullptr, kSampler, "", R"(".bashrc.wav")",
                    "outputs.s.Output: expected a file name that does not start with '.'"},
        HostileCase{"PlotUpAndOut", nullptr, kSampler, R"(, "plot": "../victim/p.png")",
                    R"("o.wav")", "bad.json:3:24: plot: expected a file name without a folder"},
        HostileCase{"AnExistingOutput",
                    [](const std::string& folder) {
                      // The temporary stream is destroyed at the end of this statement, which
                      // closes the file, so its text is on record before the snapshot is taken.
                      std::ofstream(folder + "/out/o.wav") << "the user's own";
                    },
                    kSampler, "", R"("o.wav")",
                    "bad.json:4:25: outputs.s.Output: 'out/o.wav' exists; it is left as it is "
                    "(--force replaces it)"},
        HostileCase{"AnOutputLinkedOutOfTheFolder",
                    [](const std::string& folder) {
                      // A relative link target is resolved from the link's own folder, here out,
                      // hence the leading "..".
                      ASSERT_EQ(symlink("../victim/victim.wav", (folder + "/out/o.wav").c_str()),
                                0);
                    },
                    kSampler, "", R"("o.wav")", "'out/o.wav' exists; it is left as it is"},
        HostileCase{"ALibraryBesideThePatch", nullptr, R"({"s": {"module": "./evil.so"}})", "",
                    R"("o.wav")",
                    "bad.json:2:31: instances.s.module: expected a module's name (letters, digits, "
                    "'_' and '-'), found './evil.so': a patch names modules from the module "
                    "folders, never a library file"},
        HostileCase{"AnInputUpAndOut", nullptr, SamplerFedBy("../victim/victim.wav"), "",
                    R"("o.wav")",
                    "instances.s.inputs.Input.file: expected a file in the patch's folder or "
                    "below it, found '../victim/victim.wav'"},
        HostileCase{"AnInputAtAnAbsolutePath", nullptr, SamplerFedBy("/dev/zero"), "", R"("o.wav")",
                    "instances.s.inputs.Input.file: expected a file in the patch's folder, not an "
                    "absolute path"},
        HostileCase{"AnInputLinkedOutOfTheFolder",
                    [](const std::string& folder) {
                      // This link sits in the patch's folder itself, so its target needs no "..".
                      // The expected message objects to the link as such, wherever it leads.
                      ASSERT_EQ(symlink("victim/victim.wav", (folder + "/in.wav").c_str()), 0);
                    },
                    SamplerFedBy("in.wav"), "", R"("o.wav")",
                    "instances.s.inputs.Input.file: audio file 'in.wav' is a symbolic link"},
        HostileCase{"AnInputThroughALinkedFolder",
                    [](const std::string& folder) {
                      // Here the last part of the path is an ordinary file and only a folder on
                      // the way is a link, so a check of the final name alone would not catch it.
                      ASSERT_EQ(symlink("victim", (folder + "/sounds").c_str()), 0);
                    },
                    SamplerFedBy("sounds/victim.wav"), "", R"("o.wav")",
                    "audio file 'sounds/victim.wav' goes through 'sounds', which is not a folder"},
        HostileCase{"AnInputThatIsAPipe",
                    [](const std::string& folder) {
                      // Nothing ever writes to this pipe, so a tool that opened it with a plain
                      // blocking read would hang instead of failing.
                      ASSERT_EQ(mkfifo((folder + "/in.wav").c_str(), 0644), 0);
                    },
                    SamplerFedBy("in.wav"), "", R"("o.wav")",
                    "audio file 'in.wav' is not a regular file"},
        HostileCase{
            "AnInputClaimingAGigabyte",
            [](const std::string& folder) { WriteSparseWav(folder + "/huge.wav", 300u << 20); },
            SamplerFedBy("huge.wav"), "", R"("o.wav")",
            "instances.s.inputs.Input.file: audio file 'huge.wav' holds 314572800 "
            "frames, more than the patch may claim"},
        HostileCase{"AHugeBlock", nullptr, ManySamplers(5), R"(, "block": 16777216)", R"("o.wav")",
                    "bad.json:3:25: block: a block of 16777216 frames is more than the 65536 a "
                    "patch may take"},
        HostileCase{"TooManyInstances", nullptr, ManySamplers(65), "", R"("o.wav")",
                    "instances.m64: a patch holds at most 64 instances"},
        HostileCase{"AnEndlessPatchFile",
                    nullptr,
                    kSampler,
                    "",
                    R"("o.wav")",
                    "patch file '/dev/zero' is larger than 16 MiB; it is not read",
                    {"patch", "/dev/zero", "--output-dir", "out"}}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// A patch within its limits on a machine with less memory than it needs:
// said in words, with the patch file, and nothing written.
TEST_F(OvhostTest, MemoryRunningOutIsSaidWithThePatchFile) {
  // The tool is built as this test is: under the address sanitizer, which
  // reserves far more address space than the limit, there is nothing to see.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
  // 64 instances and blocks of 65536 frames are the largest values that a patch may ask for, as
  // the cases above show, so it is the memory limit and not a check of the patch that stops this
  // run.
  std::string instances;
  for (int i = 0; i < 64; ++i) {
    instances +=
        (i ? ", " : "") + std::string("\"s") + std::to_string(i) + "\": {\"module\": \"sampler\"}";
  }
  WriteText("big.json", R"({"length": 1000, "block": 65536, "instances": {)" + instances +
                            R"(}, "outputs": {"s0.Output": "o.wav"}})");
  const std::vector<std::string> before = Files();
  // 200 << 20 bytes are 200 MiB.
  const ToolRun run = RunWithMemoryLimit({"patch", "big.json"}, uint64_t{200} << 20);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(LinesWith(run.err, "big.json: out of memory while ").size(), 1u) << run.err;
  // The name of the C++ exception must not reach the user, which it would if the exception's own
  // text were passed on.
  EXPECT_EQ(run.err.find("bad_alloc"), std::string::npos) << run.err;
  EXPECT_EQ(Files(), before) << "a file was written";
}

// Killed while it renders, with its output open: nothing is left behind,
// not even a temporary.
TEST_F(OvhostTest, AKilledRenderLeavesNoFileBehind) {
  ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
  // This only probes whether the file system supports O_TMPFILE, which creates a file without a
  // name in the folder. Where it does not, the test is skipped, as its promise rests on such
  // files.
  const int unnamed = open(Path("out").c_str(), O_TMPFILE | O_WRONLY, 0644);
  if (unnamed < 0) GTEST_SKIP() << "the test folder's file system makes no unnamed files";
  // The probe was never given a name, so closing it removes it and the folder is empty again.
  close(unnamed);
  // 2000000000 frames are more than eleven hours of sound at 48000 Hz, so the render cannot finish
  // before it is killed.
  WriteText("long.json", R"({"length": 2000000000, "instances": {"s": {"module": "sampler",
      "inputs": {"Input": "sine:440", "Record": 1}}}, "outputs": {"s.Output": "o.wav"},
      "plot": "o.png"})");
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    // The argument list of a variadic function carries no types, so the closing null has to be
    // cast to a pointer.
    execl(OvhostPath().c_str(), "ovhost", "patch", Path("long.json").c_str(), "--output-dir",
          Path("out").c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves at once, without running the test program's exit
    // handlers or flushing its copied output buffers a second time.
    _exit(127);
  }
  // This must stand before the kill below: a failed fork returns -1, and kill(-1, SIGKILL) would
  // signal every process that the user may signal.
  ASSERT_GT(child, 0);
  // Until the tool has a file of the output folder open.
  const std::string fds = "/proc/" + std::to_string(child) + "/fd";
  // The closing slash keeps the prefix test from matching the folder itself or a neighbour whose
  // name merely begins with "out".
  const std::string out = Path("out") + "/";
  bool writing = false;
  // Up to 2000 tries with 10 ms between them wait about 20 seconds at most, and the loop ends as
  // soon as an open output is seen.
  for (int tries = 0; tries < 2000 && !writing; ++tries) {
    std::error_code error;
    // With the error_code overload a missing /proc entry gives an empty iteration and not an
    // exception, so a child that has already gone simply never counts as writing.
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
      std::error_code unreadable;
      // A descriptor may be closed between the listing and this call; the result is then an empty
      // string, which does not match. An unnamed file still shows a path inside its folder here,
      // which is what makes it visible.
      const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
      // rfind with position 0 can match only at the start, so this asks whether the target begins
      // with the output folder.
      writing = writing || target.rfind(out, 0) == 0;
    }
    if (!writing) usleep(10000);
  }
  // SIGKILL cannot be caught, so the tool gets no chance to tidy up and the outcome depends only
  // on how it opened its files.
  kill(child, SIGKILL);
  int status = 0;
  // Waiting also guarantees that the process has ended and its descriptors are closed before the
  // folder is examined.
  waitpid(child, &status, 0);
  // Asserted only after the kill and the wait, so a failure here does not leave a process
  // rendering in the background.
  ASSERT_TRUE(writing) << "the tool never opened its output";
  EXPECT_TRUE(std::filesystem::is_empty(Path("out"))) << "a file was left behind";
}

// The output folder starts with an ordinary file and a link in the way of the two outputs. The run
// without --force has to refuse, and the same command with it has to replace both entries.
TEST_F(OvhostTest, ForceReplacesWhatIsInTheOutputFolderAndNothingElse) {
  ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
  WriteAudio("victim.wav", std::vector<float>(480, 0.5f), 48000);
  // Read before either run, to have the samples that the link's target must still hold at the end.
  const AudioData victim = ReadAudio("victim.wav");
  WriteText("out/o.wav", "the user's own");
  ASSERT_EQ(symlink("../victim.wav", Path("out/link.wav").c_str()), 0);
  WriteText("p.json", R"({"length": 480, "instances": {"s": {"module": "sampler"},
      "p": {"module": "pulse_train", "inputs": {"Signal In": "sine:480"}}},
      "outputs": {"s.Output": "o.wav", "p.Pulse Train Out": "link.wav"}})");
  const ToolRun refused = Run({"patch", "p.json", "--output-dir", "out"});
  EXPECT_EQ(refused.status, 2);
  const ToolRun forced = Run({"patch", "p.json", "--output-dir", "out", "--force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(ReadAudio("out/o.wav").samples.size(), 480u);
  // The link itself is replaced by the new file; what it pointed at is not
  // written through it.
  struct stat link;
  // lstat describes the link itself; stat would follow it and report a regular file even if the
  // link were still there.
  ASSERT_EQ(lstat(Path("out/link.wav").c_str(), &link), 0);
  EXPECT_TRUE(S_ISREG(link.st_mode));
  // A file full of zeros would pass the type check, so some energy shows that the pulses really
  // arrived in the new file.
  EXPECT_GT(Energy(ReadAudio("out/link.wav").samples, 0, 480), 0.0);
  EXPECT_EQ(ReadAudio("victim.wav").samples, victim.samples);
  // The full list is compared, so a temporary file left beside the patch would fail the test too.
  EXPECT_EQ(Files(), (std::vector<std::string>{"out", "p.json", "victim.wav"}));
}

}  // namespace
}  // namespace ovtest
