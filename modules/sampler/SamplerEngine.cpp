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

/** One span of the engine. The pins' variables (Loop, Direction, Monitor, the
 *  ring itself) are fixed over a span and read once; the engine's state lives
 *  in this object's members from the start of the span to its end and goes
 *  back to the module's in Store: the host's output buffer is a float array
 *  the compiler cannot tell apart from the module's members, but this object
 *  is a local whose address never escapes. Every step is inlined into
 *  SubProcess at every optimisation level: a call per frame would keep the
 *  state in memory rather than in registers.
 *
 *  Every frame takes the full steps (FullSteps) unless the state it would
 *  choose is the one already settled, its entry work done; then a steady run
 *  for that state (SteadyRun, the one seam of the fast paths) does only what
 *  can still change: the rate, and the state's own work. Each run looks at
 *  the next frame's Record and Gate before touching anything, and leaves a
 *  frame that would change the state, or start or end a playback, to the
 *  full steps. */
class Module::Span {
 public:
  [[gnu::always_inline]] inline Span(Module& module, int bufferOffset, int sampleFrames);
  /** Back into the module's members, for the next span. */
  [[gnu::always_inline]] inline void Store(Module& module) const;

  /** The state the last frame chose is the one whose entry work is done. */
  bool Settled() const { return m_prev_state == m_state; }
  /** The fast paths: a steady run from `frame` on, as long as the state
   *  stays settled; returns the first frame it leaves to the full steps. */
  [[gnu::always_inline]] inline int SteadyRun(int frame);
  /** One frame's full steps: the rate, the state, and the state's work. */
  [[gnu::always_inline]] inline void FullSteps(int frame);

 private:
  // --- Every frame ---------------------------------------------------------
  [[gnu::always_inline]] inline void FollowPitch(float pitch);
  /** Pitch at `frame` is the one the rate was followed from, and the rate's
   *  sign already follows the direction: the rate stays as it is. */
  [[gnu::always_inline]] inline bool PitchHolds(int frame) const {
    return m_pitch_in[frame] == m_previous_pitch && (m_forward ? m_rate > 0.0f : m_rate < 0.0f);
  }
  [[gnu::always_inline]] inline void ChooseState(float gate, float record);

  // --- The full steps of each state ---------------------------------------
  [[gnu::always_inline]] inline float IdleFrame(float in);
  [[gnu::always_inline]] inline float RecordingFrame(float in);
  [[gnu::always_inline]] inline float PlayingFrame(float in);
  [[gnu::always_inline]] inline float FadeFrame(float in);

  // --- Steady runs ---------------------------------------------------------
  [[gnu::always_inline]] inline int SteadyRecording(int done);
  [[gnu::always_inline]] inline int SteadyIdle(int done);
  [[gnu::always_inline]] inline int SteadyPlaying(int done);
  /** Records `sample` as frame `i` of a steady take at `write`. */
  [[gnu::always_inline]] inline void RecordFrame(int i, float sample, int32_t& write);
  /** Records frames [first, last], Pitch held, at `write`. */
  [[gnu::always_inline]] inline void RecordHeldRun(int first, int last, int32_t& write);
  /** Passes or silences `count` idle frames from `first`. */
  [[gnu::always_inline]] inline void PassOrSilence(int first, int count);
  /** Plays one chunk of a steady playback from `first`; returns the last
   *  frame it played. */
  [[gnu::always_inline]] inline int PlayChunk(const sampler::PlayRegion& region, int first);

  // The span's buffers, from its first frame, and what stays fixed over it.
  const int m_frames;
  const float* const m_input;
  const float* const m_pitch_in;
  const float* const m_gate_in;
  const float* const m_record_in;
  float* const m_output;
  const int32_t m_direction;
  const bool m_forward;
  const bool m_looping;
  const bool m_monitoring;
  float* const m_buffer;
  const sampler::ChunkKernelSet& m_kernels;
  const int32_t m_mask;
  const int32_t m_ring_frames;

  // The engine's state over the span: the module's members of the same names.
  float m_last_pitch;
  float m_last_gate;
  float m_rate;
  float m_fade;
  sampler::Playhead m_head;
  int32_t m_loop_start;
  int32_t m_loop_end;
  int32_t m_state;
  int32_t m_prev_state;
  bool m_retrigger;
  bool m_empty;
  // A take writes from frame 0 on, so the frames it may have left non-zero
  // are the first min(frames written, ring length); noted whenever the write
  // index could next lose that by being masked.
  int32_t m_dirty;
  // The Pitch sample the rate was last followed from, carried from span to
  // span (NaN, which equals nothing, until the first).
  float m_previous_pitch;
};

Module::Span::Span(Module& module, int bufferOffset, int sampleFrames)
    : m_frames(sampleFrames),
      m_input(module.m_input + bufferOffset),
      m_pitch_in(module.m_pitch + bufferOffset),
      m_gate_in(module.m_gate + bufferOffset),
      m_record_in(module.m_record_in + bufferOffset),
      m_output(module.m_output + bufferOffset),
      m_direction(module.m_direction),
      m_forward(module.m_direction == 0),
      m_looping(module.m_loop == 1),
      m_monitoring(module.m_monitor == 1),
      m_buffer(module.m_buffer),
      m_kernels(*module.m_chunk_kernels),
      m_mask(module.m_buffer_mask),
      m_ring_frames(module.m_buffer_mask + 1),
      m_last_pitch(module.m_last_pitch),
      m_last_gate(module.m_last_gate),
      m_rate(module.m_play_rate),
      m_fade(module.m_fade),
      m_head{module.m_play_pos, module.m_frame_index, module.m_passes},
      m_loop_start(module.m_loop_start),
      m_loop_end(module.m_loop_end),
      m_state(module.m_state),
      m_prev_state(module.m_prev_state),
      m_retrigger(module.m_retrigger),
      m_empty(module.m_empty),
      m_dirty(module.m_dirty_frames),
      m_previous_pitch(module.m_previous_pitch) {}

void Module::Span::Store(Module& module) const {
  module.m_last_pitch = m_last_pitch;
  module.m_last_gate = m_last_gate;
  module.m_play_rate = m_rate;
  module.m_fade = m_fade;
  module.m_play_pos = m_head.position;
  module.m_frame_index = m_head.frame_index;
  module.m_passes = m_head.passes;
  module.m_loop_start = m_loop_start;
  module.m_loop_end = m_loop_end;
  module.m_state = m_state;
  module.m_prev_state = m_prev_state;
  module.m_retrigger = m_retrigger;
  module.m_empty = m_empty;
  module.m_dirty_frames = m_dirty;
  module.m_previous_pitch = m_previous_pitch;
}

/** Rate from pitch, then its sign from the direction; every frame, in every
 *  state. A Pitch sample equal to the previous frame's finds the rate already
 *  settled for it, so a steady pitch costs one comparison, and the power is
 *  taken only when the pitch has moved past the threshold. A NaN pitch fails
 *  both tests and leaves the rate alone. */
void Module::Span::FollowPitch(float pitch) {
  if (pitch != m_previous_pitch) {
    m_previous_pitch = pitch;
    sampler::FollowPitch(sampler::PitchValue(pitch), m_last_pitch, m_rate);
  }
  // The sign follows the direction on every frame, so a turn takes effect on
  // the next one.
  m_rate = sampler::SignedRate(m_rate, m_forward);
}

/** Recording wins; a Gate counts once something has been recorded; a falling
 *  Gate never ends a playback. */
void Module::Span::ChooseState(float gate, float record) {
  if (record > 0.0f) {
    m_state = kSamplerRecording;
  } else if (gate > 0.0f && !m_empty) {
    m_state = kSamplerPlaying;
    if (!(m_last_gate > 0.0f)) m_retrigger = true;
  } else if (m_state == kSamplerRecording) {
    m_state = kSamplerIdle;
  }
}

void Module::Span::FullSteps(int frame) {
  // All four inputs are read before the output is written: the host may
  // process in place.
  const float in = m_input[frame];
  const float gate = m_gate_in[frame];
  const float record = m_record_in[frame];
  FollowPitch(m_pitch_in[frame]);
  ChooseState(gate, record);
  m_last_gate = gate;
  m_head.frame_index &= m_mask;
  m_loop_start &= m_mask;

  float out;
  if (m_state == kSamplerIdle) {
    out = IdleFrame(in);
  } else if (m_state == kSamplerRecording) {
    out = RecordingFrame(in);
  } else {
    out = PlayingFrame(in);
  }
  m_output[frame] = out;
}

float Module::Span::IdleFrame(float in) {
  if (m_prev_state != kSamplerIdle) {
    if (m_prev_state == kSamplerRecording) m_loop_end = (m_head.frame_index - 1) & m_mask;
    m_prev_state = kSamplerIdle;
    m_head.passes = 0;
  }
  return m_monitoring ? in : 0.0f;
}

float Module::Span::RecordingFrame(float in) {
  if (m_prev_state != kSamplerRecording) {
    // Once per recording: the new take starts over silence at frame 0. Only
    // what the takes since the ring was last silent wrote needs clearing; a
    // short take in a long ring costs a short clear.
    std::memset(m_buffer, 0, sizeof(float) * static_cast<size_t>(m_dirty));
    m_dirty = 0;
    m_loop_start = 0;
    m_head.frame_index = 0;
    m_prev_state = kSamplerRecording;
    m_empty = false;
  }
  m_buffer[m_head.frame_index] = in;
  ++m_head.frame_index;
  if (m_head.frame_index > m_dirty) m_dirty = m_head.frame_index;
  // Once the write index comes within two frames of the region's start, the
  // start moves ahead with it: the region keeps the newest frames.
  if ((m_head.frame_index & m_mask) >= ((m_loop_start - 2) & m_mask)) {
    m_loop_start = (m_loop_start + 1) & m_mask;
  }
  return m_monitoring ? in : 0.0f;
}

float Module::Span::PlayingFrame(float in) {
  if (m_prev_state != kSamplerPlaying) {
    if (m_prev_state == kSamplerRecording) m_loop_end = (m_head.frame_index - 1) & m_mask;
    m_prev_state = kSamplerPlaying;
  }
  if (m_retrigger) {
    m_retrigger = false;
    m_head.passes = 0;
    m_fade = 0.0f;
    m_head.position = static_cast<float>(m_forward ? m_loop_start : m_loop_end);
  }
  if (m_loop_start != m_loop_end && (m_looping || m_head.passes == 0)) {
    const sampler::PlayRegion region =
        sampler::MakePlayRegion(m_buffer, m_mask, m_loop_start, m_loop_end, m_direction);
    const float played = sampler::StepPlayhead(m_head, region, m_rate);
    return m_monitoring ? in + played : played;
  }
  if (m_monitoring) return FadeFrame(in);
  m_state = kSamplerIdle;
  return 0.0f;
}

/** The end phase of a single playback with Monitor On: the input fades back
 *  in, and once the gain has reached 1.0 the engine returns to Idle. */
float Module::Span::FadeFrame(float in) {
  if (m_fade >= 1.0f) {
    m_state = kSamplerIdle;
  } else {
    m_fade = m_fade + kFadeStep;
  }
  return in * m_fade;
}

int Module::Span::SteadyRun(int frame) {
  // The indexes are masked here as every frame's steps would; masking again
  // changes nothing.
  m_head.frame_index &= m_mask;
  m_loop_start &= m_mask;
  int done = frame - 1;  // the last frame the run has processed
  if (m_state == kSamplerRecording) {
    done = SteadyRecording(done);
  } else if (m_state == kSamplerIdle) {
    done = SteadyIdle(done);
  } else if (!m_retrigger && m_loop_start != m_loop_end) {
    done = SteadyPlaying(done);
  }
  return done + 1;
}

/** Record stays high. The write index and region start stay masked. */
int Module::Span::SteadyRecording(int done) {
  int32_t write = m_head.frame_index;
  while (done + 1 < m_frames && m_record_in[done + 1] > 0.0f) {
    if (PitchHolds(done + 1)) {
      // While Pitch holds and the rate's sign is settled, only the take and
      // the output move on.
      const int first = done + 1;
      const int last = first - 1 + sampler::HeldRun<true, false>(m_record_in, m_gate_in,
                                                                 m_pitch_in, first, m_frames,
                                                                 m_previous_pitch);
      RecordHeldRun(first, last, write);
      m_last_gate = m_gate_in[last];
      done = last;
      continue;
    }
    ++done;
    const float sample = m_input[done];
    FollowPitch(m_pitch_in[done]);
    m_last_gate = m_gate_in[done];
    RecordFrame(done, sample, write);
  }
  m_head.frame_index = write;
  return done;
}

void Module::Span::RecordFrame(int i, float sample, int32_t& write) {
  write &= m_mask;
  m_buffer[write] = sample;
  ++write;
  if (write > m_dirty) m_dirty = write;
  if ((write & m_mask) >= ((m_loop_start - 2) & m_mask)) m_loop_start = (m_loop_start + 1) & m_mask;
  m_output[i] = m_monitoring ? sample : 0.0f;
}

void Module::Span::RecordHeldRun(int first, int last, int32_t& write) {
  for (int i = first; i <= last;) {
    // Where the region's start rule has a closed form, whole stretches go
    // without it: once the region is full the start stays three frames ahead
    // of the write index; while a take fills the ring the start stays 0 until
    // the index is two frames short of its end.
    const int32_t next_write = write & m_mask;
    const bool full = m_loop_start == ((next_write + 3) & m_mask);
    int count = 0;
    if (full) {
      count = last - i + 1;
    } else if (m_loop_start == 0 && m_mask - 2 - next_write > 0) {
      count = std::min(last - i + 1, m_mask - 2 - next_write);
    }
    if (count > 0) {
      for (const int end = i + count; i < end; ++i) {
        const float sample = m_input[i];
        m_buffer[write & m_mask] = sample;
        ++write;
        m_output[i] = m_monitoring ? sample : 0.0f;
      }
      if (full) m_loop_start = (write + 3) & m_mask;
      if (write > m_dirty) m_dirty = std::min(write, m_ring_frames);
    } else {
      RecordFrame(i, m_input[i], write);
      ++i;
    }
  }
}

/** Record stays low and no Gate starts a playback. */
int Module::Span::SteadyIdle(int done) {
  auto stays_idle = [&](int next) __attribute__((always_inline)) {
    return next < m_frames && !(m_record_in[next] > 0.0f) && !(m_gate_in[next] > 0.0f && !m_empty);
  };
  while (stays_idle(done + 1)) {
    if (PitchHolds(done + 1)) {
      // While Pitch holds and the rate's sign is settled, Idle only passes or
      // silences the input: find how long, then write it out.
      const int first = done + 1;
      const int count =
          m_empty ? sampler::HeldRun<false, false>(m_record_in, m_gate_in, m_pitch_in, first,
                                                   m_frames, m_previous_pitch)
                  : sampler::HeldRun<false, true>(m_record_in, m_gate_in, m_pitch_in, first,
                                                  m_frames, m_previous_pitch);
      PassOrSilence(first, count);
      done = first + count - 1;
      m_last_gate = m_gate_in[done];
      continue;
    }
    ++done;
    const float sample = m_input[done];
    FollowPitch(m_pitch_in[done]);
    m_last_gate = m_gate_in[done];
    m_output[done] = m_monitoring ? sample : 0.0f;
  }
  return done;
}

void Module::Span::PassOrSilence(int first, int count) {
  const size_t bytes = sizeof(float) * static_cast<size_t>(count);
  if (!m_monitoring) {
    std::memset(m_output + first, 0, bytes);
  } else if (m_output != m_input) {
    std::memmove(m_output + first, m_input + first, bytes);
  }
}

/** Record stays low, the Gate does not rise, and the playback goes on: looped,
 *  or not yet wrapped. Region and direction are fixed. */
int Module::Span::SteadyPlaying(int done) {
  const sampler::PlayRegion region =
      sampler::MakePlayRegion(m_buffer, m_mask, m_loop_start, m_loop_end, m_direction);
  auto keeps_playing = [&](int next) __attribute__((always_inline)) {
    return next < m_frames && !(m_record_in[next] > 0.0f) &&
           !(m_gate_in[next] > 0.0f && !(m_last_gate > 0.0f)) &&
           (m_looping || m_head.passes == 0);
  };
  while (keeps_playing(done + 1)) done = PlayChunk(region, done + 1);
  return done;
}

/** Chunk by chunk: first the frames whose inputs keep the playback going;
 *  then their rates, the one that holds while Pitch does, or each frame's
 *  with its power of two worked out ahead; then the playhead over them
 *  (PlaySpan.h). Where a position leaves the range the chunk's playhead
 *  takes, that frame takes the single step. */
int Module::Span::PlayChunk(const sampler::PlayRegion& region, int first) {
  auto move = [&](auto& rates, int count, float* positions) __attribute__((always_inline)) {
    if (m_looping) {
      return region.wraps_past_end
                 ? sampler::MovePlayhead<true, true>(m_head, region, rates, count, positions)
                 : sampler::MovePlayhead<true, false>(m_head, region, rates, count, positions);
    }
    return region.wraps_past_end
               ? sampler::MovePlayhead<false, true>(m_head, region, rates, count, positions)
               : sampler::MovePlayhead<false, false>(m_head, region, rates, count, positions);
  };
  const int run = sampler::PlayingRun(m_record_in, m_gate_in, first,
                                      std::min(m_frames, first + sampler::kPlayChunk), m_last_gate);
  float positions[sampler::kPlayChunk];
  int count = 0;
  int moved = 0;
  if (m_forward ? m_rate > 0.0f : m_rate < 0.0f) {
    count = sampler::HeldPitchRun(m_pitch_in, first, first + run, m_previous_pitch);
  }
  if (count > 0) {
    sampler::SteadyRate steady{m_rate};
    moved = move(steady, count, positions);
  } else {
    // The rest of the run, whether Pitch moves on every frame or only on
    // some: a frame whose Pitch holds changes nothing there either.
    count = run;
    sampler::PitchSteps steps;
    sampler::StepPitches(m_kernels, m_pitch_in + first, count, m_last_pitch, m_rate, m_forward,
                         steps);
    sampler::RatesAhead rates{steps.rate};
    moved = move(rates, count, positions);
    if (moved > 0) {
      m_rate = steps.rate[moved - 1];
      m_last_pitch = steps.last_pitch[moved - 1];
      m_previous_pitch = m_pitch_in[first + moved - 1];
    }
  }
  if (moved > 0) {
    if (m_monitoring) {
      m_kernels.interpolate_mixed(region, positions, moved, m_input + first, m_output + first);
    } else {
      m_kernels.interpolate(region, positions, moved, m_output + first);
    }
  }
  int done = first + moved - 1;
  if (moved > 0) m_last_gate = m_gate_in[done];
  if (moved < count && (m_looping || m_head.passes == 0)) {
    ++done;
    const float sample = m_input[done];
    FollowPitch(m_pitch_in[done]);
    m_last_gate = m_gate_in[done];
    const float played = sampler::StepPlayhead(m_head, region, m_rate);
    m_output[done] = m_monitoring ? sample + played : played;
  }
  return done;
}

/** Runs for every span without events: the steady runs where the state is
 *  settled, the full steps for every other frame. */
void Module::SubProcess(int bufferOffset, int sampleFrames) {
  if (sampleFrames <= 0) return;
  Span span(*this, bufferOffset, sampleFrames);
  int frame = 0;
  while (frame < sampleFrames) {
    if (span.Settled()) {
      frame = span.SteadyRun(frame);
      if (frame >= sampleFrames) break;
    }
    span.FullSteps(frame);
    ++frame;
  }
  span.Store(*this);
}
