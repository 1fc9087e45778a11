// Starting and talking to a companion: the ovhost-companion of a library's
// kind, found beside this ovhost (the build tree of that kind's preset, or
// the install's lib/ovhost/KIND/), run directly (Linux), under wine
// (windows-i686), under qemu-user (linux-aarch64) or under node (wasm32:
// ovhost-companion.mjs, with OVHOST_MEMORY_LIMIT), with its standard input
// and output as the pipe. Each runs
// in a process group of its own, under the memory limit, and dies with
// ovhost; every wait for it has a time limit, and the page it shows its
// calls on (CallBoard.h) tells how long the module has been in one and where
// it was when the companion ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "CallBoard.h"
#include "CompanionProtocol.h"
#include "LibraryKind.h"

namespace ovtool {

class CompanionProcess {
 public:
  /** Starts the companion of `kind` on `arguments` (after the protocol
   *  version) and reads its Hello. Throws UsageError when there is no
   *  companion of that kind, when wine is needed and missing, or when the
   *  companion does not answer as one of this version. */
  CompanionProcess(LibraryKind kind, const std::vector<std::string>& arguments);
  /** Kills the companion and its group when it is still running. */
  ~CompanionProcess();
  CompanionProcess(const CompanionProcess&) = delete;
  CompanionProcess& operator=(const CompanionProcess&) = delete;

  void Send(MessageTag tag, const PayloadWriter& payload = PayloadWriter());
  /** The next message, waiting at most `timeout_ms` (-1: the call limit and
   *  half a minute more) and never longer than the call limit once the module
   *  is in one call. Throws CompanionEnded when the companion ends (a Crashed
   *  or OutOfMemory message is its end, told by itself) or takes too long,
   *  ProtocolError for a malformed message, UsageError with the companion's
   *  text for an Error message, and UsageError "interrupted" on Ctrl-C. */
  Message Receive(int timeout_ms = -1);
  /** The next message, which must be of `tag`. */
  Message Expect(MessageTag tag, int timeout_ms = -1);

  /** Kills the companion's group and waits for it. */
  void Kill();
  /** Waits a moment for the companion's end, then kills it; how it ended:
   *  "", "exit status 3", "signal 11, Segmentation fault". */
  std::string Wait();

  /** What the companion is, for messages: "the linux-i686 companion". */
  std::string Name() const;
  /** Where the module is now, for messages: "in Process" (CallPlace). */
  std::string Place() const;

 private:
  /** What a wait has seen of the board: its last change, and when. */
  struct CallWatch {
    explicit CallWatch(const ovhost::CallBoard* board)
        : changes(board != nullptr ? board->changes.load() : 0),
          changed(std::chrono::steady_clock::now()) {}
    uint32_t changes;
    std::chrono::steady_clock::time_point changed;
  };
  /** Throws, with the companion killed, on an interruption or a call into
   *  the module that has lasted longer than the limit. */
  void Watch(CallWatch& watch);
  /** Reads and checks the companion's first message; throws UsageError. */
  void ReadHello(const std::string& companion);
  /** A failure that says how the companion ended and where the module was. */
  std::string Ending(const std::string& how, bool signalled) const;
  void ReleaseBoard();

  LibraryKind m_kind;
  pid_t m_pid = -1;  // also its process group
  int m_to_companion = -1;
  int m_from_companion = -1;
  FrameDecoder m_decoder;
  std::string m_end;        // how it ended, once waited for
  bool m_signalled = false;  // it ended on a signal
  bool m_greeted = false;    // its Hello has come
  ovhost::CallBoard* m_board = nullptr;  // the page it shows its calls on
  std::string m_board_path;              // the page's file until the companion has it
};

/** Raised when the companion stopped answering: it ended, or took too long.
 *  The text says what happened and in which call. */
class CompanionEnded : public std::runtime_error {
 public:
  CompanionEnded(const std::string& what, bool timed_out)
      : std::runtime_error(what), timed_out(timed_out) {}
  bool timed_out;
};

/** Where ovhost looks for the companion of `kind`, in order. */
std::vector<std::string> CompanionCandidates(LibraryKind kind);

/** A Windows program's view of a path: "Z:\\home\\me\\lib.dll" for the
 *  wine drive that maps the whole file system. */
std::string WinePath(const std::string& path);

}  // namespace ovtool
