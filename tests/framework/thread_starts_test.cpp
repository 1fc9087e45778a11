// A test program's exit waits for its threads still starting (see
// ThreadStarts.h): a thread held before its start is waited for, and once it
// has started the wait ends.
#include <gtest/gtest.h>

#include "ThreadStarts.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

#if defined(_WIN32)
DWORD WINAPI WaitForRelease(void* release) {
  WaitForSingleObject(static_cast<HANDLE>(release), INFINITE);
  return 0;
}
#endif

TEST(ThreadStarts, TheWaitHoldsUntilEveryThreadHasStarted) {
#if defined(_WIN32)
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(release, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, &WaitForRelease, release, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_FALSE(ovhost::WaitForThreadStarts(50)) << "a suspended new thread has not started";
  ResumeThread(thread);
  EXPECT_TRUE(ovhost::WaitForThreadStarts(10000)) << "the thread runs, yet is still waited for";
  SetEvent(release);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(release);
#else
  EXPECT_TRUE(ovhost::WaitForThreadStarts(0));
  GTEST_SKIP() << "only a Windows program waits";
#endif
}

}  // namespace
