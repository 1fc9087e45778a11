/*
 * Generates repeatable test signals for a module's audio inputs and runs one instance block by
 * block, checking after each block what it did to the buffers. A session is constructed, opened
 * once and then given blocks; updates wait in a time-ordered queue until the block that contains
 * their time. Each block fills the outputs with a marker bit pattern and copies the inputs, calls
 * the module, then compares bits to find the first fault. The session clock ties these together:
 * it selects the input samples and the updates due, and moves on when the block is done. Two
 * helpers at the end choose pins and random updates for the randomised checks.
 */
#include "ValidationHarness.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "CounterHash.h"
#include "ModuleLoading.h"
#include "PinLookup.h"
#ifdef __EMSCRIPTEN__
#include "WasmModuleRecords.h"
#endif

namespace ovtool {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
// A stray write up to this many frames beyond the room still lands in memory the session owns,
// where Block finds it. One that goes further is not seen.
constexpr size_t kGuard = 64;  // frames watched on each side of the module's room
// Pins beyond this number reuse the signals in turn: pin 17 gets the signal of pin 1.
constexpr int kStimulusPins = 16;

float FromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Buffers are compared through their bits because a NaN is unequal even to itself, while 0.0 and
// -0.0 compare equal as floats.
uint32_t BitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

std::string Bits(float value) {
  char text[48];
  // Nine significant digits are enough to identify any finite float; the hex form also shows a
  // NaN's payload and the sign of a zero.
  std::snprintf(text, sizeof text, "%.9g (0x%08X)", static_cast<double>(value), BitsOf(value));
  return text;
}

// All parameters come from one generator in a fixed order, so adding or moving a draw changes
// every signal drawn after it for the same seed.
Stimulus::Stimulus(uint64_t seed, Kind kind) : m_seed(seed), m_kind(kind) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int pin = 0; pin < kStimulusPins; ++pin) {
    PinSignal signal;
    // Gives 0.0004 to 0.0204 cycles per frame, which at 48000 Hz is about 19 to 979 Hz.
    signal.sine_cycles = 0.0004 + 0.02 * unit(rng);
    signal.sine_phase = kTwoPi * unit(rng);
    signal.sine_level = 0.2 + 0.8 * unit(rng);
    // From 64 to 3063 frames. The lower bound keeps the modulo in Musical away from zero and gives
    // both halves of the square at least 32 frames.
    signal.square_period = 64 + static_cast<uint64_t>(3000.0 * unit(rng));
    signal.square_offset = static_cast<uint64_t>(unit(rng) * 4096.0);
    signal.square_level = 0.4 * unit(rng);
    m_pins.push_back(signal);
  }
}

const char* Stimulus::KindName(Kind kind) {
  switch (kind) {
    case Kind::kMusical:
      return "ordinary inputs";
    case Kind::kNaN:
      return "NaN inputs";
    case Kind::kInfinities:
      return "infinite inputs";
    case Kind::kDenormals:
      return "denormal inputs";
    case Kind::kDenormalTwin:
      return "inputs at normal size";
    case Kind::kSilence:
      return "silent inputs";
    case Kind::kSpecialMix:
      return "mixed NaN, infinite, denormal and zero inputs";
  }
  return "inputs";
}

// The square is high for the first half of its period. With period 100 and offset 30, frames 0 to
// 19 are high, 20 to 69 low, and 70 starts the next high half. The sum stays within about 1.4 of
// zero: at most 0.5 from the sine and 0.9 from the square.
float Stimulus::Musical(int pin, uint64_t frame) const {
  const PinSignal& s = m_pins[static_cast<size_t>(pin) % m_pins.size()];
  const double sine =
      s.sine_level * std::sin(kTwoPi * s.sine_cycles * static_cast<double>(frame) + s.sine_phase);
  // The square sits mostly above or below zero, so gate- and record-like
  // inputs are held high and low for stretches.
  const bool high = ((frame + s.square_offset) % s.square_period) < s.square_period / 2;
  const double square = high ? 0.5 + s.square_level : -0.5 - s.square_level;
  return static_cast<float>(0.5 * sine + square);
}

float Stimulus::Sample(int pin, uint64_t frame) const {
  switch (m_kind) {
    case Kind::kMusical:
      return Musical(pin, frame);
    case Kind::kNaN:
      return std::numeric_limits<float>::quiet_NaN();
    case Kind::kInfinities:
      // The sign flips every 7 frames and between neighbouring pins: pin 0 has +inf in frames 0 to
      // 6 and -inf in 7 to 13, pin 1 the reverse.
      return ((frame / 7 + static_cast<uint64_t>(pin)) % 2 == 0)
                 ? std::numeric_limits<float>::infinity()
                 : -std::numeric_limits<float>::infinity();
    case Kind::kDenormals:
      // 2^-140 puts every level of the musical signal below 2^-126.
      return static_cast<float>(static_cast<double>(Musical(pin, frame)) * 0x1p-140);
    case Kind::kDenormalTwin: {
      // Exactly the denormal sample times 2^64: every sign and zero the same.
      const float denormal =
          static_cast<float>(static_cast<double>(Musical(pin, frame)) * 0x1p-140);
      // The sample is rounded to a subnormal float before it is scaled up, so the twin carries the
      // same rounding. Multiplying by a power of two adds none: 2^-141 becomes 2^-77.
      return denormal * 0x1p64f;
    }
    case Kind::kSilence:
      return 0.0f;
    case Kind::kSpecialMix: {
      // The choice hangs on seed, frame and pin alone, so it does not change with the block cuts.
      // Six of the eight picks are special values; 6 and 7 fall through to the ordinary signal.
      const uint64_t pick = CounterHash(m_seed ^ (frame * 31 + static_cast<uint64_t>(pin))) % 8;
      switch (pick) {
        case 0:
          return std::numeric_limits<float>::quiet_NaN();
        case 1:
          return std::numeric_limits<float>::infinity();
        case 2:
          return -std::numeric_limits<float>::infinity();
        case 3:
          return std::numeric_limits<float>::denorm_min();
        case 4:
          return -0.0f;
        case 5:
          return std::numeric_limits<float>::max();
        default:
          return Musical(pin, frame);
      }
    }
  }
  return 0.0f;
}

ValidationSession::ValidationSession(const ovhost::ModuleLibrary& library,
                                     const ModuleDescription& module,
                                     const SessionSettings& settings)
    : m_module(module), m_settings(settings) {
  m_instance = CreateInstance(library);
  // With a largest block of 512 and no offset this is 64 + 0 + 512 + 64 = 640 frames.
  const size_t room = kGuard + static_cast<size_t>(settings.largest_offset) +
                      static_cast<size_t>(settings.largest_block) + kGuard;
  // The instance is given pointers into these vectors below, so they must not be resized
  // afterwards. Pins without audio get a vector too, which lets pin.index be used directly as the
  // index.
  m_storage.assign(module.pins.size(), std::vector<float>(room, 0.0f));
  m_input_copy.assign(room, 0.0f);
  for (const PinDescription& pin : module.pins) {
    if (pin.IsAudio())
      m_instance->SetBuffer(pin.index, m_storage[static_cast<size_t>(pin.index)].data() + kGuard);
    if (pin.IsAudioOutput()) m_output_pins.push_back(pin.index);
  }
  m_recorded.assign(m_output_pins.size(), {});
}

ValidationSession::~ValidationSession() {
  // A check can close the instance itself through Instance(), so it is closed here only if that
  // has not happened.
  if (!m_instance->Closed()) m_instance->Close();
}

// The settings go in before the instance opens. The generator is used once for each enum pin that
// has items and takes updates, so one generator state gives the same picks again.
void ValidationSession::Open(std::mt19937_64* rng) {
  m_instance->SetSampleRate(static_cast<float>(m_settings.sample_rate));
  m_instance->SetBlockSize(m_settings.block_size);
  m_instance->Open();
  for (const PinDescription& pin : m_module.pins) {
    if (!pin.TakesUpdates()) continue;
    if (pin.IsAudio()) {
      Schedule({0, pin.index, kPinStreaming, 0});
    } else if (pin.datatype == kPinEnum && !pin.items.empty()) {
      int32_t item = DefaultUpdateValue(pin);
      if (rng != nullptr) item = static_cast<int32_t>((*rng)() % pin.items.size());
      // A default outside the item list falls back to the first item.
      if (item < 0 || item >= static_cast<int32_t>(pin.items.size())) item = 0;
      Schedule({0, pin.index, kPinOneOff, item});
    } else {
      Schedule({0, pin.index, kPinOneOff, DefaultUpdateValue(pin)});
    }
  }
}

void ValidationSession::Schedule(const ScheduledUpdate& update) {
  // Kept in time order; equal times stay in the order scheduled.
  auto later = m_pending.end();
  // Entries before m_next_pending have been delivered, so the search stops there. Adding time 5 to
  // waiting times 0, 5, 9 puts it after the first 5 and before the 9.
  while (later != m_pending.begin() + static_cast<long>(m_next_pending) &&
         std::prev(later)->time > update.time) {
    --later;
  }
  m_pending.insert(later, update);
}

std::string ValidationSession::Where() const {
  char text[96];
  std::snprintf(text, sizeof text, "rate %g, block size %d", m_settings.sample_rate,
                m_settings.block_size);
  return text;
}

// The caller keeps `offset` and `frames` within the largest values given in the settings, because
// the buffers were sized from those.
std::string ValidationSession::Block(int offset, int frames, const Stimulus& stimulus,
                                     bool require_finite_output, ovhost::HeapCallCounter* counter) {
  const float unwritten = FromBits(kUnwrittenBits);
  // An update is due when its time lies before the end of this block. With the clock at 512 and 64
  // frames, time 575 goes out now and 576 waits for the next block.
  while (m_next_pending < m_pending.size() &&
         m_pending[m_next_pending].time < m_clock + static_cast<uint64_t>(frames)) {
    const ScheduledUpdate& update = m_pending[m_next_pending++];
    m_instance->UpdatePin(static_cast<uint32_t>(update.time), update.pin, update.status,
                          update.value);
  }
  if (m_next_pending == m_pending.size()) {
    m_pending.clear();
    m_next_pending = 0;
  }
  for (const PinDescription& pin : m_module.pins) {
    if (!pin.IsAudio()) continue;
    std::vector<float>& buffer = m_storage[static_cast<size_t>(pin.index)];
    if (pin.IsAudioOutput()) {
      // The whole buffer is marked, guards included, so a write outside the block shows as clearly
      // as a frame left out inside it.
      std::fill(buffer.begin(), buffer.end(), unwritten);
    } else {
      // Around the block the input buffer holds a marker level.
      std::fill(buffer.begin(), buffer.end(), 0.125f);
      float* block = buffer.data() + kGuard + static_cast<size_t>(offset);
      for (int i = 0; i < frames; ++i)
        block[i] = stimulus.Sample(pin.index, m_clock + static_cast<uint64_t>(i));
    }
  }
  // Taken after the inputs are filled and before the module runs, in pin order. The comparison
  // below walks the pins in the same order to find each copy.
  std::vector<std::vector<float>> inputs_before;
  for (const PinDescription& pin : m_module.pins) {
    if (pin.IsAudioInput()) inputs_before.push_back(m_storage[static_cast<size_t>(pin.index)]);
  }

  const auto started = std::chrono::steady_clock::now();
  if (counter != nullptr) counter->Resume();
  m_instance->Process(offset, frames);
  if (counter != nullptr) counter->Pause();
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
#ifdef __EMSCRIPTEN__
  // Under node, what Process took holds the copies between the two memories.
  took = ovhost::WasmProcessSeconds();
#endif
  m_process_seconds += took;
  m_block_seconds.push_back(took);
  m_instance->ClearRequests();

  // Only the first fault is reported: once it is set, the remaining scans end at once.
  std::string fault;
  char text[256];
  size_t input = 0;
  for (const PinDescription& pin : m_module.pins) {
    if (!pin.IsAudio()) continue;
    const std::vector<float>& buffer = m_storage[static_cast<size_t>(pin.index)];
    const size_t first = kGuard + static_cast<size_t>(offset);
    const size_t end = first + static_cast<size_t>(frames);
    if (pin.IsAudioInput()) {
      const std::vector<float>& before = inputs_before[input++];
      for (size_t i = 0; i < buffer.size() && fault.empty(); ++i) {
        if (BitsOf(buffer[i]) != BitsOf(before[i])) {
          std::snprintf(
              text, sizeof text,
              "input pin %d %s was modified at buffer index %td (block at offset %d, %d frames)",
              pin.index, Quoted(pin.name).c_str(),
              static_cast<ptrdiff_t>(i) - static_cast<ptrdiff_t>(kGuard), offset, frames);
          fault = text;
        }
      }
      continue;
    }
    for (size_t i = 0; i < buffer.size() && fault.empty(); ++i) {
      const bool inside = i >= first && i < end;
      const bool untouched = BitsOf(buffer[i]) == kUnwrittenBits;
      // Signed, because it can fall before the block: -1 is the frame just ahead of it, and
      // `frames` is the first one after it.
      const long frame_in_block = static_cast<long>(i) - static_cast<long>(first);
      // Tested before the finite check, since the marker is itself a NaN and would otherwise be
      // reported as a bad output value.
      if (inside && untouched) {
        std::snprintf(
            text, sizeof text,
            "output pin %d %s left frame %ld of a %d-frame block unwritten (sample time %llu)",
            pin.index, Quoted(pin.name).c_str(), frame_in_block, frames,
            static_cast<unsigned long long>(m_clock + static_cast<uint64_t>(frame_in_block)));
        fault = text;
      } else if (!inside && !untouched) {
        std::snprintf(text, sizeof text,
                      "output pin %d %s wrote %s outside its block, at frame %ld of a %d-frame "
                      "block at offset %d",
                      pin.index, Quoted(pin.name).c_str(), Bits(buffer[i]).c_str(), frame_in_block,
                      frames, offset);
        fault = text;
      } else if (inside && require_finite_output && !std::isfinite(buffer[i])) {
        std::snprintf(
            text, sizeof text, "output pin %d %s gave %s for finite inputs at sample time %llu",
            pin.index, Quoted(pin.name).c_str(), Bits(buffer[i]).c_str(),
            static_cast<unsigned long long>(m_clock + static_cast<uint64_t>(frame_in_block)));
        fault = text;
      }
    }
  }
  if (m_keep_recording) {
    for (size_t o = 0; o < m_output_pins.size(); ++o) {
      const float* block =
          m_storage[static_cast<size_t>(m_output_pins[o])].data() + kGuard + offset;
      m_recorded[o].insert(m_recorded[o].end(), block, block + frames);
    }
  }
  // Moved last, because the input samples and the sample times in the messages count from the
  // start of this block.
  m_clock += static_cast<uint64_t>(frames);
  return fault;
}

// The pointers lead into module.pins, so the description must outlive the list. Enum pins without
// items are left out because RandomUpdate takes a remainder by the item count.
std::vector<const PinDescription*> ChangeablePins(const ModuleDescription& module) {
  std::vector<const PinDescription*> pins;
  for (const PinDescription& pin : module.pins) {
    if (!pin.TakesUpdates() || pin.datatype == kPinFloat) continue;
    if (pin.datatype == kPinEnum && pin.items.empty()) continue;
    pins.push_back(&pin);
  }
  return pins;
}

ScheduledUpdate RandomUpdate(const PinDescription& pin, uint64_t time, std::mt19937_64& rng) {
  if (pin.IsAudio()) {
    // Streaming is listed twice, so it comes up about half the time.
    static const int32_t kStatuses[] = {kPinStreaming, kPinStatic, kPinOneOff, kPinStreaming};
    return {time, pin.index, kStatuses[rng() % 4], 0};
  }
  int32_t value = static_cast<int32_t>(rng() % 1000);
  if (pin.datatype == kPinEnum) value = static_cast<int32_t>(rng() % pin.items.size());
  if (pin.datatype == kPinBool) value = static_cast<int32_t>(rng() % 2);
  // About one update in three is marked Streaming although the pin carries no audio; the rest are
  // one-off changes.
  return {time, pin.index, rng() % 3 == 0 ? kPinStreaming : kPinOneOff, value};
}

}  // namespace ovtool
