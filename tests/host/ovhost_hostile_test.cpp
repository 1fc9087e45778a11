// Libraries that attack their host, run through ovhost as a user or a CI
// would: each must fail with what it did and in which call, with a non-zero
// status, within a bounded time, and leave no process of its run behind.
// The table runs on this build's libraries, or on another target's when
// OV_HOSTILE_KIND names it (scripts/test-hostile-libraries.sh): then
// OV_HOSTILE_DIR holds that target's hostile libraries and OV_HOSTILE_SAMPLER
// its sampler, whose copies the refused files are made from.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "ovhost_runner.h"

namespace ovtest {
namespace {

struct Target {
  std::string kind;     // "linux-x86_64", "linux-i686", "windows-i686", "wasm32"...
  std::string folder;   // of the hostile libraries
  std::string suffix;   // ".so", ".dll" or ".wasm"
  std::string sampler;  // the target's sampler library
};

Target ThisTarget() {
  const char* kind = std::getenv("OV_HOSTILE_KIND");
  if (kind == nullptr || *kind == '\0') {
    return {"linux-x86_64", OV_HOSTILE_LIBRARY_DIR, ".so", SamplerPath()};
  }
  const std::string name = kind;
  const char* folder = std::getenv("OV_HOSTILE_DIR");
  const char* sampler = std::getenv("OV_HOSTILE_SAMPLER");
  const std::string suffix = name == "windows-i686" ? ".dll" : name == "wasm32" ? ".wasm" : ".so";
  return {name, folder != nullptr ? folder : "", suffix, sampler != nullptr ? sampler : ""};
}

/** The processes still running that carry `mark` in their environment. */
std::vector<std::string> StillRunning(const std::string& mark) {
  std::vector<std::string> found;
  DIR* processes = opendir("/proc");
  while (dirent* entry = readdir(processes)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ("/proc/" + pid + "/environ", std::ios::binary);
    std::ostringstream text;
    text << environ.rdbuf();
    if (text.str().find(mark) == std::string::npos) continue;
    std::ifstream command("/proc/" + pid + "/cmdline", std::ios::binary);
    std::ostringstream line;
    line << command.rdbuf();
    found.push_back(pid + " " + line.str().substr(0, 80));
  }
  closedir(processes);
  return found;
}

/** Waits up to `seconds` for every process carrying `mark` to end; those left. */
std::vector<std::string> LeftAfter(const std::string& mark, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<std::string> left = StillRunning(mark);
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = StillRunning(mark);
  }
  return left;
}

struct HostileCase {
  const char* name;       // the test's name
  const char* library;    // a hostile library's fault, or "truncated" / "foreign"
  std::vector<std::string> command;  // LIB stands for the library
  int status;             // the status expected
  std::vector<const char*> said;     // what the output must say, every one
};

std::ostream& operator<<(std::ostream& out, const HostileCase& test) { return out << test.name; }

// Small limits, so the table runs in seconds: each call may last a second.
const std::vector<HostileCase> kCases = {
    {"ExitInMainInfo", "ExitInMain", {"info", "LIB"}, 2,
     {"the module ended the", "companion in main without a report"}},
    {"ExitInMainValidateJson", "ExitInMain", {"validate", "--json", "LIB"}, 2,
     {"in main without a report"}},
    {"SegfaultInMain", "SegfaultInMain", {"info", "LIB"}, 2, {"the module crashed in main ("}},
    {"SpinInMain", "SpinInMain", {"info", "LIB", "--time-limit", "1"}, 2,
     {"the module spent more than 1 s in main (--time-limit)"}},
    {"SpinInConstructor", "SpinInConstructor", {"validate", "LIB", "--time-limit", "1"}, 2,
     {"the module spent more than 1 s while loading (its constructors)"}},
    {"SegfaultInProcessValidate", "SegfaultInProcess", {"validate", "LIB", "--seed", "1"}, 1,
     {"FAIL  NaN, infinite, denormal and silent inputs do not crash: the module crashed in "
      "Process (",
      " passed, "}},
    {"SegfaultInProcessRender", "SegfaultInProcess", {"render", "LIB", "--out", "Out=out.wav"}, 2,
     {"the module crashed in Process (", "no output written"}},
    {"WildStoreInProcessRender", "WildStoreInProcess", {"render", "LIB", "--out", "Out=out.wav"}, 2,
     {"the module crashed in Process (", "no output written"}},
    {"SpinInProcessValidate", "SpinInProcess", {"validate", "LIB", "--time-limit", "1", "--seed", "1"},
     1, {"FAIL  open/close cycles: the module spent more than 1 s in Process (--time-limit)"}},
    {"SpinInProcessRender", "SpinInProcess",
     {"render", "LIB", "--time-limit", "1", "--out", "Out=out.wav"}, 2,
     {"the module spent more than 1 s in Process (--time-limit); no output written"}},
    {"GarbageRecord", "GarbageRecord", {"info", "LIB"}, 2,
     {"returned a record without the module magic word"}},
    {"ZeroedRecord", "ZeroedRecord", {"render", "LIB"}, 2,
     {"returned a record without the module magic word"}},
    // Under qemu-user the emulator itself runs out first and hangs: the call
    // limit ends it there, so it is small here too.
    {"HugeAllocation", "HugeAllocation",
     {"validate", "LIB", "--memory-limit", "1024", "--time-limit", "2", "--seed", "1"}, 1,
     {"FAIL  open/close cycles: the module "}},
    {"SlowOnDenormals", "SlowOnDenormals", {"validate", "LIB", "--seed", "1"}, 1,
     {"FAIL  denormal input costs at most 4x: denormal inputs took ", "11 passed, 1 failed"}},
    {"Truncated", "truncated", {"info", "LIB"}, 2, {"is refused: it is cut short: its "}},
    {"Foreign", "foreign", {"validate", "LIB"}, 2, {"it is ", "FOREIGN; ovhost runs libraries for"}},
};

class HostileLibrary : public OvhostTest, public ::testing::WithParamInterface<HostileCase> {
 protected:
  /** The library of the case: a hostile one, or a copy of the sampler made
   *  into a file no companion may map. */
  std::string Library(const Target& target, const std::string& which) const {
    if (which != "truncated" && which != "foreign") {
      return target.folder + "/ov_hostile_" + which + target.suffix;
    }
    std::ifstream in(target.sampler, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 4096) return target.sampler;  // missing: the test says so below
    if (which == "truncated") {
      bytes.resize(bytes.size() / 3);
    } else if (bytes[0] == 0x7f) {
      bytes[18] = 40;  // e_machine: ARM
      bytes[19] = 0;
    } else if (bytes[0] == 0) {
      bytes[4] = 0x0d;  // WebAssembly's version: 0x1000d, a component's, not a core module's
      bytes[6] = 0x01;
    } else {
      const uint32_t pe = static_cast<unsigned char>(bytes[0x3c]) |
                          (static_cast<unsigned char>(bytes[0x3d]) << 8);
      bytes[pe + 4] = static_cast<char>(0xc4);  // Machine: ARM Thumb-2
      bytes[pe + 5] = 0x01;
    }
    const std::string path = Path(which + target.suffix);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

TEST_P(HostileLibrary, FailsWithWhatItDidInBoundedTimeAndLeavesNothingRunning) {
  const HostileCase& test = GetParam();
  const Target target = ThisTarget();
#if defined(__SANITIZE_ADDRESS__)
  if (std::string(test.library) == "HugeAllocation") {
    GTEST_SKIP() << "no memory limit under AddressSanitizer, whose shadow memory it would count";
  }
#endif
  const std::string library = Library(target, test.library);
  ASSERT_EQ(access(library.c_str(), R_OK), 0) << library << " is missing";
  std::vector<std::string> arguments;
  for (const std::string& word : test.command) arguments.push_back(word == "LIB" ? library : word);
  const std::vector<std::string> files_before = Files();
  const std::string mark = "OV_HOSTILE_RUN=" + std::to_string(getpid()) + "-" + test.name;
  const ToolRun run = RunWithin(arguments, 120, {mark});
  SCOPED_TRACE(target.kind + ": ovhost " + testing::PrintToString(arguments) + "\n" + run.out +
               run.err);
  EXPECT_FALSE(run.timed_out) << "ovhost still ran after " << run.seconds << " s";
  EXPECT_EQ(run.status, test.status);
  for (std::string said : test.said) {
    // What a foreign header of the target's kind is said to be.
    const size_t foreign = said.find("FOREIGN");
    if (foreign != std::string::npos) {
      said.replace(foreign, 7, target.suffix == ".wasm" ? " WebAssembly of binary version 65549" : " ARM");
    }
    EXPECT_NE((run.out + run.err).find(said), std::string::npos) << "nothing says: " << said;
  }
  // A wine server started for the run ends a few seconds after its last
  // client; everything of a Linux companion's group ends with it.
  const std::vector<std::string> left = LeftAfter(mark, 15);
  EXPECT_TRUE(left.empty()) << "still running: " << testing::PrintToString(left);
  EXPECT_EQ(Files(), files_before) << "a file was left: nothing may be written";
}

INSTANTIATE_TEST_SUITE_P(EveryAttack, HostileLibrary, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.name);
                         });

struct SignalCase {
  const char* name;
  int signal_number;
  std::vector<std::string> command;  // LIB: the module spinning in Process; PATCH: a patch of it
};

std::ostream& operator<<(std::ostream& out, const SignalCase& test) { return out << test.name; }

const std::vector<SignalCase> kSignalCases = {
    {"RenderCtrlC", SIGINT, {"render", "LIB", "--out", "Out=out.wav"}},
    {"RenderTerminated", SIGTERM, {"render", "LIB", "--out", "Out=out.wav"}},
    {"ValidateHungUp", SIGHUP, {"validate", "LIB"}},
    {"PatchCtrlC", SIGINT, {"patch", "PATCH", "--modules", "DIR"}},
    {"ValidateKilled", SIGKILL, {"validate", "LIB"}},
    {"PatchKilled", SIGKILL, {"patch", "PATCH", "--modules", "DIR"}},
};

class HostileSignal : public OvhostTest, public ::testing::WithParamInterface<SignalCase> {};

// ovhost is told to stop (or killed) while the module spins in Process, far
// inside the time limit: it ends within a second, and its companion with it.
TEST_P(HostileSignal, EndsOvhostAndItsCompanionsWhileTheModuleSpins) {
  const SignalCase& test = GetParam();
  const Target target = ThisTarget();
  const bool patch = test.command[0] == "patch";
  if (patch && target.suffix == ".dll") GTEST_SKIP() << "a patch names modules of .so or .wasm files only";
  const std::string library = target.folder + "/ov_hostile_SpinInProcess" + target.suffix;
  WriteText("spin.json",
            R"({"instances": {"spin": {"module": "ov_hostile_SpinInProcess"}},)"
            R"( "outputs": {"spin.Out": "out.wav"}})");
  std::vector<std::string> arguments;
  for (const std::string& word : test.command) {
    arguments.push_back(word == "LIB" ? library
                        : word == "PATCH" ? Path("spin.json")
                        : word == "DIR"   ? target.folder
                                          : word);
  }
  const std::string mark = "OV_HOSTILE_RUN=" + std::to_string(getpid()) + "-" + test.name;
  const pid_t ovhost = fork();
  if (ovhost == 0) {
    if (chdir(m_folder.c_str()) != 0) _exit(127);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    putenv(strdup(mark.c_str()));
    std::vector<std::string> words = {OvhostPath()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    words.insert(words.end(), {"--time-limit", "60"});
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ASSERT_GT(ovhost, 0);
  // Until the module is in Process: a companion is running, and a moment more.
  const auto started = std::chrono::steady_clock::now();
  while (StillRunning(mark).size() < 2 && waitpid(ovhost, nullptr, WNOHANG) == 0 &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::seconds(target.suffix == ".dll" ? 3 : 1));
  ASSERT_GE(StillRunning(mark).size(), 2u) << "no companion started";
  kill(ovhost, test.signal_number);
  const auto sent = std::chrono::steady_clock::now();
  int status = 0;
  while (waitpid(ovhost, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - sent > std::chrono::seconds(10)) {
      kill(ovhost, SIGKILL);
      waitpid(ovhost, &status, 0);
      FAIL() << "ovhost still ran 10 s after the signal";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_LT(seconds, 1.0) << "ovhost took that long to stop";
  if (test.signal_number == SIGKILL) {
    EXPECT_TRUE(WIFSIGNALED(status));
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "status " << status;
  }
  const std::vector<std::string> left = LeftAfter(mark, 15);
  EXPECT_TRUE(left.empty()) << "still running: " << testing::PrintToString(left);
  const std::vector<std::string> files = Files();
  if (test.signal_number == SIGKILL) {
    // A killed process cannot take its temporary files away; no output may
    // stand under its name, though.
    EXPECT_EQ(std::count(files.begin(), files.end(), "out.wav"), 0) << "an output was written";
  } else {
    EXPECT_EQ(files, std::vector<std::string>{"spin.json"}) << "nothing may be written";
  }
}

INSTANTIATE_TEST_SUITE_P(EverySignal, HostileSignal, ::testing::ValuesIn(kSignalCases),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ovtest
