/*
 * Keeps a shared board up to date with the call the process is in, and turns the board's words
 * into text for messages. A CallScope saves the words it finds, writes its own, and puts the saved
 * ones back when it ends, so nested scopes unwind like a stack. Each change raises a counter and
 * then runs the mirror, if one is set. With no board set, scopes do nothing.
 */
#include "CallBoard.h"

#include "OvProtocol.h"

namespace ovhost {

namespace {

CallBoard* g_board = nullptr;  // the board shown on, or null
void (*g_mirror)(const CallBoard&) = nullptr;

}  // namespace

// The board is not owned: it must stay mapped until another one, or null, is set here.
void ShowCallsOn(CallBoard* board) { g_board = board; }

void MirrorCallsWith(void (*mirror)(const CallBoard& board)) { g_mirror = mirror; }

CallScope::CallScope(ModuleCall call, int dispatch_code) : m_previous_call(0), m_previous_code(0) {
  if (g_board == nullptr) return;
  m_previous_call = g_board->call.load(std::memory_order_relaxed);
  m_previous_code = g_board->dispatch_code.load(std::memory_order_relaxed);
  g_board->dispatch_code.store(static_cast<uint32_t>(dispatch_code), std::memory_order_relaxed);
  g_board->call.store(static_cast<uint32_t>(call), std::memory_order_relaxed);
  // Counted last, with release order: a watcher that reads the new count with acquire also sees
  // the two words stored before it.
  g_board->changes.fetch_add(1, std::memory_order_release);
  if (g_mirror != nullptr) g_mirror(*g_board);
}

// Restores rather than clears: a dispatch made while kProcess (4) is shown puts 4 back when it
// returns. Entry and return each count once, so a finished scope adds 2 to the changes.
CallScope::~CallScope() {
  if (g_board == nullptr) return;
  g_board->dispatch_code.store(m_previous_code, std::memory_order_relaxed);
  g_board->call.store(m_previous_call, std::memory_order_relaxed);
  g_board->changes.fetch_add(1, std::memory_order_release);
  if (g_mirror != nullptr) g_mirror(*g_board);
}

const char* CallPlace(uint32_t call, uint32_t dispatch_code) {
  switch (static_cast<ModuleCall>(call)) {
    case ModuleCall::kNone:
      return "between calls";
    case ModuleCall::kLoading:
      return "while loading (its constructors)";
    case ModuleCall::kMain:
      return "in main";
    case ModuleCall::kProcess:
      return "in Process";
    case ModuleCall::kDispatch:
      switch (dispatch_code) {
        case kDispatchOpen:
          return "in Open";
        case kDispatchClose:
          return "in Close";
        case kDispatchSetSampleRate:
          return "in SetSampleRate";
        case kDispatchSetBlockSize:
          return "in SetBlockSize";
        case kDispatchGetPinProperties:
          return "in GetPinProperties";
        case kDispatchAddEvent:
          return "in AddEvent";
        case kDispatchResume:
          return "in Resume";
        case kDispatchGetModuleProperties:
          return "in GetModuleProperties";
        case kDispatchQueueEmpty:
          return "in QueueEmpty";
        default:
          return "in the dispatcher";
      }
  }
  // Reached when the raw number matches no ModuleCall, such as 9; the cast above does not check
  // it.
  return "in an unknown call";
}

}  // namespace ovhost
