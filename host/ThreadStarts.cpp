#include "ThreadStarts.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h, whose types it uses
#include <tlhelp32.h>

#include <atomic>
#include <cstdlib>

namespace {

// The threads that have started and not yet ended, by id; 0 marks a free slot.
constexpr int kSlots = 1024;
std::atomic<DWORD> g_started[kSlots];

void Note(DWORD from, DWORD to) {
  for (std::atomic<DWORD>& slot : g_started) {
    DWORD expected = from;
    if (slot.compare_exchange_strong(expected, to)) return;
  }
}

bool Started(DWORD id) {
  for (const std::atomic<DWORD>& slot : g_started) {
    if (slot.load() == id) return true;
  }
  return false;
}

/** Runs on each new thread once the system has set it up, before its start
 *  function, and on each ending thread. */
void NTAPI OnThreadNotice(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH) Note(0, GetCurrentThreadId());
  if (reason == DLL_THREAD_DETACH) Note(GetCurrentThreadId(), 0);
}

/** Whether a thread of this process other than the caller has not started. */
bool AnyStarting() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  const DWORD process = GetCurrentProcessId();
  const DWORD self = GetCurrentThreadId();
  bool starting = false;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more && !starting;
       more = Thread32Next(snapshot, &entry)) {
    starting = entry.th32OwnerProcessID == process && entry.th32ThreadID != self &&
               !Started(entry.th32ThreadID);
  }
  CloseHandle(snapshot);
  return starting;
}

void WaitAtExit() { ovhost::WaitForThreadStarts(5000); }

/** Registered as the program starts, so it runs after the destructors of
 *  the objects made later (the tests' and GoogleTest's), shortly before the
 *  process ends. */
const int g_registered = std::atexit(&WaitAtExit);

}  // namespace

// The program's thread notices, among the executable's TLS callbacks.
extern "C" __attribute__((section(".CRT$XLV"), used))
const PIMAGE_TLS_CALLBACK ov_thread_start_notice = &OnThreadNotice;

namespace ovhost {

bool WaitForThreadStarts(unsigned timeout_ms) {
  const ULONGLONG end = GetTickCount64() + timeout_ms;
  while (AnyStarting()) {
    if (GetTickCount64() >= end) return false;
    Sleep(1);
  }
  return true;
}

}  // namespace ovhost

#else

namespace ovhost {

bool WaitForThreadStarts(unsigned) { return true; }

}  // namespace ovhost

#endif
