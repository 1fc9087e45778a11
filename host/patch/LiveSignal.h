// An audio input fed from outside the patch as it plays (the page's
// microphone or a sound file it plays): the front end writes each block's
// samples before the engine renders the block.
#pragma once

#include <string>
#include <vector>

#include "SignalSource.h"

namespace ovtool {

class LiveSignal : public SignalSource {
 public:
  explicit LiveSignal(int block) : m_block(static_cast<size_t>(block), 0.0f) {}
  /** The block the engine renders next reads from here, from its first frame. */
  float* Block() { return m_block.data(); }
  void Fill(uint64_t, int count, float* out) override {
    for (int i = 0; i < count; ++i) out[i] = m_block[static_cast<size_t>(i)];
  }
  std::string Describe() const override { return "live input"; }

 private:
  std::vector<float> m_block;  // one block, written by the front end
};

}  // namespace ovtool
