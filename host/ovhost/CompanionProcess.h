// Starting and talking to a companion: the ovhost-companion of a library's
// kind, found beside this ovhost (the build tree of that kind's preset, or
// the install's lib/ovhost/KIND/), run directly (linux-i686) or under wine
// (windows-i686), with its standard input and output as the pipe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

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
  /** Kills the companion when it is still running. */
  ~CompanionProcess();
  CompanionProcess(const CompanionProcess&) = delete;
  CompanionProcess& operator=(const CompanionProcess&) = delete;

  void Send(MessageTag tag, const PayloadWriter& payload = PayloadWriter());
  /** The next message, waiting at most `timeout_ms` (-1: as long as it
   *  takes). Throws CompanionEnded when the companion ends (a Crashed
   *  message is its end, told by itself) or sends nothing in time, ProtocolError for a malformed
   * message, and UsageError with the companion's text for an Error message. */
  Message Receive(int timeout_ms = -1);
  /** The next message, which must be of `tag`. */
  Message Expect(MessageTag tag, int timeout_ms = -1);

  /** Kills the companion and waits for it. */
  void Kill();
  /** Waits for the companion's end; how it ended: "", "exit status 3",
   *  "signal 11, Segmentation fault". `crashed` tells a signal. */
  std::string Wait(bool* crashed = nullptr);

  /** What the companion is, for messages: "the linux-i686 companion". */
  std::string Name() const;

 private:
  /** Reads and checks the companion's first message; throws UsageError. */
  void ReadHello(const std::string& companion);

  LibraryKind m_kind;
  pid_t m_pid = -1;
  int m_to_companion = -1;
  int m_from_companion = -1;
  FrameDecoder m_decoder;
  std::string m_end;       // how it ended, once waited for
  bool m_crashed = false;  // it ended on a signal
};

/** Raised when the companion stopped answering: it ended, or took too long. */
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
