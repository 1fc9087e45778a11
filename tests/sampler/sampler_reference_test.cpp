// The built Sampler against a plain per-frame transcription of its engine and
// playhead, on random signals full of zeros, -0.0, NaN, infinities,
// denormals and values on both sides of the smallest normal float, with pin
// updates at random frames. Every output bit must agree.
//
// The transcription keeps every member in a member, takes its floor from
// std::floor and its powers from std::pow, and checks nothing for speed: it
// is the engine's steps as defined, one after the other, never the module's
// own reading of them. Where the definition leaves a value open the module's
// choices stand in, each marked: a position that is NaN or beyond the
// integer range reads as INT32_MIN with fraction 0, the pass count
// saturates, and in a region running past the ring's last frame a move to a
// position strictly between -1 and 0 is carried on from the ring's end. A
// move there to -1 or below is stored and read as it stands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "sampler_test_host.h"

namespace {

using namespace sampler_test;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class ReferenceSampler {
 public:
  explicit ReferenceSampler(int ring_frames) { Allocate(ring_frames); }

  void Allocate(int ring_frames) {
    buffer.assign(static_cast<size_t>(ring_frames), 0.0f);
    buffer_mask = ring_frames - 1;
    frame_index = 0;
  }

  // The playhead, step by step as defined. Where the steps leave a value
  // undefined in C++ the module's choices stand in, each marked "choice".
  float ReadPlayhead() {
    // 1. The fraction, from the floor taken in double precision.
    float f = static_cast<float>(static_cast<double>(play_pos) -
                                 std::floor(static_cast<double>(play_pos)));
    if (!std::isfinite(play_pos)) f = 0.0f;  // choice: not inf - inf, which is NaN
    // 2. The integer part, truncated toward zero.
    int32_t i = INT32_MIN;  // choice: for NaN and positions beyond the integer range
    if (play_pos >= -2147483648.0f && play_pos < 2147483648.0f) i = static_cast<int32_t>(play_pos);
    frame_index = i;
    // 3. The two frames around the position.
    const float y = static_cast<float>(
        (1.0 - static_cast<double>(f)) * static_cast<double>(buffer[i & buffer_mask]) +
        static_cast<double>(f) * static_cast<double>(buffer[(i + 1) & buffer_mask]));
    // 4.
    const int32_t k = i & buffer_mask;
    // 5. The move.
    bool wrapped = false;
    if (loop_start < loop_end) {
      if (direction == 0 && k >= loop_end) {
        play_pos = static_cast<float>(loop_start);
        wrapped = true;
      } else if (direction == 1 && k <= loop_start) {
        play_pos = static_cast<float>(loop_end);
        wrapped = true;
      } else {
        play_pos = static_cast<float>(static_cast<double>(k) + static_cast<double>(f) +
                                      static_cast<double>(play_rate));
      }
    } else {
      if (direction == 0 && loop_end <= k && k < loop_start) {
        play_pos = static_cast<float>(loop_start);
        wrapped = true;
      } else if (direction == 1 && loop_end < k && k <= loop_start) {
        play_pos = static_cast<float>(loop_end);
        wrapped = true;
      } else {
        play_pos = static_cast<float>(static_cast<double>(k) + static_cast<double>(f) +
                                      static_cast<double>(play_rate));
        // Choice, open for this region only: a position in (-1, 0) is carried
        // on from the ring's end.
        if (play_pos > -1.0f && play_pos < 0.0f) {
          play_pos = static_cast<float>(static_cast<double>(k) + static_cast<double>(f) +
                                        static_cast<double>(play_rate) +
                                        static_cast<double>(buffer.size()));
        }
        if (play_pos <= -1.0f && play_pos > -2.0f) {
          ++stored_at_minus_one_or_below;
          if (play_pos != -1.0f) ++stored_fractional_below_minus_one;
        }
      }
    }
    // 6.
    if (wrapped && passes < INT32_MAX) passes = passes + 1;  // choice: saturates
    return y;
  }

  float Frame(float in, float pitch, float gate, float rec) {
    const float p = static_cast<float>(static_cast<double>(pitch) * 10.0);
    const double threshold = 0.0069555500567188;
    if (std::fabs(static_cast<double>(p) - static_cast<double>(last_pitch)) > threshold) {
      if (std::fabs(static_cast<double>(p) - 5.0) > threshold) {
        last_pitch = p;
        play_rate = static_cast<float>(std::pow(2.0, static_cast<double>(last_pitch) - 5.0));
      } else {
        last_pitch = 5.0f;
        play_rate = 1.0f;
      }
    }
    if (direction == 0) {
      if (!(play_rate > 0.0f)) play_rate = -play_rate;
    } else {
      if (play_rate > 0.0f) play_rate = -play_rate;
    }
    if (rec > 0.0f) {
      state = 1;
    } else if (gate > 0.0f && !empty) {
      state = 2;
      if (!(last_gate > 0.0f)) retrigger = true;
    } else if (state == 1) {
      state = 0;
    }
    last_gate = gate;
    frame_index = frame_index & buffer_mask;
    loop_start = loop_start & buffer_mask;

    float out = 0.0f;
    if (state == 0) {
      if (prev_state != 0) {
        if (prev_state == 1) loop_end = (frame_index - 1) & buffer_mask;
        prev_state = 0;
        passes = 0;
      }
      out = monitor == 1 ? in : 0.0f;
    } else if (state == 1) {
      if (prev_state != 1) {
        for (float& frame : buffer) frame = 0.0f;
        loop_start = 0;
        frame_index = 0;
        prev_state = 1;
        empty = false;
      }
      buffer[static_cast<size_t>(frame_index)] = in;
      frame_index = frame_index + 1;
      if ((frame_index & buffer_mask) >= ((loop_start - 2) & buffer_mask)) {
        loop_start = (loop_start + 1) & buffer_mask;
      }
      out = monitor == 1 ? in : 0.0f;
    } else {
      if (prev_state != 2) {
        if (prev_state == 1) loop_end = (frame_index - 1) & buffer_mask;
        prev_state = 2;
      }
      if (retrigger) {
        retrigger = false;
        passes = 0;
        fade = 0.0f;
        play_pos = static_cast<float>(direction == 0 ? loop_start : loop_end);
      }
      if (loop_start != loop_end && (loop == 1 || passes == 0)) {
        float y = ReadPlayhead();
        if (monitor == 1) y = in + y;
        out = y;
      } else if (monitor == 1) {
        if (fade >= 1.0f) {
          state = 0;
        } else {
          fade = fade + 0.005f;
        }
        out = in * fade;
      } else {
        out = 0.0f;
        state = 0;
      }
    }
    return out;
  }

  // The module's members as Open leaves them.
  float last_pitch = 5.0f;
  float last_gate = 0.0f;
  float play_pos = 0.0f;
  float play_rate = 1.0f;
  float fade = 1.0f;
  std::vector<float> buffer;
  int32_t buffer_mask = 0;
  int32_t frame_index = 0;
  int32_t loop_start = 0;
  int32_t loop_end = 0;
  int32_t state = 0;
  int32_t prev_state = 0;
  int32_t loop = 0;
  int32_t passes = 0;
  int32_t direction = 0;
  int32_t monitor = 0;
  bool retrigger = false;
  bool empty = true;

  // What the session reached: positions stored in a region running past the
  // ring's last frame at -1 or below (and above -2, where the integer part
  // masked is the ring's last frame), whole and fractional.
  int64_t stored_at_minus_one_or_below = 0;
  int64_t stored_fractional_below_minus_one = 0;
};

/** "Max Sample ms" values used here and the ring each gives at 44100 Hz. */
struct Length {
  float ms;
  int ring_frames;
};
const Length kLengths[] = {{0.1f, 8}, {0.2f, 16}, {1.0f, 64}, {0.0f, 2}, {3.0f, 256}};

/** Random signals with long runs, as a patch would send them, and the
 *  special values sprinkled in. A session `through_ring_end` plays in
 *  reverse, mostly looped, at rates of 1 and above through regions that run
 *  past the ring's last frame, with re-sizes during playback. */
class SignalSource {
 public:
  SignalSource(uint32_t seed, bool through_ring_end)
      : m_random(seed), m_sweeping(seed % 2 == 0), m_through_ring_end(through_ring_end) {}

  float Special() {
    static const float kSpecials[] = {0.0f,
                                      -0.0f,
                                      kNaN,
                                      -kNaN,
                                      kInf,
                                      -kInf,
                                      1e-45f,
                                      -1e-45f,
                                      std::numeric_limits<float>::min(),
                                      -std::numeric_limits<float>::min(),
                                      ovtest::FloatFromBits(0x007FFFFFu),  // largest denormal
                                      ovtest::FloatFromBits(0x80400001u),
                                      1e30f,
                                      -1e30f,
                                      std::numeric_limits<float>::max(),
                                      1.0f,
                                      -1.0f};
    return kSpecials[Pick(sizeof kSpecials / sizeof kSpecials[0])];
  }

  /** Anything at all, by bit pattern, or a uniform value, or a special one. */
  float Sample() {
    switch (Pick(8)) {
      case 0:
        return Special();
      case 1:
        return ovtest::FloatFromBits(static_cast<uint32_t>(m_random()));
      case 2:
        // Denormals and the normals just above them: products and sums that underflow.
        return ovtest::FloatFromBits(static_cast<uint32_t>(m_random() % 0x01000000u) |
                                     (Pick(2) ? 0x80000000u : 0u));
      default:
        return Uniform(-1.0f, 1.0f);
    }
  }

  float Pitch(float current) {
    if (m_through_ring_end) {
      // Rates from 1 to 4, whole and fractional, held for a while.
      switch (Pick(60)) {
        case 0:
          return Special();
        case 1:
        case 2:
          return 0.5f;
        case 3:
        case 4:
          return 0.5f + 0.1f * std::log2(1.0f + 0.5f * static_cast<float>(Pick(7)));
        case 5:
          return Uniform(0.5f, 0.7f);
        default:
          return m_sweeping && current >= 0.5f ? current + Uniform(0.0f, 0.0012f) : current;
      }
    }
    switch (Pick(40)) {
      case 0:
        return Special();
      case 1:
      case 2:
        return Uniform(0.0f, 1.0f);
      case 3:
        return 0.5f + Uniform(-0.001f, 0.001f);  // around the snap to 1.0
      case 4:
        return current + Uniform(-0.002f, 0.002f);
      case 5:
        return 0.5f;
      default:
        // Even seeds modulate Pitch on most frames, by steps on both sides
        // of the threshold, as an LFO would; odd seeds hold it.
        return m_sweeping ? current + Uniform(-0.0012f, 0.0012f) : current;
    }
  }

  /** A control signal that mostly holds: high, low, or an odd value. */
  float Control(float current, int toggle_one_in) {
    if (Pick(static_cast<uint32_t>(toggle_one_in)) != 0) return current;
    switch (Pick(6)) {
      case 0:
        return Special();
      case 1:
      case 2:
        return current > 0.0f ? 0.0f : 1.0f;
      case 3:
        return Uniform(-1.0f, 1.0f);
      default:
        return current > 0.0f ? -0.0f : 0.5f;
    }
  }

  uint32_t Pick(uint32_t count) { return static_cast<uint32_t>(m_random() % count); }
  float Uniform(float low, float high) {
    return std::uniform_real_distribution<float>(low, high)(m_random);
  }

 private:
  std::mt19937 m_random;
  bool m_sweeping;
  bool m_through_ring_end;
};

struct Update {
  uint32_t frame;  // frames since the run began
  int pin;
  int32_t value;
  float ms;  // for pin 8
};

// The second parameter runs the host in place: "Output" written into the
// "Input" buffer, as a host may bind them.
class SamplerReference : public ::testing::TestWithParam<std::tuple<uint32_t, bool>> {};

TEST_P(SamplerReference, EveryOutputBitMatchesThePlainTranscription) {
  const uint32_t seed = std::get<0>(GetParam());
  const bool in_place = std::get<1>(GetParam());
  // One seed in four plays in reverse through the ring's end.
  const bool through_ring_end = seed % 4 == 3;
  SignalSource source(seed, through_ring_end);
  constexpr size_t kFrames = 40000;
  constexpr size_t kMaxBlock = 512;

  // The four inputs, frame by frame.
  std::vector<Frame> frames(kFrames);
  Frame current;
  // Takes long enough to fill the short rings, so their regions wrap.
  const int record_toggle = through_ring_end ? 300 + static_cast<int>(source.Pick(300))
                                             : 200 + static_cast<int>(source.Pick(3000));
  const int gate_toggle = 20 + static_cast<int>(source.Pick(400));
  for (Frame& frame : frames) {
    current.in = source.Sample();
    current.pitch = source.Pitch(current.pitch);
    current.gate = source.Control(current.gate, gate_toggle);
    current.record = source.Control(current.record, record_toggle);
    frame = current;
  }

  // Pin updates at random frames, in time order; an enum update stores its
  // low 16 bits into a variable Open cleared.
  std::vector<Update> updates;
  const Length& first = kLengths[source.Pick(sizeof kLengths / sizeof kLengths[0])];
  updates.push_back({0, kMaxSampleMs, 0, first.ms});
  if (through_ring_end) updates.push_back({0, kDirection, 1, 0.0f});
  const uint32_t update_spacing = through_ring_end ? 400 : 2000;
  for (uint32_t frame = 1; frame < kFrames; frame += 1 + source.Pick(update_spacing)) {
    const int pin = kLoop + static_cast<int>(source.Pick(5));  // 4..8
    static const int32_t kEnumValues[] = {0, 1, 0, 1, 2, 0xFFFF, 0x10001};
    // Mostly looped, mostly in reverse, in the sessions through the ring's end.
    static const int32_t kThroughRingEndValues[] = {1, 1, 1, 1, 1, 0, 2};
    const int32_t value = through_ring_end && pin != kMonitor
                              ? kThroughRingEndValues[source.Pick(7)]
                              : kEnumValues[source.Pick(7)];
    const Length& length = through_ring_end
                               ? kLengths[source.Pick(3)]  // the rings of 8, 16 and 64 frames
                               : kLengths[source.Pick(sizeof kLengths / sizeof kLengths[0])];
    updates.push_back({frame, pin > kMonitor ? kMaxSampleMs : pin, value, length.ms});
    if (pin > kMonitor && source.Pick(2)) updates.back().pin = kMonitor;  // fewer re-sizes
  }

  SamplerHost host(44100.0f, kMaxBlock);
  ovhost::HostedModule& hosted = host.Hosted();
  if (in_place) hosted.SetBuffer(kOutput, hosted.Buffer(kInput));
  ReferenceSampler reference(first.ring_frames);  // the update at frame 0 allocates again

  const uint32_t clock0 = hosted.HostClock();
  std::vector<float> expected(kFrames);
  std::vector<float> actual(kFrames);
  size_t next_update = 0;
  size_t queued = 0;
  int resized_while_playing = 0;
  for (size_t start = 0; start < kFrames;) {
    const size_t count = std::min<size_t>(kFrames - start, 1 + source.Pick(kMaxBlock));
    // Queue this block's updates for the module.
    for (; queued < updates.size() && updates[queued].frame < start + count; ++queued) {
      const Update& u = updates[queued];
      if (u.pin == kMaxSampleMs) {
        hosted.UpdatePinFloat(clock0 + u.frame, u.pin, kPinStatic, u.ms);
      } else {
        hosted.UpdatePin(clock0 + u.frame, u.pin, kPinStatic, u.value);
      }
    }
    for (size_t i = 0; i < count; ++i) {
      const Frame& f = frames[start + i];
      hosted.Buffer(kInput)[i] = f.in;
      hosted.Buffer(kPitch)[i] = f.pitch;
      hosted.Buffer(kGate)[i] = f.gate;
      hosted.Buffer(kRecord)[i] = f.record;
    }
    hosted.Process(0, static_cast<int>(count));
    std::copy(hosted.Buffer(kOutput), hosted.Buffer(kOutput) + count, actual.begin() + start);

    for (size_t i = start; i < start + count; ++i) {
      for (; next_update < updates.size() && updates[next_update].frame == i; ++next_update) {
        const Update& u = updates[next_update];
        const int32_t low = u.value & 0xFFFF;
        if (u.pin == kLoop) reference.loop = low;
        if (u.pin == kDirection) reference.direction = low;
        if (u.pin == kMonitor) reference.monitor = low;
        if (u.pin == kMaxSampleMs) {
          if (reference.state == 2) ++resized_while_playing;
          for (const Length& length : kLengths) {
            if (ovtest::BitsOf(length.ms) == ovtest::BitsOf(u.ms))
              reference.Allocate(length.ring_frames);
          }
        }
      }
      const Frame& f = frames[i];
      expected[i] = reference.Frame(f.in, f.pitch, f.gate, f.record);
    }
    start += count;
  }
  EXPECT_TRUE(SameBits(expected, actual, NaNs::kAnyNaN))
      << "seed " << seed << (in_place ? ", in place" : "");

  // The run must have reached the engine's states, or it proves little.
  size_t recorded = 0, played = 0;
  for (const Frame& f : frames) {
    if (f.record > 0.0f) ++recorded;
    if (f.gate > 0.0f && !(f.record > 0.0f)) ++played;
  }
  EXPECT_GT(recorded, 0u);
  EXPECT_GT(played, 0u);
  if (through_ring_end) {
    EXPECT_GT(reference.stored_at_minus_one_or_below, 0);
    EXPECT_GT(reference.stored_fractional_below_minus_one, 0);
    EXPECT_GT(resized_while_playing, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SamplerReference,
                         ::testing::Combine(::testing::Range(1u, 41u), ::testing::Bool()));

}  // namespace
