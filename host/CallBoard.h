/** @file
 * Which call into a module this process is in, shown to a watcher outside
 * it: a few words of memory that a second process maps too (one small file
 * both map). ovhost's companions show their calls there, so ovhost can tell
 * in which call a module spun, crashed or ran out of memory, and can time
 * each call without the companion's help. Two stores per call; nothing when
 * no board is shown on.
 */
#pragma once

#include <atomic>
#include <cstdint>

namespace ovhost {

/** The calls a host makes into a module library. */
enum class ModuleCall : uint32_t {
  kNone = 0,     ///< the host's own code
  kLoading = 1,  ///< the loader, with the library's constructors
  kMain = 2,     ///< the library's `main`
  kDispatch = 3, ///< the dispatcher; the code is in CallBoard::dispatch_code
  kProcess = 4,  ///< the process entry
};

/** The shared words. Plain lock-free atomics, so the two processes need no
 *  lock: the watcher only ever reads. */
struct CallBoard {
  std::atomic<uint32_t> call;           ///< a ModuleCall
  std::atomic<uint32_t> dispatch_code;  ///< the DispatchCode of a kDispatch call
  std::atomic<uint32_t> changes;        ///< counts every entry and return
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the board is shared memory");

/** From here on every call through HostedModule (and every CallScope) is
 *  shown on `board`; null shows nothing. */
void ShowCallsOn(CallBoard* board);

/** For a board the watcher cannot share with this process's memory (a
 *  companion under node, whose memory is its WebAssembly instance's): after
 *  every change `mirror` writes the board's words where the watcher reads
 *  them (the file both name). Null: no mirror. */
void MirrorCallsWith(void (*mirror)(const CallBoard& board));

/** Marks a call on the board shown, for as long as it lives. */
class CallScope {
 public:
  explicit CallScope(ModuleCall call, int dispatch_code = 0);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  uint32_t m_previous_call;
  uint32_t m_previous_code;
};

/** Where a call is, for messages: "in Process", "in main", "in Open",
 *  "while loading (its constructors)", "in dispatch code 77". */
const char* CallPlace(uint32_t call, uint32_t dispatch_code);

}  // namespace ovhost
