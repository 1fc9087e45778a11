// The Sampler's definition: pins and properties, Open, the status shown on
// "Output", and the sizing of the sample buffer.
#include "Module.h"

#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr int kOutputPin = 7;
constexpr int kMaxSampleMsPin = 8;

// The longest ring: frames asked for are held below 2^24, so the ring is at
// most 2^24 frames (64 MiB). That is ten seconds up to about 1.6 MHz, far
// beyond any audio rate, while an absurd rate from a host (up to infinity)
// still gets a ring every machine can hold. It is also as far as the float
// play position reaches every frame: beyond 2^24 the floats are two frames
// apart, so a move of one frame from 2^24 rounds back onto it and the
// playback would stand still there.
constexpr int64_t kMostFramesAsked = (int64_t{1} << 24) - 1;

/** Ten seconds of frames in whole frames, truncated as the sample rate is;
 *  rates beyond any ring's reach saturate, so nothing overflows. */
int64_t TenSecondsOfFrames(double sample_rate) {
  if (sample_rate >= 0x1p31) return kMostFramesAsked + 1;
  if (sample_rate <= -0x1p31) return -1;
  return static_cast<int64_t>(sample_rate) * 10;
}

/** Frames "Max Sample ms" asks for at the sample rate, between 1 frame and
 *  ten seconds. A host value that is not a number, or a product below one
 *  frame, asks for one frame; one beyond ten seconds, whatever its size, for
 *  ten seconds. */
int64_t FramesAskedFor(double sample_rate, double max_sample_ms) {
  // In double, as the host's float values multiply without rounding there.
  const double asked = sample_rate * max_sample_ms * 0.001;
  const double ten_seconds = sample_rate * 10.0;
  if (!(asked >= 1.0)) {
    // Also NaN. One frame is then compared with the bound like any other count.
    return 1.0 > ten_seconds ? TenSecondsOfFrames(sample_rate) : 1;
  }
  if (!(asked < 0x1p53))
    return asked > ten_seconds ? TenSecondsOfFrames(sample_rate) : kMostFramesAsked;
  // The truncated count, not the product, is compared with the bound.
  const int64_t frames = static_cast<int64_t>(asked);
  return static_cast<double>(frames) > ten_seconds ? TenSecondsOfFrames(sample_rate) : frames;
}

}  // namespace

// Members the definition leaves to Open start at the values Open gives them,
// so nothing is read before it is set. m_last_gate starts low: a Gate already
// high on the first frame is a rising edge.
Module::Module(HostCallback host_callback)
    : OVModule_base(host_callback),
      m_input(nullptr),
      m_pitch(nullptr),
      m_last_pitch(5.0f),
      m_gate(nullptr),
      m_last_gate(0.0f),
      m_record_in(nullptr),
      m_output(nullptr),
      m_max_sample_ms(5000.0f),
      m_play_pos(0.0f),
      m_play_rate(1.0f),
      m_fade(1.0f),
      m_buffer(nullptr),
      m_buffer_frames(0),
      m_buffer_mask(0),
      m_frame_index(0),
      m_loop_start(0),
      m_loop_end(0),
      m_state(kSamplerIdle),
      m_prev_state(kSamplerIdle),
      m_loop(0),
      m_passes(0),
      m_direction(0),
      m_monitor(0),
      m_retrigger(false),
      m_empty(true),
      m_dirty_frames(0),
      m_previous_pitch(std::numeric_limits<float>::quiet_NaN()),
      m_chunk_kernels(sampler::FastestChunkKernels()),
      m_fallback_buffer{0.0f, 0.0f} {}

Module::~Module() {
  if (m_buffer != m_fallback_buffer) delete[] m_buffer;
}

/** Open: the host has set the sample rate and block size it wants; pins are
 *  created here, so the buffer is sized and the playback reset last. */
void Module::Open() {
  SetSubProcess(&Module::SubProcess);
  OVModule_base::Open();
  AllocateBuffer();
  m_loop = 0;
  m_direction = 0;
  m_monitor = 0;
  m_fade = 1.0f;
  m_state = kSamplerIdle;
  m_retrigger = false;
  m_empty = true;
  m_prev_state = kSamplerIdle;
  m_loop_start = 0;
  m_loop_end = 0;
  m_last_pitch = 5.0f;
  m_previous_pitch = std::numeric_limits<float>::quiet_NaN();
  m_play_pos = 0.0f;
  m_play_rate = 1.0f;
  GetPin(kOutputPin)->TransmitStatus(SampleClock(), kPinStreaming);
}

/** Called after every pin update, between two spans. "Output" carries the
 *  largest status of the inputs, whatever the engine is doing. */
void Module::OnPinStatusChange(OVPin* pin) {
  int status = GetPin(0)->m_status;
  for (int i = 1; i <= 6; ++i) {
    if (GetPin(i)->m_status > status) status = GetPin(i)->m_status;
  }
  GetPin(kOutputPin)->TransmitStatus(SampleClock(), status);
  if (pin->m_index == kMaxSampleMsPin) AllocateBuffer();
}

/** The new ring replaces the recording but not the playback state: a playback
 *  in progress goes on over silence with its old bounds, which every index
 *  mask keeps inside the new ring. If the heap cannot supply the ring, the
 *  module goes on with its two-frame fallback ring. */
void Module::AllocateBuffer() {
  if (m_buffer != m_fallback_buffer) delete[] m_buffer;
  m_buffer = nullptr;

  const int64_t asked = FramesAskedFor(SampleRate(), m_max_sample_ms);
  const int n = static_cast<int>(asked < kMostFramesAsked ? asked : kMostFramesAsked);
  // The smallest power of two above n: an exact power of two is doubled.
  m_buffer_frames = 2 << FloorLog2(n);
  // A ring whose size in bytes the address space cannot express is a failed
  // allocation too; the array new would throw std::bad_array_new_length for
  // it, nothrow or not. (The cap above keeps every ring expressible; the test
  // stays so that raising the cap can never let an exception out.)
  const size_t frames = static_cast<size_t>(m_buffer_frames);
  m_buffer = frames <= std::numeric_limits<size_t>::max() / sizeof(float)
                 ? new (std::nothrow) float[frames]
                 : nullptr;
  if (m_buffer == nullptr) {
    m_buffer = m_fallback_buffer;
    m_buffer_frames = 2;
  }
  m_buffer_mask = m_buffer_frames - 1;
  std::memset(m_buffer, 0, sizeof(float) * static_cast<size_t>(m_buffer_frames));
  m_dirty_frames = 0;
  m_frame_index = 0;
}

int Module::FloorLog2(int n) {
  int halvings = 0;
  while ((n >>= 1) > 0) ++halvings;
  return halvings;
}

bool Module::GetModuleProperties(ModuleProperties* properties) {
  properties->flags = kFlagsUsed;
  properties->name = "Sampler";
  properties->id = "wexlor Sampler module";
  properties->about =
      "Sampler module V0.9.1 beta\n"
      "Records, loops, reverses and pitches a live input.\n"
      "Written by the wexlor module team.";
  return true;
}

namespace {

struct PinRow {
  const char* name;
  int32_t direction;
  int32_t datatype;
  const char* default_value;  // null: not written
  const char* items;          // null: not written
  bool flagged;               // writes flags 0x200
};

// Fields marked null or false keep what the host put in its record.
constexpr PinRow kPins[] = {
    {"Input", kPinIn, kPinAudio, "0", nullptr, true},
    {"Pitch", kPinIn, kPinAudio, "5", nullptr, false},
    {"Gate", kPinIn, kPinAudio, "0", nullptr, false},
    {"Record", kPinIn, kPinAudio, "0", nullptr, true},
    {"Loop", kPinIn, kPinEnum, "0", "Off,On", false},
    {"Direction", kPinIn, kPinEnum, "0", "Foreward,Reverse", false},
    {"Monitor", kPinIn, kPinEnum, "0", "Off,On", false},
    {"Output", kPinOut, kPinAudio, nullptr, nullptr, false},
    {"Max Sample ms", kPinSetting, kPinFloat, "5000", nullptr, false},
};

}  // namespace

bool Module::GetPinProperties(int index, PinProperties* properties) {
  if (static_cast<unsigned>(index) >= sizeof kPins / sizeof kPins[0]) return false;
  void* const variables[] = {&m_input,     &m_pitch,   &m_gate,   &m_record_in,    &m_loop,
                             &m_direction, &m_monitor, &m_output, &m_max_sample_ms};
  const PinRow& row = kPins[index];
  properties->name = row.name;
  properties->variable = variables[index];
  properties->direction = row.direction;
  properties->datatype = row.datatype;
  if (row.default_value != nullptr) properties->defaultValue = row.default_value;
  if (row.items != nullptr) properties->datatypeExtra = row.items;
  if (row.flagged) properties->flags = kFlagsUsed;
  return true;
}
