// The bridge's chunked loops over a piece's frames against the frame-by-frame
// rules they stand for, over pieces of every length around the chunk's and
// frames of every kind a host may hand over: both zeros, the smallest
// subnormal, NaN of either sign, infinities. The forms for every piece are
// held to the rules each: the build's own (SSE2 or plain) and, on a
// processor that has it, AVX's; the bridge runs one of them.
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

/** One form of the looks the bridge makes on every piece. */
struct PieceLooks {
  const char* name;
  bool (*any_above)(const float*, int);
  bool (*any_not_above)(const float*, int);
  bool (*silent)(const float*, int);
  void (*add_level)(const float*, float, int, float*);
};

std::vector<PieceLooks> Forms() {
  std::vector<PieceLooks> forms = {
      {"the build's", ovlv2::frame_runs::AnyAboveZeroBase, ovlv2::frame_runs::AnyNotAboveZeroBase,
       ovlv2::frame_runs::IsSilentBase, ovlv2::frame_runs::AddLevelBase},
      {"the bridge's choice", ovlv2::AnyAboveZero, ovlv2::AnyNotAboveZero, ovlv2::IsSilent,
       ovlv2::AddLevel}};
#if defined(OV_FRAME_RUNS_AVX)
  if (ovlv2::frame_runs::kHasAvx) {
    forms.push_back({"AVX", ovlv2::frame_runs::AnyAboveZeroAvx,
                     ovlv2::frame_runs::AnyNotAboveZeroAvx, ovlv2::frame_runs::IsSilentAvx,
                     ovlv2::frame_runs::AddLevelAvx});
  }
#endif
  return forms;
}

TEST(FrameRuns, AnswerAsTheFrameByFrameRules) {
  // Every length up to four chunks and a bit; in each, one frame of each kind
  // at every place, the others a background of zeros, of negative ones or of
  // positive ones.
  const std::vector<PieceLooks> forms = Forms();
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
          ASSERT_EQ(ovlv2::FirstAboveZero(piece.data(), frames), FirstWhere(piece, true));
          ASSERT_EQ(ovlv2::FirstNotAboveZero(piece.data(), frames), FirstWhere(piece, false));
          std::vector<float> expected(piece.size());
          for (size_t f = 0; f < piece.size(); ++f) expected[f] = piece[f] + 0.5f;
          for (const PieceLooks& form : forms) {
            SCOPED_TRACE(form.name);
            ASSERT_EQ(form.any_above(piece.data(), frames), above);
            ASSERT_EQ(form.any_not_above(piece.data(), frames), not_above);
            ASSERT_EQ(form.silent(piece.data(), frames), silent);
            std::vector<float> sum(piece.size());
            form.add_level(piece.data(), 0.5f, frames, sum.data());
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
}

}  // namespace
