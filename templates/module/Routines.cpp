// @MODULE_TITLE@: the routine.
//
// Process calls the routine for every span of a block between two events:
// the frames bufferOffset .. bufferOffset + sampleFrames - 1 of every audio
// buffer. It runs on the host's audio thread: no allocation, no lock, no I/O.
#include "Module.h"

void Module::SubProcess(int bufferOffset, int sampleFrames) {
  const float* in = m_signal_in + bufferOffset;
  float* out = m_signal_out + bufferOffset;
  for (int i = 0; i < sampleFrames; ++i) out[i] = in[i];
}
