// What a user who gets something wrong sees: one line naming the fault, exit
// status 2, and no output file left behind, partial or not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovhost_runner.h"

namespace ovtest {
namespace {

// One wrong command line and what it must say. The name also becomes part of the test's name, so
// it has to be unique and made of letters and digits.
struct ErrorCase {
  const char* name;
  std::vector<std::string> arguments;  // "@P" and "@S" stand for the two libraries
  std::string message;                 // part of the one line on standard error
};

// GoogleTest finds this by its name and parameter type when it prints a parameter; otherwise a
// failure would show the struct's raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

// Replaces the placeholders when a test runs, so the table needs no paths. Only an argument that
// is exactly a placeholder changes. "@N" gives the library that exports no main. The list is taken
// by value, which leaves the table's own row as it was.
std::vector<std::string> Expand(std::vector<std::string> arguments) {
  for (std::string& argument : arguments) {
    if (argument == "@P") argument = PulseTrainPath();
    if (argument == "@S") argument = SamplerPath();
    if (argument == "@N") argument = LibraryWithoutMainPath();
  }
  return arguments;
}

class UsageErrors : public OvhostTest, public ::testing::WithParamInterface<ErrorCase> {
 protected:
  void SetUp() override {
    // GoogleTest calls only the overriding SetUp, so the base's preparation happens only through
    // this call, and it comes before the first file is written.
    OvhostTest::SetUp();
    std::vector<float> tone(4800, 0.25f);
    WriteAudio("in44.wav", tone, 44100);
    WriteAudio("in48.wav", tone, 48000);
    // 9600 values over two channels are 4800 frames, as long as the mono files.
    WriteAudio("stereo.wav", std::vector<float>(9600, 0.5f), 48000, 2);
    WriteText("notaudio.wav", "this is text, not audio\n");
    // The first line is a good event and the fault is on the second, so the expected message also
    // proves that the line number is counted.
    WriteText("bad_events.txt", "100 Mode=1\nlater Mode=2\n");
    // Headers of libraries ovhost cannot run: an ELF of another processor,
    // and a PE for 64-bit Windows (PE header at 0x40, machine 0x8664).
    std::string elf(64, '\0');
    // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
    // and the E of ELF is one.
    elf.replace(0, 7,
                "\x7f"
                "ELF\x02\x01\x01");
    elf[18] = '\xf3';  // RISC-V
    WriteText("riscv.so", elf);
    std::string pe(128, '\0');
    pe.replace(0, 2, "MZ");
    pe[0x3c] = 0x40;
    // The explicit length 6 keeps the two zero bytes, at which a plain C string would end. The
    // machine 0x8664 is stored low byte first, as 64 86.
    pe.replace(0x40, 6, std::string("PE\0\0\x64\x86", 6));
    WriteText("x64.dll", pe);
  }
};

TEST_P(UsageErrors, OneLineExitTwoAndNoOutputLeft) {
  const ErrorCase& c = GetParam();
  // Taken after SetUp has written its files, so the comparison at the end sees only what the run
  // itself added or removed.
  const std::vector<std::string> before = Files();
  const ToolRun run = Run(Expand(c.arguments));
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  // The first newline must also be the last character. With no output at all, both sides would
  // wrap to the same largest value and agree; the check for the message above is what catches
  // that.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "not one line: " << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_EQ(Files(), before);
}

// Each row is a complete command with one fault, so that no other complaint can come first. In
// ChangePastTheEnd a render of 100 samples has positions 0 to 99, which makes a change at 100 the
// first one too late. OutputOverInput spells the same file as "./in48.wav", so comparing the two
// names as text would miss it. MismatchedRates expects the render to run at the 44100 Hz of the
// first file and the second to be blamed.
INSTANTIATE_TEST_SUITE_P(
    Render, UsageErrors,
    ::testing::Values(
        ErrorCase{"MissingLibrary",
                  {"render", "nowhere.so", "--out", "2=o.wav"},
                  "module library 'nowhere.so' does not exist"},
        ErrorCase{"UnloadableLibrary", {"info", "notaudio.wav"}, "cannot load module library"},
        ErrorCase{"NoMain", {"validate", "@N"}, "exports no function 'main'"},
        ErrorCase{"LibraryForAnotherProcessor", {"info", "riscv.so"}, "it is ELF 64-bit RISC-V"},
        ErrorCase{"LibraryFor64BitWindows",
                  {"render", "x64.dll", "--out", "0=o.wav"},
                  "cannot load module library 'x64.dll': it is PE x86-64"},
        ErrorCase{"UnknownPin",
                  {"render", "@P", "--in", "Signal=noise", "--out", "2=o.wav"},
                  "unknown pin 'Signal'"},
        ErrorCase{"PinIndexBeyond", {"render", "@P", "--set", "7=1"}, "no pin with index 7"},
        ErrorCase{"BadValue",
                  {"render", "@S", "--set", "Max Sample ms=lots", "--out", "Output=o.wav"},
                  "bad value 'lots' for pin 'Max Sample ms'"},
        ErrorCase{"NoSuchEnumItem",
                  {"render", "@P", "--set", "Mode=Neg Only", "--out", "2=o.wav"},
                  "no item 'Neg Only' for pin 'Mode'"},
        ErrorCase{"EnumIndexBeyondTheItems",
                  {"render", "@P", "--set", "Mode=3"},
                  "no item '3' for pin 'Mode'"},
        ErrorCase{"NeitherFileNorSignal",
                  {"render", "@P", "--in", "0=missing.wav", "--out", "2=o.wav"},
                  "input 'missing.wav' for pin 'Signal In' is neither an existing file"},
        ErrorCase{"BadSignalParameter",
                  {"render", "@P", "--in", "0=sine:fast", "--out", "2=o.wav"},
                  "bad frequency 'fast' in signal 'sine:fast'"},
        ErrorCase{"UnreadableAudio",
                  {"render", "@P", "--in", "0=notaudio.wav", "--out", "2=o.wav"},
                  "cannot read audio file 'notaudio.wav'"},
        ErrorCase{"MismatchedRates",
                  {"render", "@S", "--in", "Input=in44.wav", "--in", "Record=in48.wav", "--out",
                   "Output=o.wav"},
                  "audio file 'in48.wav' is at 48000 Hz but the render runs at 44100 Hz"},
        ErrorCase{"NoSuchChannel",
                  {"render", "@P", "--in", "0=stereo.wav:3", "--out", "2=o.wav"},
                  "has 2 channel(s); there is no channel 3"},
        ErrorCase{"OutputOverInput",
                  {"render", "@P", "--in", "0=in48.wav", "--out", "2=./in48.wav"},
                  "output './in48.wav' would overwrite the input 'in48.wav'"},
        ErrorCase{"UnwritableOutput",
                  {"render", "@P", "--out", "2=no/such/folder/o.wav"},
                  "cannot write output 'no/such/folder/o.wav'"},
        ErrorCase{"UnknownExtension",
                  {"render", "@P", "--out", "2=o.mp9"},
                  "cannot tell the audio format of output 'o.mp9'"},
        ErrorCase{"OutputOnAnInput",
                  {"render", "@P", "--out", "Signal In=o.wav"},
                  "pin 'Signal In' is not an audio output"},
        ErrorCase{"SetOnAnAudioPin",
                  {"render", "@P", "--set", "Signal In=1"},
                  "is an audio input; give it a signal with --in"},
        ErrorCase{"BadEventsLine",
                  {"render", "@P", "--events", "bad_events.txt", "--out", "2=o.wav"},
                  "bad_events.txt:2: bad time 'later'"},
        ErrorCase{"ChangePastTheEnd",
                  {"render", "@P", "--length", "100", "--at", "100", "Mode=1", "--out", "2=o.wav"},
                  "is past the end of the render"},
        ErrorCase{"BadBlockSize", {"render", "@P", "--block", "0"}, "bad block size '0'"},
        ErrorCase{"BadRate", {"render", "@P", "--rate", "-5"}, "bad sample rate '-5'"},
        ErrorCase{"UnknownOption", {"render", "@P", "--colour"}, "unknown option '--colour'"},
        ErrorCase{"BadSeed", {"validate", "@P", "--seed", "x"}, "bad seed 'x'"},
        ErrorCase{"UnknownCommand", {"play", "@P"}, "unknown command 'play'"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST_F(OvhostTest, AFailedRenderKeepsTheInputAndLeavesNoPartialFile) {
  std::vector<float> tone(4800, 0.25f);
  WriteAudio("in.wav", tone, 48000);
  // The first event is valid and only the second names an item that does not exist, so the fault
  // is not in the first thing read from the file.
  WriteText("late.txt", "10 Mode=Pos Only\n20 Mode=Nowhere\n");
  const ToolRun run = Run({"render", PulseTrainPath(), "--in", "0=in.wav", "--events", "late.txt",
                           "--out", "2=pulses.wav", "--plot", "pulses.png"});
  EXPECT_EQ(run.status, 2);
  // Neither the audio output nor the plot may exist, not even as an empty or temporary file.
  EXPECT_EQ(Files(), (std::vector<std::string>{"in.wav", "late.txt"}));
  // The name still being listed does not show that the input was left alone, so its samples are
  // read back as well.
  EXPECT_EQ(ReadAudio("in.wav").samples, tone);
}

TEST_F(OvhostTest, EveryCommandHasHelpAndTheToolAVersion) {
  for (const char* command : {"info", "render", "validate"}) {
    SCOPED_TRACE(command);
    const ToolRun run = Run({command, "--help"});
    EXPECT_EQ(run.status, 0);
    // Help goes to standard output with status 0, unlike the usage errors, and has to begin with
    // the command's own usage line.
    EXPECT_EQ(run.out.rfind(std::string("usage: ovhost ") + command, 0), 0u) << run.out;
  }
  const ToolRun version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  // The macro has to be a string literal, since it is joined to its neighbours at compile time.
  EXPECT_EQ(version.out, "ovhost " OV_PROJECT_VERSION "\n");  // the release's one version
  // Calling the tool with no command counts as a usage error, not as a request for help.
  EXPECT_EQ(Run({}).status, 2);
}

}  // namespace
}  // namespace ovtest
