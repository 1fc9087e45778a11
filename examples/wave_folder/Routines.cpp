// Wave Folder, chapter 3: the routines.
//
// Process hands the selected routine every span of a block: the frames
// bufferOffset .. bufferOffset + sampleFrames - 1 of every audio buffer,
// cut at the sample time of each queued event, so a pin change lands on its
// exact frame. A routine runs on the host's audio thread: it allocates
// nothing, takes no lock and does no I/O. It reads the pins' variables,
// which cannot change while it runs, once, before its loop.
#include <cmath>

#include "Module.h"

// Both shapes work in double: the driven level, a float times a float, is
// exact there, and the result is rounded once, to the float it is stored as.

/** A triangle of period 4 through (-1, -1) and (1, 1): levels past 1 come
 *  back down, levels past -1 come back up, as often as the drive asks. */
void Module::SubProcessFold(int bufferOffset, int sampleFrames) {
  const float* in = m_signal_in + bufferOffset;
  float* out = m_signal_out + bufferOffset;
  const double drive = m_drive;
  for (int i = 0; i < sampleFrames; ++i) {
    const double p = in[i] * drive + 1.0;
    const double m = p - 4.0 * std::floor(p * 0.25);  // 0 .. 4
    out[i] = static_cast<float>(m < 2.0 ? m - 1.0 : 3.0 - m);
  }
}

/** A saw of period 2: a level past 1 re-enters at -1, past -1 at 1. */
void Module::SubProcessWrap(int bufferOffset, int sampleFrames) {
  const float* in = m_signal_in + bufferOffset;
  float* out = m_signal_out + bufferOffset;
  const double drive = m_drive;
  for (int i = 0; i < sampleFrames; ++i) {
    const double p = in[i] * drive + 1.0;
    out[i] = static_cast<float>(p - 2.0 * std::floor(p * 0.5) - 1.0);
  }
}

/** Every frame +0.0, whatever the input holds (NaN included). */
void Module::SubProcessSilent(int bufferOffset, int sampleFrames) {
  float* out = m_signal_out + bufferOffset;
  for (int i = 0; i < sampleFrames; ++i) out[i] = 0.0f;
}
