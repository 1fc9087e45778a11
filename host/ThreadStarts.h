/** @file
 * A test program's exit on Windows waits for the threads still starting.
 *
 * GoogleTest on Windows starts a thread of its own for every thread that
 * first uses its per-thread state, often in the last milliseconds of a short
 * test. When the process ends while such a thread is still being set up,
 * wine (8.0, 32-bit) crashes the whole process with SIGSEGV in that thread,
 * after the test has passed. So every program linking the heap call counter
 * waits, as it exits, until each of its other threads has started (has run
 * the thread-attach notifications), for at most a few seconds. Elsewhere
 * there is nothing to wait for.
 */
#pragma once

namespace ovhost {

/** Waits up to `timeout_ms` milliseconds until every other thread of the
 *  process has started; whether they all have. Always true off Windows. */
bool WaitForThreadStarts(unsigned timeout_ms);

}  // namespace ovhost
