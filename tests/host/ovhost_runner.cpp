/*
 * Runs the ovhost tool as a child process inside a temporary folder made for each test, and gives
 * back its exit status, output and running time. SetUp makes the folder, the Write methods put
 * inputs there, a run reads and writes relative names in it, and ReadAudio and Files look at the
 * results before TearDown deletes it. Run and RunWithMemoryLimit both end in RunWithin, which
 * sends the tool's output to two hidden files and reads them once the child has ended.
 */
#include "ovhost_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ovtest {

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Empties the folder first because rmdir only removes empty ones. A symbolic link is unlinked, not
// followed.
void RemoveTree(const std::string& path) {
  DIR* folder = opendir(path.c_str());
  if (folder != nullptr) {
    while (dirent* entry = readdir(folder)) {
      const std::string name = entry->d_name;
      // Following these two entries would recurse into the folder itself and its parent.
      if (name == "." || name == "..") continue;
      const std::string child = path + "/" + name;
      if (entry->d_type == DT_DIR) {
        RemoveTree(child);
      } else {
        unlink(child.c_str());
      }
    }
    closedir(folder);
  }
  rmdir(path.c_str());
}

}  // namespace

// The child changes folder before it starts the tool, so these build-time paths need to be
// absolute.
std::string OvhostPath() { return OV_OVHOST_TOOL; }
std::string PulseTrainPath() { return OV_PULSE_TRAIN_LIBRARY_PATH; }
std::string SamplerPath() { return OV_SAMPLER_LIBRARY_PATH; }
std::string BrokenModulePath() { return OV_BROKEN_MODULE_LIBRARY; }
std::string LibraryWithoutMainPath() { return OV_LIBRARY_WITHOUT_MAIN; }

void OvhostTest::SetUp() {
  // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/ovhost_test_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  m_folder = pattern;
}

void OvhostTest::TearDown() { RemoveTree(m_folder); }

ToolRun OvhostTest::Run(const std::vector<std::string>& arguments) const {
  return RunWithin(arguments, 0);
}

ToolRun OvhostTest::RunWithMemoryLimit(const std::vector<std::string>& arguments,
                                       uint64_t bytes) const {
  return RunWithin(arguments, 0, {}, bytes);
}

// Zero seconds means no time limit and zero bytes no memory limit. A status of 127 can mean the
// child failed before the tool started; -1 means a signal ended it.
ToolRun OvhostTest::RunWithin(const std::vector<std::string>& arguments, int seconds,
                              const std::vector<std::string>& environment, uint64_t bytes) const {
  const std::string out_path = m_folder + "/.stdout";
  const std::string err_path = m_folder + "/.stderr";
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(m_folder.c_str()) != 0) _exit(127);
    if (bytes != 0) {
      // Set in the child only, and kept across execv, so the limit binds the tool and not the test
      // program.
      const rlimit limit{bytes, bytes};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // putenv keeps the pointer it is given, so each setting needs a copy of its own.
    for (const std::string& setting : environment) putenv(strdup(setting.c_str()));
    std::vector<std::string> words = {OvhostPath()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into `words`, which therefore must not grow after this loop starts.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and stream buffers copied from
    // the test program.
    _exit(127);
  }
  ToolRun run;
  int status = 0;
  if (seconds <= 0) {
    waitpid(child, &status, 0);
  } else {
    const auto deadline = start + std::chrono::seconds(seconds);
    // Polls every 10 ms. After a kill the second waitpid collects the child, so `status` is filled
    // in and no zombie remains.
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        run.timed_out = true;
        break;
      }
      usleep(10000);
    }
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadWhole(out_path);
  run.err = ReadWhole(err_path);
  // Removed so that Files lists only what the test and the tool left behind.
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return run;
}

std::vector<std::string> OvhostTest::Files() const {
  std::vector<std::string> names;
  DIR* folder = opendir(m_folder.c_str());
  while (dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(folder);
  // readdir gives no particular order, so sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

void OvhostTest::WriteAudio(const std::string& name, const std::vector<float>& samples,
                            int sample_rate, int channels) const {
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(Path(name).c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // libsndfile counts frames here, not samples: 2000 interleaved samples in two channels are 1000
  // frames.
  sf_writef_float(file, samples.data(),
                  static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels)));
  sf_close(file);
}

AudioData OvhostTest::ReadAudio(const std::string& name) const {
  AudioData data;
  SF_INFO info{};
  SNDFILE* file = sf_open(Path(name).c_str(), SFM_READ, &info);
  // ASSERT cannot be used in a function that returns a value, so a failed open is recorded and
  // empty data returned.
  EXPECT_NE(file, nullptr) << name << ": " << sf_strerror(nullptr);
  if (file == nullptr) return data;
  data.sample_rate = info.samplerate;
  data.channels = info.channels;
  data.format = info.format;
  data.samples.resize(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(file, data.samples.data(), info.frames);
  sf_close(file);
  return data;
}

void OvhostTest::WriteText(const std::string& name, const std::string& text) const {
  // The temporary stream closes at the end of the statement, so the text is on file before a later
  // run reads it.
  std::ofstream(Path(name)) << text;
}

uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Matching is by exact, case-sensitive substring, and a line is listed once however often it holds
// `part`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    if (line.find(part) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

}  // namespace ovtest
