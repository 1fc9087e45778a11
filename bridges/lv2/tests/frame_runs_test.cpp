// The bridge's chunked loops over a piece's frames against the frame-by-frame
// rules they stand for, over pieces of every length around the chunk's and
// frames of every kind a host may hand over: both zeros, the smallest
// subnormal, NaN of either sign, infinities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "FrameRuns.h"

namespace {

const float kKinds[] = {0.0f, -0.0f, 1.0f, -1.0f, std::numeric_limits<float>::denorm_min(),
                        -std::numeric_limits<float>::denorm_min(),
                        std::numeric_limits<float>::quiet_NaN(),
                        -std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()};

int FirstWhere(const std::vector<float>& frames, bool above) {
  for (size_t f = 0; f < frames.size(); ++f)
    if ((frames[f] > 0.0f) == above) return static_cast<int>(f);
  return static_cast<int>(frames.size());
}

TEST(FrameRuns, AnswerAsTheFrameByFrameRules) {
  // Every length up to four chunks and a bit; in each, one frame of each kind
  // at every place, the others a background of zeros, of negative ones or of
  // positive ones.
  for (const float background : {0.0f, -1.0f, 0.25f}) {
    for (int frames = 0; frames <= 4 * ovlv2::kFrameChunk + 3; ++frames) {
      for (const float kind : kKinds) {
        for (int at = 0; at < std::max(frames, 1); ++at) {
          std::vector<float> piece(static_cast<size_t>(frames), background);
          if (frames > 0) piece[static_cast<size_t>(at)] = kind;
          SCOPED_TRACE(testing::Message() << frames << " frames of " << background << ", "
                                          << kind << " at " << at);
          bool above = false, not_above = false, silent = true;
          for (float f : piece) {
            above |= f > 0.0f;
            not_above |= !(f > 0.0f);
            silent &= f == 0.0f;
          }
          ASSERT_EQ(ovlv2::AnyAboveZero(piece.data(), frames), above);
          ASSERT_EQ(ovlv2::AnyNotAboveZero(piece.data(), frames), not_above);
          ASSERT_EQ(ovlv2::IsSilent(piece.data(), frames), silent);
          ASSERT_EQ(ovlv2::FirstAboveZero(piece.data(), frames), FirstWhere(piece, true));
          ASSERT_EQ(ovlv2::FirstNotAboveZero(piece.data(), frames), FirstWhere(piece, false));
          std::vector<float> sum(piece.size()), expected(piece.size());
          for (size_t f = 0; f < piece.size(); ++f) expected[f] = piece[f] + 0.5f;
          ovlv2::AddLevel(piece.data(), 0.5f, frames, sum.data());
          for (size_t f = 0; f < sum.size(); ++f) {
            uint32_t a, b;
            std::memcpy(&a, &sum[f], sizeof a);
            std::memcpy(&b, &expected[f], sizeof b);
            ASSERT_EQ(a, b) << "frame " << f;
          }
        }
      }
    }
  }
}

}  // namespace
