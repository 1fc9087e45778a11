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
// allocates nothing, takes no lock and does no I/O on the bridge's side. Two
// exceptions: a change of a setting the bundle declares expensive (the
// Sampler's "Max Sample ms") makes the module re-size its buffer, and the
// first run after a state was restored into a running instance starts a
// fresh module (its Open claims its memory) with the restored take.
// A sound file is read on the host's worker; its frames are fed to the
// module on the audio thread between two runs (no allocation, but the
// module's work for every frame of the take, once).
//
// The instance wires what lives in rooms of its own: ControlPorts (the
// controls), MidiInput (the MIDI input), KeptTake (the take kept for the
// session), SoundFileLoading.cpp with SoundFile and SoundFileParameter (the
// sound file), TakeState (the session's state).
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ControlPorts.h"
#include "HostLog.h"
#include "KeptTake.h"
#include "MidiInput.h"
#include "ModuleLibrary.h"
#include "OvProtocol.h"
#include "PluginDescription.h"
#include "SoundFileParameter.h"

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

  /** Inlined into the plug-in's connect_port: a host may connect every
   *  port before every run. */
  void ConnectPort(uint32_t port, void* data) {
    if (port < m_ports.size()) m_ports[port] = data;
  }
  /** A fresh module, fed the take. False when the module gives no record;
   *  run() then writes silence. */
  bool Activate();
  void Deactivate() { m_active = false; }
  void Run(uint32_t frames);

  int BlockSize() const { return m_block_size; }
  const PluginDescription& Description() const { return m_description; }
  const TakeStore& Take() const { return m_take.Store(); }
  const LV2_URID_Map* UridMap() const { return m_map; }
  const HostLog& Log() const { return m_log; }
  /** The take length pin's value in force for the take (its PinUpdate value). */
  int32_t TakeLengthValue() const { return m_take_length_value; }
  /** A take from a saved session: kept, and fed to a fresh module at the
   *  next run when the plug-in is active, else at the next activation.
   *  `length_value` is the take length pin's value it was made at. */
  void RestoreTake(const std::vector<float>& last, uint64_t count, int32_t length_value);

  // The sound file parameter, when the bundle declares one: a patch:Set at
  // the atom input schedules the file's loading on the host's worker; its
  // response (on the audio thread, between runs) gives the module the file's
  // frames as a take, with Record high, exactly as a recorded one.
  bool HasSoundFile() const { return m_description.notify_port >= 0; }
  LV2_Worker_Status Work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                         uint32_t size, const void* data);
  LV2_Worker_Status WorkResponse(uint32_t size, const void* data);
  /** The file the take came from, as the host named it; empty when none. */
  std::string SoundFilePath() const;
  /** From a saved session: the take came from `path` (the host shows it). */
  void RestoreSoundFilePath(const std::string& path);
  /** Loads `path` into the take now, off the audio thread (a session that
   *  names a file but holds no take), as much as fits a take length setting
   *  of `ms`. False, with the reason logged, when the file is refused. */
  bool LoadSoundFileNow(const std::string& path, float ms);
  const SoundFileParameter& SoundFile() const { return m_sound_file; }

 private:
  BridgedInstance(const PluginDescription& description, ovhost::ModuleMainFunction main,
                  int block_size, double sample_rate);
  static int HostCallbackEntry(ModuleRecord* record, int code, int index, int value, void* ptr,
                               float opt);
  int Answer(int code) const;
  int Dispatch(int opcode, int value = 0, void* ptr = nullptr, float opt = 0.0f);
  void CloseModule();
  bool StartModule();
  void FeedTake(bool end_a_recording_first);
  void HandleMessage(const LV2_Atom* atom, uint32_t size);
  /** Frames of a take that fit the take length setting in force. */
  uint64_t FramesThatFit() const;
  void SetSoundFilePath(const char* path);
  void FreeUnreleased();
  void QueueUpdate(int pin, int status, int32_t value);
  void QueueUpdates(bool every_pin);
  void WriteSilence(uint32_t frames);
  void RunSpan(uint32_t offset, uint32_t frames);
  /** Inlined where it is called: one piece is most runs' whole work. */
  [[gnu::always_inline]] inline void RunPiece(uint32_t offset, int frames);
  bool AliasesAnInput(const float* output, uint32_t frames) const;

  /** An audio input, as run() binds it. */
  struct AudioInput {
    int port = 0;             // its port (and pin) index
    int pin = 0;
    bool has_level = false;   // a knob, a switch or the MIDI input adds to its signal
    bool midi_gate = false, midi_pitch = false, midi_record = false;  // the MIDI level it takes
    void* variable = nullptr;  // the module's variable for it, from GetPinProperties
    float* bound = nullptr;    // the buffer the module reads in the current piece
    std::vector<float> scratch;      // the signal with a level added, or the take being fed
    bool scratch_is_level = false;   // the scratch holds only scratch_level, in every frame
    float scratch_level = 0.0f;
  };
  /** An audio output, as run() binds it. */
  struct AudioOutput {
    int port = 0;
    void* variable = nullptr;
    bool aside = false;          // this run renders into the scratch (no host buffer, or one
                                 // shared with an input), copied to the host's afterwards
    std::vector<float> scratch;
  };
  static constexpr size_t kNone = static_cast<size_t>(-1);

  /** The level added to an audio input's signal: its knob, its switch and the MIDI input. */
  float AddedLevel(const AudioInput& input) const;

  float* WithLevel(AudioInput& input, const float* signal, int frames);

  const PluginDescription& m_description;  // the plug-in's ports; its bundle outlives the instance
  const ovhost::ModuleMainFunction m_main;  // the module library's `main`
  ModuleRecord* m_record = nullptr;        // the module's record; null when none is started
  const int m_block_size;                  // the longest piece handed to the process entry
  const double m_sample_rate;
  uint32_t m_clock = 0;   // the time of the next frame the module will process
  bool m_active = false;  // between activate and deactivate
  std::atomic<bool> m_restart_pending{false};  // a restored take waits for the next run
  int m_slot = -1;                      // the instance's entry in the bridge's table
  const LV2_URID_Map* m_map = nullptr;  // the host's, for the state's keys; may be null
  HostLog m_log;                        // the host's log, for what the instance refuses
  std::vector<void*> m_ports;           // each port's buffer as the host connected it
  ControlPorts m_controls;              // the control ports' readings, over m_ports
  MidiInput m_midi;                     // the MIDI input's levels
  KeptTake m_take;                      // the take, as fed to the module
  int32_t m_take_length_value = 0;      // the take length pin's value the take was made at
  std::vector<AudioInput> m_audio_inputs;    // in port order
  std::vector<AudioOutput> m_audio_outputs;  // in port order
  bool m_outputs_aside = false;              // this run renders an output aside
  size_t m_take_input = kNone, m_take_record = kNone;  // the take's pins among the inputs
  SoundFileParameter m_sound_file;                  // the file parameter's messages
  const LV2_Worker_Schedule* m_schedule = nullptr;  // the host's worker; null: none offered
  static constexpr size_t kLongestPath = 4096;
  char m_sound_file_path[kLongestPath] = {};        // the file the take came from
  std::atomic<uint32_t> m_path_writes{0};           // odd while the path is being written
  std::atomic<uint64_t> m_file_generation{~uint64_t{0}};  // the take store's generation the
                                                           // file's frames were loaded in
  bool m_notify_pending = false;  // the notify output owes the host the path
  void* m_unreleased = nullptr;   // a read file the worker could not be handed back to free
  std::vector<void*> m_variables;       // each pin's variable, from GetPinProperties
  std::vector<int32_t> m_sent;          // each pin control port's value as last sent
  std::vector<float> m_silence;         // read by audio inputs the host left unconnected
};

}  // namespace ovlv2
