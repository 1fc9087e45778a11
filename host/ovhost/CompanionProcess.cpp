#include "CompanionProcess.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <initializer_list>

#include "CompanionLimits.h"
#include "Interruption.h"
#include "UsageError.h"

namespace ovtool {

namespace {

/** How long a companion may take to say Hello: a first run of wine in a new
 *  prefix sets the prefix up first. */
constexpr int kHelloTimeoutMs = 120000;

// The test for a regular file matters because a folder can pass the X_OK test as well.
bool IsExecutable(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

// Does not ask for the execute bit, which an .exe handed to wine does not need.
bool IsFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string OwnFolder() {
  char path[PATH_MAX];
  // readlink adds no terminating zero, so one byte is held back for it.
  const ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
  if (size <= 0) return ".";
  path[size] = '\0';
  std::string own(path);
  const size_t slash = own.rfind('/');
  return slash == std::string::npos ? "." : own.substr(0, slash);
}

/** `name` on the PATH, "" when it is on none of its folders. */
std::string OnPath(const std::string& name) {
  const char* path = getenv("PATH");
  if (path == nullptr) return "";
  std::string folders(path);
  size_t start = 0;
  // The `<=` lets an empty last entry count, which like any empty entry means the current folder.
  // With "/usr/bin:" the first pass tries /usr/bin, the second starts at 9, the string's size, and
  // tries ".".
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end == start ? "." : folders.substr(start, end - start);
    const std::string candidate = folder + "/" + name;
    if (IsExecutable(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

std::string CompanionFileName(LibraryKind kind) {
  if (kind == LibraryKind::kWasm32) return "ovhost-companion.mjs";
  return kind == LibraryKind::kWindowsI686 ? "ovhost-companion.exe" : "ovhost-companion";
}

/** The node that runs the wasm32 companion: OVHOST_NODE when it names one,
 *  else node (or Debian's older name, nodejs) on the PATH; "" when none. */
std::string NodeProgram() {
  const char* chosen = getenv("OVHOST_NODE");
  if (chosen != nullptr && *chosen != '\0') return chosen;
  const std::string node = OnPath("node");
  return node.empty() ? OnPath("nodejs") : node;
}

/** The most a wasm32 module's memory can hold (4 GiB). The companion holds
 *  that memory to the limit itself, at each growth (ovhost-companion.mjs),
 *  so node's own data keeps the limit, and room for the module's memory
 *  comes on top: a growth past the limit, however large, is then seen and
 *  reported, where a refusal of the system would only end the module. */
constexpr long long kWasm32MemoryMegabytes = 4096;

// Setting the descriptor to -1 makes a second call harmless; Wait and the destructor both close
// the sending end, and its number may belong to another file by then.
void CloseQuietly(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

using Clock = std::chrono::steady_clock;

long long MillisecondsUntil(Clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
}

/** The companion's memory limit is on its data (heap and private writable
 *  maps), not on its address space: wine reserves most of a 32-bit one at
 *  start, unused. A sanitizer's shadow is such data too, so builds with one
 *  leave the limit out. */
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

bool MemoryLimitApplies() { return !kSanitized && Limits().memory_megabytes > 0; }

/** A file for the page the companion shows its calls on, mapped here too. */
ovhost::CallBoard* NewCallBoard(std::string* path) {
  const char* folder = getenv("TMPDIR");
  std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                     "/ovhost-calls-XXXXXX";
  const int file = mkstemp(name.data());
  if (file < 0) return nullptr;
  void* page = MAP_FAILED;
  if (ftruncate(file, sizeof(ovhost::CallBoard)) == 0) {
    page = mmap(nullptr, sizeof(ovhost::CallBoard), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  }
  close(file);
  if (page == MAP_FAILED) {
    unlink(name.c_str());
    return nullptr;
  }
  *path = name;
  return static_cast<ovhost::CallBoard*>(page);
}

}  // namespace

std::vector<std::string> CompanionCandidates(LibraryKind kind) {
  const std::string own = OwnFolder();
  const std::string name = CompanionFileName(kind);
  std::vector<std::string> candidates;
  // beside ovhost in a build tree: build/PRESET/bin/
  if (kind == OwnKind()) candidates.push_back(own + "/" + name);
  // installed: PREFIX/bin/ovhost and PREFIX/lib/ovhost/KIND/
  candidates.push_back(own + "/../lib/ovhost/" + KindName(kind) + "/" + name);
  // another preset's build tree: build/PRESET/bin/ovhost and build/KIND/bin/
  if (kind != OwnKind()) candidates.push_back(own + "/../../" + KindName(kind) + "/bin/" + name);
  return candidates;
}

// Wine by default maps drive Z: to the root folder, so an absolute path needs only the prefix and
// turned slashes: /tmp/a.dll becomes Z:\tmp\a.dll. A relative path is first joined to the current
// folder.
std::string WinePath(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) != nullptr) absolute = std::string(here) + "/" + path;
  }
  std::string windows = "Z:";
  for (const char c : absolute) windows += (c == '/' ? '\\' : c);
  return windows;
}

CompanionProcess::CompanionProcess(LibraryKind kind, const std::vector<std::string>& arguments)
    : m_kind(kind) {
  std::string companion;
  std::string looked;
  for (const std::string& candidate : CompanionCandidates(kind)) {
    looked += (looked.empty() ? "" : " and ") + candidate;
    if (IsFile(candidate)) {
      companion = candidate;
      break;
    }
  }
  if (companion.empty()) {
    throw UsageError(std::string("no ") + KindName(kind) + " companion to run the library in (" +
                     "looked for " + looked + "; build the " + KindName(kind) +
                     " preset, or install it beside this ovhost)");
  }
  std::vector<std::string> command;
  if (kind == LibraryKind::kWindowsI686) {
    const std::string wine = OnPath("wine");
    if (wine.empty()) {
      throw UsageError(
          "a windows-i686 library runs in its companion under wine, and there is no 'wine' "
          "on the PATH (install wine and its 32-bit part: apt-get install wine wine32:i386)");
    }
    command = {wine, companion};
  } else if (kind == LibraryKind::kLinuxAarch64 && OwnKind() != kind) {
    // Another processor's program runs under qemu-user, with the loader and
    // libraries of that processor's cross tree unless QEMU_LD_PREFIX names one.
    // The tree's C and C++ runtimes come before those of a machine with the
    // arm64 architecture added (in /usr/lib/aarch64-linux-gnu, named by the
    // machine's library cache), which are another build than the loader's.
    const std::string qemu = OnPath("qemu-aarch64");
    if (qemu.empty()) {
      throw UsageError(
          "a linux-aarch64 library runs in its companion under qemu-user, and there is no "
          "'qemu-aarch64' on the PATH (install it and the AArch64 C and C++ runtimes: apt-get "
          "install qemu-user libc6-arm64-cross libstdc++6-arm64-cross)");
    }
    command = {qemu};
    if (getenv("QEMU_LD_PREFIX") == nullptr) {
      command.insert(command.end(), {"-L", "/usr/aarch64-linux-gnu", "-E",
                                     "LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib"});
    }
    command.push_back(companion);
  } else if (kind == LibraryKind::kWasm32) {
    const std::string node = NodeProgram();
    if (node.empty()) {
      throw UsageError(
          "a wasm32 library runs in its companion under node, and there is no 'node' on the "
          "PATH (install it: apt-get install nodejs; or name one in OVHOST_NODE)");
    }
    command = {node, companion};
  } else {
    command = {companion};
  }
  command.push_back(std::to_string(kCompanionProtocolVersion));
  command.insert(command.end(), arguments.begin(), arguments.end());

  m_board = NewCallBoard(&m_board_path);
  const std::string board_name =
      m_board == nullptr ? ""
                         : (kind == LibraryKind::kWindowsI686 ? WinePath(m_board_path) : m_board_path);
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0) {
    ReleaseBoard();
    throw UsageError("cannot create a pipe for the companion");
  }
  if (pipe(from_child) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    ReleaseBoard();
    throw UsageError("cannot create a pipe for the companion");
  }
  // A companion that ends early must not end ovhost with SIGPIPE; its end
  // is reported instead.
  signal(SIGPIPE, SIG_IGN);
  CatchInterruptions();
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  const long long megabytes =
      Limits().memory_megabytes + (kind == LibraryKind::kWasm32 ? kWasm32MemoryMegabytes : 0);
  const rlim_t memory = static_cast<rlim_t>(megabytes) << 20;
  const std::string memory_limit = std::to_string(Limits().memory_megabytes);
  const bool limit_memory = MemoryLimitApplies();
  const pid_t parent = getpid();
  std::fflush(stdout);
  std::fflush(stderr);
  m_pid = fork();
  if (m_pid < 0) {
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
    ReleaseBoard();
    throw UsageError("cannot start the companion");
  }
  if (m_pid == 0) {
    // A group of its own: ovhost ends it with all it started, and a Ctrl-C
    // at the terminal is ovhost's to handle. The kernel ends it when ovhost
    // dies, whatever ovhost dies of.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(signal_number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (limit_memory) {
      const rlimit limit{memory, memory};
      setrlimit(RLIMIT_DATA, &limit);
    }
    if (!board_name.empty()) setenv("OVHOST_CALL_BOARD", board_name.c_str(), 1);
    if (kind == LibraryKind::kWasm32) {
      setenv("OVHOST_MEMORY_LIMIT", limit_memory ? memory_limit.c_str() : "0", 1);
    }
    if (kSanitized) {
      // A sanitized companion (of a sanitized build of ovhost) lets a fault
      // or an abort in the module end it by its signal, as any companion
      // does, instead of reporting it and exiting.
      const char* own = getenv("ASAN_OPTIONS");
      const std::string options = std::string(own != nullptr ? own : "") +
                                  ":handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigfpe=0";
      setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
    if (kind == LibraryKind::kWindowsI686) {
      // Quiet, and without the prompts to install wine's .NET and HTML
      // engines a new prefix would otherwise show; a user's own settings win.
      setenv("WINEDEBUG", "-all", 0);
      setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 0);
    }
    execv(argv[0], argv.data());
    std::fprintf(stderr, "ovhost: cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(127);
  }
  setpgid(m_pid, m_pid);  // also here, so no signal finds it before the child has
  KillOnInterruption(m_pid);
  close(to_child[0]);
  close(from_child[1]);
  m_to_companion = to_child[1];
  m_from_companion = from_child[0];
  fcntl(m_to_companion, F_SETFD, FD_CLOEXEC);
  fcntl(m_from_companion, F_SETFD, FD_CLOEXEC);

  try {
    ReadHello(companion);
  } catch (...) {
    // No destructor runs for an object whose constructor throws.
    Kill();
    CloseQuietly(&m_to_companion);
    CloseQuietly(&m_from_companion);
    ReleaseBoard();
    throw;
  }
  m_greeted = true;
  // The companion has mapped the page: its file can go.
  if (!m_board_path.empty()) unlink(m_board_path.c_str());
  m_board_path.clear();
}

void CompanionProcess::ReleaseBoard() {
  if (!m_board_path.empty()) unlink(m_board_path.c_str());
  m_board_path.clear();
  if (m_board != nullptr) munmap(m_board, sizeof(ovhost::CallBoard));
  m_board = nullptr;
}

// Reads version and kind in the order the companion writes them and accepts only an exact match of
// both. The first try covers a companion that never gets as far as a message, the second one that
// says the wrong thing.
void CompanionProcess::ReadHello(const std::string& companion) {
  Message hello;
  try {
    hello = Receive(kHelloTimeoutMs);
  } catch (const CompanionEnded& ended) {
    throw UsageError(Name() + " (" + companion + ") did not start: " + ended.what());
  } catch (const ProtocolError& error) {
    throw UsageError(Name() + " (" + companion +
                     ") is not one ovhost can talk to: " + error.what());
  }
  try {
    if (hello.tag != MessageTag::kHello) {
      throw ProtocolError("it began with " + TagName(static_cast<uint32_t>(hello.tag)) +
                          ", not Hello");
    }
    PayloadReader in = hello.Reader();
    const uint32_t version = in.U32();
    const std::string own_kind = in.Text(64);
    in.Finish();
    if (version != kCompanionProtocolVersion) {
      throw ProtocolError("it speaks protocol " + std::to_string(version) + ", this ovhost " +
                          std::to_string(kCompanionProtocolVersion));
    }
    if (own_kind != KindName(m_kind)) {
      // The kind is quoted only when it consists of lower-case letters, digits, '_' and '-'; other
      // text stays out of the error message.
      const bool plain =
          own_kind.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-") == std::string::npos;
      throw ProtocolError(plain ? "it is a " + own_kind + " companion"
                                : std::string("it names no kind ovhost knows"));
    }
  } catch (const ProtocolError& error) {
    throw UsageError(Name() + " (" + companion +
                     ") is not one ovhost can talk to: " + error.what());
  }
}

CompanionProcess::~CompanionProcess() {
  if (m_pid > 0) Kill();
  CloseQuietly(&m_to_companion);
  CloseQuietly(&m_from_companion);
  ReleaseBoard();
}

std::string CompanionProcess::Name() const {
  return std::string("the ") + KindName(m_kind) + " companion";
}

std::string CompanionProcess::Place() const {
  if (m_board == nullptr) return "in a call ovhost cannot see";
  return ovhost::CallPlace(m_board->call.load(), m_board->dispatch_code.load());
}

std::string CompanionProcess::Ending(const std::string& how, bool signalled) const {
  const std::string status = how.empty() ? "exit status 0" : how;
  // Before its Hello, or in the middle of a message, it is the companion
  // that failed, whatever the module did.
  if (!m_greeted || !m_decoder.Empty()) {
    return Name() + " ended" + (m_decoder.Empty() ? "" : " inside a message") + " (" + status + ")";
  }
  if (signalled) return "the module crashed " + Place() + " (" + status + ")";
  return "the module ended " + Name() + " " + Place() + " without a report (" + status + ")";
}

void CompanionProcess::Send(MessageTag tag, const PayloadWriter& payload) {
  const std::vector<unsigned char> bytes = Frame(tag, payload);
  CallWatch watch(m_board);
  const Clock::time_point deadline =
      Clock::now() + std::chrono::seconds(Limits().call_seconds + 30);
  size_t written = 0;
  while (written < bytes.size()) {
    // A companion that has stopped reading (a module spinning in a call)
    // fills the pipe; the wait for room is bounded like every other.
    Watch(watch);
    if (MillisecondsUntil(deadline) <= 0) {
      Kill();
      throw CompanionEnded(Name() + " took nothing in for " +
                               std::to_string(Limits().call_seconds + 30) + " s",
                           true);
    }
    pollfd room{m_to_companion, POLLOUT, 0};
    if (poll(&room, 1, 100) <= 0) continue;
    const ssize_t n = write(m_to_companion, bytes.data() + written, bytes.size() - written);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // It ended; what it said last (an Error) says why, else its end does.
      Receive(1000);
      throw CompanionEnded(Name() + " stopped reading", false);
    }
    written += static_cast<size_t>(n);
  }
}

void CompanionProcess::Watch(CallWatch& watch) {
  if (InterruptionRequested()) {
    Kill();
    throw UsageError("interrupted; no output written");
  }
  if (m_board == nullptr) return;
  const uint32_t changes = m_board->changes.load(std::memory_order_acquire);
  if (changes != watch.changes) {
    watch.changes = changes;
    watch.changed = Clock::now();
  } else if (m_board->call.load() != 0 &&
             MillisecondsUntil(watch.changed) <= -1000ll * Limits().call_seconds) {
    const std::string place = Place();
    Kill();
    throw CompanionEnded("the module spent more than " + std::to_string(Limits().call_seconds) +
                             " s " + place + " (--time-limit)",
                         true);
  }
}

Message CompanionProcess::Receive(int timeout_ms) {
  const int waited_ms = timeout_ms >= 0 ? timeout_ms : Limits().call_seconds * 1000 + 30000;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waited_ms);
  CallWatch watch(m_board);
  Message message;
  while (!m_decoder.Next(&message)) {
    Watch(watch);
    const long long left = MillisecondsUntil(deadline);
    if (left <= 0) {
      Kill();
      throw CompanionEnded(Name() + " sent nothing within " + std::to_string(waited_ms / 1000) +
                               " s",
                           true);
    }
    pollfd waiting{m_from_companion, POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (ready <= 0) continue;  // a signal, or a tick to look at the board again
    unsigned char buffer[65536];
    const ssize_t n = read(m_from_companion, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string how = Wait();
      if (InterruptionRequested()) throw UsageError("interrupted; no output written");
      throw CompanionEnded(Ending(how, m_signalled), false);
    }
    m_decoder.Append(buffer, static_cast<size_t>(n));
  }
  if (message.tag == MessageTag::kCrashed) {
    PayloadReader in = message.Reader();
    const std::string how = in.Text(256);
    in.Finish();
    const std::string place = Place();
    Kill();
    m_end = how;
    m_signalled = true;
    throw CompanionEnded("the module crashed " + place + " (" + how + ")", false);
  }
  if (message.tag == MessageTag::kOutOfMemory) {
    PayloadReader in = message.Reader();
    const uint64_t asked = in.U64();
    in.Finish();
    const std::string place = Place();
    Kill();
    m_end = "out of memory";
    throw CompanionEnded("the module ran out of memory " + place + ": " +
                             "a request for " + std::to_string(asked) + " bytes was refused under the limit of " +
                             std::to_string(Limits().memory_megabytes) + " MiB (--memory-limit)",
                         false);
  }
  if (message.tag == MessageTag::kError) {
    PayloadReader in = message.Reader();
    const std::string text = in.Text();
    in.Finish();
    throw UsageError(text);
  }
  return message;
}

Message CompanionProcess::Expect(MessageTag tag, int timeout_ms) {
  Message message = Receive(timeout_ms);
  if (message.tag != tag) {
    throw ProtocolError(Name() + " sent " + TagName(static_cast<uint32_t>(message.tag)) +
                        " where " + TagName(static_cast<uint32_t>(tag)) + " belongs");
  }
  return message;
}

void CompanionProcess::Kill() {
  if (m_pid <= 0) return;
  kill(-m_pid, SIGKILL);
  kill(m_pid, SIGKILL);
  Wait();
}

std::string CompanionProcess::Wait() {
  if (m_pid > 0) {
    CloseQuietly(&m_to_companion);  // a companion waiting for ovhost ends
    int status = 0;
    // A companion that has said all it had to ends at once; one that does
    // not (a module's teardown spinning) is killed after a few seconds.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    pid_t ended;
    while ((ended = waitpid(m_pid, &status, WNOHANG)) == 0 || (ended < 0 && errno == EINTR)) {
      if (ended == 0 && MillisecondsUntil(deadline) <= 0) {
        kill(-m_pid, SIGKILL);
        kill(m_pid, SIGKILL);
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      if (ended == 0) usleep(2000);
    }
    // What else it started in its group goes with it.
    kill(-m_pid, SIGKILL);
    ForgetOnInterruption(m_pid);
    m_pid = -1;
    if (WIFSIGNALED(status)) {
      m_signalled = true;
      const int signal_number = WTERMSIG(status);
      m_end = "signal " + std::to_string(signal_number) + ", " + strsignal(signal_number);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      m_end = "exit status " + std::to_string(WEXITSTATUS(status));
    }
  }
  return m_end;
}

}  // namespace ovtool
