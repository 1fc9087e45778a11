/*
 * Starts a companion program as a child process, under wine for a Windows library, and carries
 * framed messages over two pipes joined to its standard input and output. The constructor finds
 * the program, forks and insists on a matching Hello, so a finished object is ready for Send and
 * Receive. Incoming bytes collect in a decoder until a whole message is there. However the
 * companion ends, Wait collects the process once and keeps the reason, which later error texts and
 * callers read.
 */
#include "CompanionProcess.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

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
  return kind == LibraryKind::kWindowsI686 ? "ovhost-companion.exe" : "ovhost-companion";
}

// Setting the descriptor to -1 makes a second call harmless; Wait and the destructor both close
// the sending end, and its number may belong to another file by then.
void CloseQuietly(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

std::vector<std::string> CompanionCandidates(LibraryKind kind) {
  const std::string own = OwnFolder();
  const std::string name = CompanionFileName(kind);
  return {
      // installed: PREFIX/bin/ovhost and PREFIX/lib/ovhost/KIND/
      own + "/../lib/ovhost/" + KindName(kind) + "/" + name,
      // build tree: build/PRESET/bin/ovhost and build/KIND/bin/
      own + "/../../" + KindName(kind) + "/bin/" + name,
  };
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
  } else {
    command = {companion};
  }
  // The protocol version goes first, ahead of the caller's words. A check thus gives the companion
  // seven arguments, counting its own name: version, "check", library, check name, seed and runs
  // follow it.
  command.push_back(std::to_string(kCompanionProtocolVersion));
  command.insert(command.end(), arguments.begin(), arguments.end());

  int to_child[2], from_child[2];
  if (pipe(to_child) != 0) throw UsageError("cannot create a pipe for the companion");
  if (pipe(from_child) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    throw UsageError("cannot create a pipe for the companion");
  }
  // A companion that ends early must not end ovhost with SIGPIPE; its end
  // is reported instead.
  signal(SIGPIPE, SIG_IGN);
  // These pointers lead into the strings of `command`, which must stay unchanged until execv has
  // run. The list ends with a null pointer, as execv requires.
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  m_pid = fork();
  if (m_pid < 0) {
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
    throw UsageError("cannot start the companion");
  }
  if (m_pid == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    // The child must not keep the writing end of its own input pipe, or it would never see that
    // input end.
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
    // An interruption at the terminal is ovhost's to handle (no output
    // written); the companion ends when ovhost does.
    signal(SIGINT, SIG_IGN);
    if (kind == LibraryKind::kWindowsI686) {
      // Quiet, and without the prompts to install wine's .NET and HTML
      // engines a new prefix would otherwise show; a user's own settings win.
      setenv("WINEDEBUG", "-all", 0);
      setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 0);
    }
    execv(argv[0], argv.data());
    // Reached only when execv failed. _exit leaves out the exit handlers and buffers copied from
    // ovhost, and the parent then reports that the companion did not start, with "exit status
    // 127".
    std::fprintf(stderr, "ovhost: cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(127);
  }
  // With the child's writing end still open here, reading would never report that the companion
  // has ended.
  close(to_child[0]);
  close(from_child[1]);
  m_to_companion = to_child[1];
  m_from_companion = from_child[0];
  // A companion started later must not inherit these ends, as its copy of the sending end would
  // keep this companion's input open after ovhost closes it.
  fcntl(m_to_companion, F_SETFD, FD_CLOEXEC);
  fcntl(m_from_companion, F_SETFD, FD_CLOEXEC);

  try {
    ReadHello(companion);
  } catch (...) {
    // No destructor runs for an object whose constructor throws.
    Kill();
    CloseQuietly(&m_to_companion);
    CloseQuietly(&m_from_companion);
    throw;
  }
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
}

std::string CompanionProcess::Name() const {
  return std::string("the ") + KindName(m_kind) + " companion";
}

void CompanionProcess::Send(MessageTag tag, const PayloadWriter& payload) {
  const std::vector<unsigned char> bytes = Frame(tag, payload);
  size_t written = 0;
  // One write may take only part of the frame, so the loop goes on from the first byte not yet
  // taken.
  while (written < bytes.size()) {
    const ssize_t n = write(m_to_companion, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // It ended; what it said last (an Error) says why, else its end does.
      Receive(1000);
      throw CompanionEnded(Name() + " stopped reading", false);
    }
    written += static_cast<size_t>(n);
  }
}

// A negative timeout waits without limit. Otherwise the deadline is set once on entry, so
// interruptions and messages arriving in pieces do not extend it. One read can bring several
// messages, so the decoder is asked before the pipe. Crashed and Error messages never reach the
// caller as messages; they are thrown.
Message CompanionProcess::Receive(int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  Message message;
  while (!m_decoder.Next(&message)) {
    int wait = -1;
    if (timeout_ms >= 0) {
      wait = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      // Fractions of a millisecond are cut off, so 0.6 ms left counts as expired.
      if (wait <= 0) throw CompanionEnded(Name() + " sent nothing in time", true);
    }
    pollfd waiting{m_from_companion, POLLIN, 0};
    const int ready = poll(&waiting, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    unsigned char buffer[65536];
    const ssize_t n = read(m_from_companion, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The pipe has ended, and every complete message has been handed out by now. Bytes left in the
    // decoder mean the companion stopped halfway through one.
    if (n <= 0) {
      const std::string how = Wait();
      throw CompanionEnded(Name() + " ended" + (m_decoder.Empty() ? "" : " inside a message") +
                               (how.empty() ? "" : " (" + how + ")"),
                           false);
    }
    m_decoder.Append(buffer, static_cast<size_t>(n));
  }
  if (message.tag == MessageTag::kCrashed) {
    PayloadReader in = message.Reader();
    const std::string how = in.Text(256);
    in.Finish();
    // Kill has to come before the two assignments: it records its own SIGKILL as the end, which
    // the companion's account then replaces.
    Kill();
    m_end = how;
    m_crashed = true;
    throw CompanionEnded(Name() + " ended (the module crashed: " + how + ")", false);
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
  // After Wait the process id is -1, and kill with -1 would signal every process the user may
  // signal.
  if (m_pid <= 0) return;
  kill(m_pid, SIGKILL);
  Wait();
}

// Blocks until the process ends, and on later calls returns the same stored answer. SIGSEGV gives
// "signal 11, Segmentation fault" and counts as a crash; exit status 2 gives "exit status 2" and
// does not; status 0 leaves the text empty. The signal sent by Kill counts as a crash too, so the
// flag says little after a Kill.
std::string CompanionProcess::Wait(bool* crashed) {
  if (m_pid > 0) {
    CloseQuietly(&m_to_companion);  // a companion waiting for ovhost ends
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    if (WIFSIGNALED(status)) {
      m_crashed = true;
      const int signal_number = WTERMSIG(status);
      m_end = "signal " + std::to_string(signal_number) + ", " + strsignal(signal_number);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      m_end = "exit status " + std::to_string(WEXITSTATUS(status));
    }
  }
  if (crashed != nullptr) *crashed = m_crashed;
  return m_end;
}

}  // namespace ovtool
