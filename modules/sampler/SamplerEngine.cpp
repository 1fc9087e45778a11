// The Sampler's per-frame engine: rate from "Pitch", state from "Record" and
// "Gate", then the state's work: record, play, or pass, mix and fade the
// monitored input.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "HeldRun.h"
#include "Module.h"
#include "MovingPitchRates.h"
#include "PitchRate.h"
#include "PlaySpan.h"
#include "Playhead.h"
#include "PowerOfTwo.h"

namespace {

static_assert(sampler::kPitchChunk >= sampler::kPlayChunk, "a chunk's pitches fit its steps");

// Gain added per frame while the monitored input fades back in after a
// single playback: the float nearest 0.005, so 201 steps reach 1.0049993.
constexpr float kFadeStep = 0.005f;

}  // namespace

/** Runs for every span without events, so the pins' variables (Loop,
 *  Direction, Monitor, the ring itself) are fixed here and read once. The
 *  engine's state lives in locals over the span and goes back to the members
 *  at its end: the host's output buffer is a float array the compiler cannot
 *  tell apart from them.
 *
 *  Every frame takes the full steps below unless the state it would choose
 *  is the one already settled, its entry work done; then a steady run for
 *  that state does only what can still change: the rate, and the state's
 *  own work. Each run looks
 *  at the next frame's Record and Gate before touching anything, and leaves
 *  a frame that would change the state, or start or end a playback, to the
 *  full steps. */
void Module::SubProcess(int bufferOffset, int sampleFrames) {
  if (sampleFrames <= 0) return;
  const float* const input = m_input + bufferOffset;
  const float* const pitch_in = m_pitch + bufferOffset;
  const float* const gate_in = m_gate + bufferOffset;
  const float* const record_in = m_record_in + bufferOffset;
  float* const output = m_output + bufferOffset;

  const int32_t direction = m_direction;
  const bool forward = direction == 0;
  const bool looping = m_loop == 1;
  const bool monitoring = m_monitor == 1;
  float* const buffer = m_buffer;
  const sampler::ChunkKernelSet& kernels = *m_chunk_kernels;
  const int32_t mask = m_buffer_mask;

  float last_pitch = m_last_pitch;
  float last_gate = m_last_gate;
  float rate = m_play_rate;
  float fade = m_fade;
  sampler::Playhead head{m_play_pos, m_frame_index, m_passes};
  int32_t loop_start = m_loop_start;
  int32_t loop_end = m_loop_end;
  int32_t state = m_state;
  int32_t prev_state = m_prev_state;
  bool retrigger = m_retrigger;
  bool empty = m_empty;
  // A take writes from frame 0 on, so the frames it may have left non-zero
  // are the first min(frames written, ring length); noted whenever the write
  // index could next lose that by being masked.
  int32_t dirty = m_dirty_frames;
  const int32_t ring_frames = mask + 1;
  // The Pitch sample the rate was last followed from, carried from span to
  // span (NaN, which equals nothing, until the first).
  float previous_pitch = m_previous_pitch;

  // Rate from pitch, then its sign from the direction; every frame, in every
  // state. A Pitch sample equal to the previous frame's finds the rate
  // already settled for it, so a steady pitch costs one comparison, and the
  // power is taken only when the pitch has moved past the threshold. A NaN
  // pitch fails both tests and leaves the rate alone.
  // Inlined at every optimisation level: a call per frame would also keep
  // the rate and pitch in memory rather than in registers.
  auto follow_pitch = [&](float pitch) __attribute__((always_inline)) {
    if (pitch != previous_pitch) {
      previous_pitch = pitch;
      sampler::FollowPitch(sampler::PitchValue(pitch), last_pitch, rate);
    }
    // The sign follows the direction on every frame, so a turn takes effect
    // on the next one.
    rate = sampler::SignedRate(rate, forward);
  };

  int frame = 0;
  while (frame < sampleFrames) {
    if (prev_state == state) {
      // A steady run for the state the last frame settled (or the last span
      // left): its entry work is done. The indexes are masked here as every
      // frame's steps would; masking again changes nothing.
      head.frame_index &= mask;
      loop_start &= mask;
      int done = frame - 1;  // the last frame the run has processed
      if (state == kSamplerRecording) {
        // Record stays high. The write index and region start stay masked.
        int32_t write = head.frame_index;
        while (done + 1 < sampleFrames && record_in[done + 1] > 0.0f) {
          if (pitch_in[done + 1] == previous_pitch && (forward ? rate > 0.0f : rate < 0.0f)) {
            // While Pitch holds and the rate's sign is settled, only the take
            // and the output move on.
            const int first = done + 1;
            const int last = first - 1 +
                             sampler::HeldRun<true, false>(record_in, gate_in, pitch_in, first,
                                                           sampleFrames, previous_pitch);
            for (int i = first; i <= last;) {
              // Where the region's start rule has a closed form, whole stretches
              // go without it: once the region is full the start stays three
              // frames ahead of the write index; while a take fills the ring the
              // start stays 0 until the index is two frames short of its end.
              const int32_t next_write = write & mask;
              const bool full = loop_start == ((next_write + 3) & mask);
              int count = 0;
              if (full) {
                count = last - i + 1;
              } else if (loop_start == 0 && mask - 2 - next_write > 0) {
                count = std::min(last - i + 1, mask - 2 - next_write);
              }
              if (count > 0) {
                for (const int end = i + count; i < end; ++i) {
                  const float sample = input[i];
                  buffer[write & mask] = sample;
                  ++write;
                  output[i] = monitoring ? sample : 0.0f;
                }
                if (full) loop_start = (write + 3) & mask;
                if (write > dirty) dirty = std::min(write, ring_frames);
              } else {
                const float sample = input[i];
                write &= mask;
                buffer[write] = sample;
                ++write;
                if (write > dirty) dirty = write;
                if ((write & mask) >= ((loop_start - 2) & mask))
                  loop_start = (loop_start + 1) & mask;
                output[i] = monitoring ? sample : 0.0f;
                ++i;
              }
            }
            last_gate = gate_in[last];
            done = last;
            continue;
          }
          ++done;
          const float sample = input[done];
          follow_pitch(pitch_in[done]);
          last_gate = gate_in[done];
          write &= mask;
          buffer[write] = sample;
          ++write;
          if (write > dirty) dirty = write;
          if ((write & mask) >= ((loop_start - 2) & mask)) loop_start = (loop_start + 1) & mask;
          output[done] = monitoring ? sample : 0.0f;
        }
        head.frame_index = write;
      } else if (state == kSamplerIdle) {
        // Record stays low and no Gate starts a playback.
        auto stays_idle = [&](int next) __attribute__((always_inline)) {
          return next < sampleFrames && !(record_in[next] > 0.0f) &&
                 !(gate_in[next] > 0.0f && !empty);
        };
        while (stays_idle(done + 1)) {
          if (pitch_in[done + 1] == previous_pitch && (forward ? rate > 0.0f : rate < 0.0f)) {
            // While Pitch holds and the rate's sign is settled, Idle only
            // passes or silences the input: find how long, then write it out.
            const int first = done + 1;
            const int count =
                empty ? sampler::HeldRun<false, false>(record_in, gate_in, pitch_in, first,
                                                       sampleFrames, previous_pitch)
                      : sampler::HeldRun<false, true>(record_in, gate_in, pitch_in, first,
                                                      sampleFrames, previous_pitch);
            const size_t bytes = sizeof(float) * static_cast<size_t>(count);
            if (!monitoring) {
              std::memset(output + first, 0, bytes);
            } else if (output != input) {
              std::memmove(output + first, input + first, bytes);
            }
            done = first + count - 1;
            last_gate = gate_in[done];
            continue;
          }
          ++done;
          const float sample = input[done];
          follow_pitch(pitch_in[done]);
          last_gate = gate_in[done];
          output[done] = monitoring ? sample : 0.0f;
        }
      } else if (!retrigger && loop_start != loop_end) {
        // Record stays low, the Gate does not rise, and the playback goes on:
        // looped, or not yet wrapped. Region and direction are fixed.
        const sampler::PlayRegion region =
            sampler::MakePlayRegion(buffer, mask, loop_start, loop_end, direction);
        auto keeps_playing = [&](int next) __attribute__((always_inline)) {
          return next < sampleFrames && !(record_in[next] > 0.0f) &&
                 !(gate_in[next] > 0.0f && !(last_gate > 0.0f)) && (looping || head.passes == 0);
        };
        // Chunk by chunk: first the frames whose inputs keep the playback
        // going; then their rates, the one that holds while Pitch does, or
        // each frame's with its power of two worked out ahead; then the
        // playhead over them (PlaySpan.h). Where a position leaves the range
        // the chunk's playhead takes, that frame takes the single step.
        auto move = [&](auto& rates, int count, float* positions) __attribute__((always_inline)) {
          if (looping) {
            return region.wraps_past_end
                       ? sampler::MovePlayhead<true, true>(head, region, rates, count, positions)
                       : sampler::MovePlayhead<true, false>(head, region, rates, count, positions);
          }
          return region.wraps_past_end
                     ? sampler::MovePlayhead<false, true>(head, region, rates, count, positions)
                     : sampler::MovePlayhead<false, false>(head, region, rates, count, positions);
        };
        while (keeps_playing(done + 1)) {
          const int first = done + 1;
          const int run = sampler::PlayingRun(
              record_in, gate_in, first, std::min(sampleFrames, first + sampler::kPlayChunk),
              last_gate);
          float positions[sampler::kPlayChunk];
          int count = 0;
          int moved = 0;
          if (forward ? rate > 0.0f : rate < 0.0f) {
            count = sampler::HeldPitchRun(pitch_in, first, first + run, previous_pitch);
          }
          if (count > 0) {
            sampler::SteadyRate steady{rate};
            moved = move(steady, count, positions);
          } else {
            // The rest of the run, whether Pitch moves on every frame or only
            // on some: a frame whose Pitch holds changes nothing there either.
            count = run;
            sampler::PitchSteps steps;
            sampler::StepPitches(kernels, pitch_in + first, count, last_pitch, rate, forward,
                                 steps);
            sampler::RatesAhead rates{steps.rate};
            moved = move(rates, count, positions);
            if (moved > 0) {
              rate = steps.rate[moved - 1];
              last_pitch = steps.last_pitch[moved - 1];
              previous_pitch = pitch_in[first + moved - 1];
            }
          }
          if (moved > 0) {
            if (monitoring) {
              kernels.interpolate_mixed(region, positions, moved, input + first, output + first);
            } else {
              kernels.interpolate(region, positions, moved, output + first);
            }
          }
          done = first + moved - 1;
          if (moved > 0) last_gate = gate_in[done];
          if (moved < count && (looping || head.passes == 0)) {
            ++done;
            const float sample = input[done];
            follow_pitch(pitch_in[done]);
            last_gate = gate_in[done];
            const float played = sampler::StepPlayhead(head, region, rate);
            output[done] = monitoring ? sample + played : played;
          }
        }
      }
      frame = done + 1;
      if (frame >= sampleFrames) break;
    }

    // All four inputs are read before the output is written: the host may
    // process in place.
    const float in = input[frame];
    const float gate = gate_in[frame];
    const float record = record_in[frame];
    follow_pitch(pitch_in[frame]);

    // Recording wins; a Gate counts once something has been recorded; a
    // falling Gate never ends a playback.
    if (record > 0.0f) {
      state = kSamplerRecording;
    } else if (gate > 0.0f && !empty) {
      state = kSamplerPlaying;
      if (!(last_gate > 0.0f)) retrigger = true;
    } else if (state == kSamplerRecording) {
      state = kSamplerIdle;
    }
    last_gate = gate;
    head.frame_index &= mask;
    loop_start &= mask;

    float out;
    if (state == kSamplerIdle) {
      if (prev_state != kSamplerIdle) {
        if (prev_state == kSamplerRecording) loop_end = (head.frame_index - 1) & mask;
        prev_state = kSamplerIdle;
        head.passes = 0;
      }
      out = monitoring ? in : 0.0f;
    } else if (state == kSamplerRecording) {
      if (prev_state != kSamplerRecording) {
        // Once per recording: the new take starts over silence at frame 0.
        // Only what the takes since the ring was last silent wrote needs
        // clearing; a short take in a long ring costs a short clear.
        std::memset(buffer, 0, sizeof(float) * static_cast<size_t>(dirty));
        dirty = 0;
        loop_start = 0;
        head.frame_index = 0;
        prev_state = kSamplerRecording;
        empty = false;
      }
      buffer[head.frame_index] = in;
      ++head.frame_index;
      if (head.frame_index > dirty) dirty = head.frame_index;
      // Once the write index comes within two frames of the region's start,
      // the start moves ahead with it: the region keeps the newest frames.
      if ((head.frame_index & mask) >= ((loop_start - 2) & mask)) {
        loop_start = (loop_start + 1) & mask;
      }
      out = monitoring ? in : 0.0f;
    } else {
      if (prev_state != kSamplerPlaying) {
        if (prev_state == kSamplerRecording) loop_end = (head.frame_index - 1) & mask;
        prev_state = kSamplerPlaying;
      }
      if (retrigger) {
        retrigger = false;
        head.passes = 0;
        fade = 0.0f;
        head.position = static_cast<float>(forward ? loop_start : loop_end);
      }
      if (loop_start != loop_end && (looping || head.passes == 0)) {
        const sampler::PlayRegion region =
            sampler::MakePlayRegion(buffer, mask, loop_start, loop_end, direction);
        const float played = sampler::StepPlayhead(head, region, rate);
        out = monitoring ? in + played : played;
      } else if (monitoring) {
        // The end phase: the input fades back in, and once the gain has
        // reached 1.0 the engine returns to Idle.
        if (fade >= 1.0f) {
          state = kSamplerIdle;
        } else {
          fade = fade + kFadeStep;
        }
        out = in * fade;
      } else {
        out = 0.0f;
        state = kSamplerIdle;
      }
    }
    output[frame] = out;

    ++frame;
  }

  m_last_pitch = last_pitch;
  m_last_gate = last_gate;
  m_play_rate = rate;
  m_fade = fade;
  m_play_pos = head.position;
  m_frame_index = head.frame_index;
  m_passes = head.passes;
  m_loop_start = loop_start;
  m_loop_end = loop_end;
  m_state = state;
  m_prev_state = prev_state;
  m_retrigger = retrigger;
  m_empty = empty;
  m_dirty_frames = dirty;
  m_previous_pitch = previous_pitch;
}
