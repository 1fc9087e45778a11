// One module instance behind an LV2 plug-in instance: the bridge is its host.
// Every activation starts a fresh module through `main` (rate, block size,
// Open, an update for every input), then feeds it the take it held, so that
// an activation resets everything but the take, as reloading a sample would.
// Every run binds the host's port buffers to the module's audio pins (with a
// knob's level or a MIDI signal added where the bundle declares one), turns
// changed control ports into PinUpdate events at the block's start, cuts the
// block at every MIDI message, and calls the process entry in pieces no
// longer than the block size. It keeps the sample clock the module asks for.
//
// Everything run() needs is claimed by Create and Activate: run() itself
// allocates nothing, takes no lock and does no I/O on the bridge's side. The
// one exception is the module's own: a change of a setting the bundle
// declares expensive (the Sampler's "Max Sample ms") re-sizes its buffer.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "HostLog.h"
#include "MidiPlayer.h"
#include "ModuleLibrary.h"
#include "OvProtocol.h"
#include "PluginDescription.h"
#include "TakeStore.h"

namespace ovlv2 {

/** A module library loaded from a bundle, with its description. */
struct BridgedLibrary {
  std::unique_ptr<ovhost::ModuleLibrary> library;
  PluginDescription description;
};

class BridgedInstance {
 public:
  /** The block size when the host states no bufsz:maxBlockLength. */
  static constexpr int kDefaultBlockSize = 4096;
  /** Longer blocks the host states are cut to this many frames. */
  static constexpr int kLongestBlock = 1 << 16;

  /** Null, with the reason in the host's log, when the bridge cannot claim
   *  the instance's memory, already runs as many instances as it can answer,
   *  or the module library gives no instance. `map` may be null: the MIDI
   *  input then plays nothing. `features` are the host's (for its log). */
  static std::unique_ptr<BridgedInstance> Create(const BridgedLibrary& library, double sample_rate,
                                                 int block_size, const LV2_URID_Map* map,
                                                 const LV2_Feature* const* features);
  /** Closes the module, started or not. */
  ~BridgedInstance();
  BridgedInstance(const BridgedInstance&) = delete;
  BridgedInstance& operator=(const BridgedInstance&) = delete;

  void ConnectPort(uint32_t port, void* data);
  /** A fresh module, fed the take. False when the module gives no record;
   *  run() then writes silence. */
  bool Activate();
  void Deactivate() { m_active = false; }
  void Run(uint32_t frames);

  int BlockSize() const { return m_block_size; }
  const PluginDescription& Description() const { return m_description; }
  const TakeStore& Take() const { return m_take; }
  const LV2_URID_Map* UridMap() const { return m_map; }
  const HostLog& Log() const { return m_log; }
  /** The take length pin's value in force for the take (its PinUpdate value). */
  int32_t TakeLengthValue() const { return m_take_length_value; }
  /** A take from a saved session: kept, and fed to the module now when the
   *  plug-in is active (the host runs no block meanwhile), else at the next
   *  activation. `length_value` is the take length pin's value it was made at. */
  void RestoreTake(const std::vector<float>& last, uint64_t count, int32_t length_value);

 private:
  BridgedInstance(const PluginDescription& description, ovhost::ModuleMainFunction main,
                  int block_size, double sample_rate);
  static int HostCallbackEntry(ModuleRecord* record, int code, int index, int value, void* ptr,
                               float opt);
  int Answer(int code) const;
  int Dispatch(int opcode, int value = 0, void* ptr = nullptr, float opt = 0.0f);
  void CloseModule();
  bool StartModule();
  void FeedTake();
  /** The PinUpdate value a control port's reading stands for. */
  int32_t ControlValue(const PortDescription& port) const;
  void QueueUpdate(int pin, int status, int32_t value);
  void QueueUpdates(bool every_pin);
  /** The level added to an audio pin's signal: its knob and the MIDI input. */
  float AddedLevel(int pin) const;
  void WriteSilence(uint32_t frames);
  void RunSpan(uint32_t offset, uint32_t frames);
  void RunPiece(uint32_t offset, int frames);
  void KeepTakeFrames(int frames);
  bool AliasesAnInput(const float* output, int frames, uint32_t offset) const;

  const PluginDescription& m_description;  // the plug-in's ports; its bundle outlives the instance
  const ovhost::ModuleMainFunction m_main;  // the module library's `main`
  ModuleRecord* m_record = nullptr;        // the module's record; null when none is started
  const int m_block_size;                  // the longest piece handed to the process entry
  const double m_sample_rate;
  uint32_t m_clock = 0;   // the time of the next frame the module will process
  bool m_active = false;  // between activate and deactivate
  int m_slot = -1;                      // the instance's entry in the bridge's table
  const LV2_URID_Map* m_map = nullptr;  // the host's, for the state's keys; may be null
  HostLog m_log;                        // the host's log, for what the instance refuses
  LV2_URID m_midi_event = 0;            // midi:MidiEvent, 0 without a URID map
  LV2_URID m_atom_sequence = 0;         // atom:Sequence, the MIDI port's buffer type
  MidiPlayer m_midi;                    // the MIDI input's levels
  TakeStore m_take;                     // the take, as fed to the module
  bool m_recording = false;             // the last frame's take record input was above zero
  int32_t m_take_length_value = 0;      // the take length pin's value the take was made at
  std::vector<void*> m_variables;       // each pin's variable, from GetPinProperties
  std::vector<void*> m_ports;           // each port's buffer as the host connected it
  std::vector<float*> m_bound;          // each audio pin's buffer in the current piece
  std::vector<int32_t> m_sent;          // each pin control port's value as last sent
  std::vector<float> m_silence;         // read by audio inputs the host left unconnected
  std::vector<std::vector<float>> m_scratch;  // per audio pin: an output written aside (host
                                              // buffer missing or shared with an input), or an
                                              // input with a level added
};

}  // namespace ovlv2
