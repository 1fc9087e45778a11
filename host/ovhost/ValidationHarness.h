// What the validation checks drive a module with: deterministic test signals
// for its audio inputs, and a session that runs one instance block by block
// with guarded buffers and tells, after every block, whether the module kept
// to its side of the protocol.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "HeapCallCounter.h"
#include "HostedModule.h"
#include "ModuleDescription.h"
#include "ModuleLibrary.h"
#include "ScheduledUpdate.h"

namespace ovtool {

/** Test signals for every audio input, a pure function of seed, pin and
 *  frame, so two renders of one stimulus see identical inputs however they
 *  are cut into blocks. */
class Stimulus {
 public:
  enum class Kind {
    kMusical,  // sines and squares crossing zero, levels about -1.2 .. 1.2
    kNaN,
    kInfinities,    // +inf and -inf alternating in runs
    kDenormals,     // the musical signal scaled into the subnormal range
    kDenormalTwin,  // the same samples scaled back up by 2^64: same signs, normal sizes
    kSilence,
    kSpecialMix,  // NaN, infinities, denormals, zeros and ordinary values mixed
  };
  Stimulus(uint64_t seed, Kind kind);
  float Sample(int pin, uint64_t frame) const;
  static const char* KindName(Kind kind);

 private:
  struct PinSignal {
    double sine_cycles;  // cycles per frame
    double sine_phase;
    double sine_level;
    uint64_t square_period;  // frames
    uint64_t square_offset;
    double square_level;
  };
  float Musical(int pin, uint64_t frame) const;
  uint64_t m_seed;
  Kind m_kind;
  std::vector<PinSignal> m_pins;  // made for the first pins; later ones reuse them
};

/** Bit pattern the host writes into output buffers before each block; any
 *  left after the block was not written by the module. */
constexpr uint32_t kUnwrittenBits = 0x7FC0DEADu;

struct SessionSettings {
  double sample_rate = 48000.0;
  int block_size = 512;     // what SetBlockSize announces
  int largest_block = 512;  // the buffers' room for frames
  int largest_offset = 0;   // the buffers' room before the block
};

class ValidationSession {
 public:
  ValidationSession(const ovhost::ModuleLibrary& library, const ModuleDescription& module,
                    const SessionSettings& settings);
  ~ValidationSession();

  /** Sets rate and block size, opens, and queues the updates of time 0: every
   *  audio input Streaming, other inputs their default (enum pins an item
   *  `rng` picks, or the default item when rng is null). */
  void Open(std::mt19937_64* rng);
  /** Queued before the block whose frames contain its time. */
  void Schedule(const ScheduledUpdate& update);
  /** One block of `frames` at buffer offset `offset`; inputs from
   *  `stimulus`. Outputs are appended to Recorded(). Returns what the module
   *  did wrong in this block, or "" when nothing. With `counter`, allocations
   *  are counted around the process call only. */
  std::string Block(int offset, int frames, const Stimulus& stimulus, bool require_finite_output,
                    ovhost::HeapCallCounter* counter = nullptr);

  ovhost::HostedModule& Instance() { return *m_instance; }
  uint64_t Clock() const { return m_clock; }
  /** Every output sample rendered, per audio output (in pin order). */
  const std::vector<std::vector<float>>& Recorded() const { return m_recorded; }
  const std::vector<int>& OutputPins() const { return m_output_pins; }
  void KeepRecording(bool keep) { m_keep_recording = keep; }
  std::string Where() const;
  /** Time spent in the process entry alone, over every block so far. */
  double ProcessSeconds() const { return m_process_seconds; }
  /** The wall time of each block's process call, in order. */
  const std::vector<double>& BlockSeconds() const { return m_block_seconds; }

 private:
  const ModuleDescription& m_module;
  SessionSettings m_settings;
  std::unique_ptr<ovhost::HostedModule> m_instance;
  uint64_t m_clock = 0;                       // next frame to render
  std::vector<std::vector<float>> m_storage;  // per pin: guard, room, guard
  std::vector<float> m_input_copy;            // an input buffer as the host wrote it
  std::vector<ScheduledUpdate> m_pending;     // ascending times
  size_t m_next_pending = 0;
  std::vector<int> m_output_pins;
  std::vector<std::vector<float>> m_recorded;
  bool m_keep_recording = true;
  double m_process_seconds = 0.0;
  std::vector<double> m_block_seconds;  // each block's process call
};

/** The pins the checks change while rendering: every input but Float
 *  settings, which a module may answer by re-sizing its memory. */
std::vector<const PinDescription*> ChangeablePins(const ModuleDescription& module);
/** A random update of `pin` at `time`: a listed enum item, a Bool, a
 *  HostManaged value, or for an audio input a new status. */
ScheduledUpdate RandomUpdate(const PinDescription& pin, uint64_t time, std::mt19937_64& rng);

/** A float's bits in hex, for messages. */
std::string Bits(float value);

}  // namespace ovtool
