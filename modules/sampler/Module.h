// Sampler: records "Input" into a ring buffer while "Record" is above zero and
// plays the recording at "Output" after a rising "Gate", at a rate set by
// "Pitch", forwards or in reverse, once or looped, with the live input
// monitored on top.
//
// Where things live: Module.cpp holds the definition (pins, properties, Open,
// status reports, buffer sizing), SamplerEngine.cpp the per-frame state
// machine (SubProcess over one span, Module::Span its steps: the per-span
// decisions, recording, playing, monitoring and the fade, with the steady runs
// behind one seam), Playhead.h the interpolating playhead (ReadPlayhead.cpp
// its form on the members), PowerOfTwo.h the playback rate's power of two. The fast
// paths of steady runs: HeldRun.h finds them, PlaySpan.h moves the playhead
// over a chunk of playback, PitchRate.h and MovingPitchRates.h work out a
// moving Pitch's rates ahead, and the ChunkKernels files hold the vector
// parts for SSE2 and AVX2.
#pragma once

#include <cstdint>

#include "ChunkKernels.h"
#include "OVModule_base.h"

/** What the engine is doing; the values are those held in m_state. */
enum SamplerState : int32_t {
  kSamplerIdle = 0,       // neither recording nor playing
  kSamplerRecording = 1,  // the input is written into the buffer
  kSamplerPlaying = 2,    // the recorded region is played, then its end phase
};

class Module : public OVModule_base {
 public:
  explicit Module(HostCallback host_callback);
  /** Releases the sample buffer; the base then releases the pins. */
  ~Module() override;

  /** Reports the largest input status on "Output"; a new "Max Sample ms"
   *  then discards the recording for a silent buffer of the new length. */
  void OnPinStatusChange(OVPin* pin) override;
  /** Selects the engine, creates the pins, allocates a silent buffer, resets
   *  the playback state and reports "Output" as streaming. */
  void Open() override;
  bool GetModuleProperties(ModuleProperties* properties) override;
  bool GetPinProperties(int index, PinProperties* properties) override;

  /** The per-frame record and playback engine, run for each span without
   *  events; reads the four inputs and writes one "Output" sample per frame. */
  virtual void SubProcess(int bufferOffset, int sampleFrames);

  /** Replaces the sample buffer with a silent one sized from "Max Sample ms"
   *  and the sample rate: a power of two above the frames asked for, at most
   *  ten seconds' worth. */
  void AllocateBuffer();
  /** How often n can be halved before it is no longer above zero: floor(log2 n)
   *  for n >= 1, 0 for every n <= 1. */
  static int FloorLog2(int n);
  /** Returns the recording at the play position, interpolated, and moves the
   *  position on by the rate, wrapping at the region's bounds. */
  float ReadPlayhead();

 private:
  // One span of SubProcess: the engine's state and steps (SamplerEngine.cpp).
  class Span;

  // Members in the order of the module's definition. Audio pin variables hold
  // the address of the host's buffer for the current block.
  float* m_input;           // "Input" buffer (pin 0)
  float* m_pitch;           // "Pitch" buffer (pin 1)
  float m_last_pitch;       // last pitch applied, ten times the Pitch signal (5.0: recorded speed)
  float* m_gate;            // "Gate" buffer (pin 2)
  float m_last_gate;        // Gate sample of the previous frame, for edge detection
  float* m_record_in;       // "Record" buffer (pin 3)
  float* m_output;          // "Output" buffer (pin 7)
  float m_max_sample_ms;    // "Max Sample ms" (pin 8): buffer length asked for, in ms
  float m_play_pos;         // play position in frames, with a fractional part
  float m_play_rate;        // frames moved per output frame; negative in "Reverse"
  float m_fade;             // gain of the monitored input once a playback has ended
  float* m_buffer;          // the ring of m_buffer_frames mono frames (or m_fallback_buffer)
  int32_t m_buffer_frames;  // a power of two, at least 2
  int32_t m_buffer_mask;    // m_buffer_frames - 1: every buffer index is ANDed with it
  int32_t m_frame_index;    // recording: next frame to write; playing: position's integer part
  int32_t m_loop_start;     // first frame of the recorded region
  int32_t m_loop_end;       // last frame of the recorded region (start > end: it wraps)
  int32_t m_state;          // SamplerState chosen for the current frame
  int32_t m_prev_state;     // SamplerState whose entry work was done last
  int32_t m_loop;           // "Loop" (pin 4): 0 Off, 1 On
  int32_t m_passes;         // wraps of the play position since the last trigger
  int32_t m_direction;      // "Direction" (pin 5): 0 Foreward, 1 Reverse
  int32_t m_monitor;        // "Monitor" (pin 6): 0 Off, 1 On
  bool m_retrigger;         // a rising Gate asks the playback to restart
  bool m_empty;             // nothing recorded since Open: Gate is ignored

  // Frames from frame 0 on that may hold a sample: a take writes its frames
  // in order from frame 0, so this is all the next take has to silence (the
  // rest of the ring still is), capped at the ring's length.
  int32_t m_dirty_frames;
  // The Pitch sample the rate was last followed from: a frame whose Pitch
  // equals it finds the rate settled, the first frame of a span included.
  float m_previous_pitch;
  // The widest vector kernels the processor runs, chosen once.
  const sampler::ChunkKernelSet* m_chunk_kernels;

  // Where the ring lives when the heap cannot give AllocateBuffer the frames
  // it asks for: the smallest ring, so the masks and the engine stay valid.
  float m_fallback_buffer[2];
};
