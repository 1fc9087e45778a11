#include "BridgedInstance.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "FrameRuns.h"

namespace ovlv2 {

namespace {

// The module's requests carry only its record, so the bridge finds the
// instance by the record's address in a fixed table. Instances are created
// and destroyed on the host's setup threads while others run on its audio
// threads, so the table is lock-free: an instance claims a slot for its whole
// life with one compare-and-swap (so a host that asks for more instances than
// the table holds is refused at instantiate), puts its module's record there
// while a module is started, and a request is found by a scan, with no
// allocation either way.
constexpr int kMostInstances = 1024;

struct InstanceSlot {
  std::atomic<BridgedInstance*> owner{nullptr};  // the instance, from Create to its end
  std::atomic<ModuleRecord*> record{nullptr};    // its module's record; null when none is started
};

InstanceSlot g_slots[kMostInstances];

int Claim(BridgedInstance* instance) {
  for (int i = 0; i < kMostInstances; ++i) {
    BridgedInstance* empty = nullptr;
    if (g_slots[i].owner.compare_exchange_strong(empty, instance, std::memory_order_acq_rel))
      return i;
  }
  return -1;
}

BridgedInstance* Find(const ModuleRecord* record) {
  for (InstanceSlot& slot : g_slots) {
    if (slot.record.load(std::memory_order_acquire) == record)
      return slot.owner.load(std::memory_order_acquire);
  }
  return nullptr;
}


}  // namespace

BridgedInstance::BridgedInstance(const PluginDescription& description,
                                 ovhost::ModuleMainFunction main, int block_size,
                                 double sample_rate)
    : m_description(description),
      m_main(main),
      m_block_size(block_size),
      m_sample_rate(sample_rate),
      m_controls(description, m_ports),
      m_midi(description.declarations.midi_record_controller) {
  for (const PortDescription& port : description.ports) {
    if (port.kind == PortKind::kAudioIn) {
      const int pin = port.pin;
      AudioInput input;
      input.port = port.index;
      input.pin = pin;
      input.midi_gate = pin == description.midi_gate;
      input.midi_pitch = pin == description.midi_pitch;
      input.midi_record = pin == description.midi_record;
      input.has_level = description.knob_of_pin[static_cast<size_t>(pin)] >= 0 ||
                        description.switch_of_pin[static_cast<size_t>(pin)] >= 0 ||
                        input.midi_gate || input.midi_pitch || input.midi_record;
      m_audio_inputs.push_back(input);
      if (pin == description.take_input) m_take_input = m_audio_inputs.size() - 1;
      if (pin == description.take_record) m_take_record = m_audio_inputs.size() - 1;
    } else if (port.kind == PortKind::kAudioOut) {
      AudioOutput output;
      output.port = port.index;
      m_audio_outputs.push_back(output);
    }
  }
}

std::unique_ptr<BridgedInstance> BridgedInstance::Create(const BridgedLibrary& library,
                                                         double sample_rate, int block_size,
                                                         const LV2_URID_Map* map,
                                                         const LV2_Feature* const* features) {
  const PluginDescription& description = library.description;
  const int block = std::clamp(block_size, 1, kLongestBlock);
  std::unique_ptr<BridgedInstance> instance(
      new (std::nothrow) BridgedInstance(description, library.library->Main(), block, sample_rate));
  if (instance == nullptr) return nullptr;
  instance->m_log.Attach(features, map);
  instance->m_slot = Claim(instance.get());
  if (instance->m_slot < 0) {
    instance->m_log.Error(description.name + ": no more than " + std::to_string(kMostInstances) +
                          " instances of the bridge can run at once");
    return nullptr;
  }
  // A module that gives no record cannot be an instance: refused now rather
  // than at an activation that has no way to fail.
  if (ModuleRecord* probe = instance->m_main(&HostCallbackEntry)) {
    probe->dispatcher(probe, kDispatchClose, 0, 0, nullptr, 0.0f);
  } else {
    instance->m_log.Error(description.name + ": the module library gives no instance");
    return nullptr;
  }
  const size_t ports = description.ports.size();
  instance->m_variables.assign(ports, nullptr);
  instance->m_ports.assign(ports, nullptr);
  instance->m_sent.assign(ports, 0);
  instance->m_silence.assign(static_cast<size_t>(block), 0.0f);
  for (AudioInput& input : instance->m_audio_inputs)
    input.scratch.assign(static_cast<size_t>(block), 0.0f);
  for (AudioOutput& output : instance->m_audio_outputs)
    output.scratch.assign(static_cast<size_t>(block), 0.0f);
  if (description.take_length >= 0) {
    // Room for the longest take the module keeps: its frames at the length
    // pin's largest value, and more (the module's buffer is a power of two).
    const PortDescription& length = description.ports[static_cast<size_t>(description.take_length)];
    const double longest = std::max(0.0, sample_rate * static_cast<double>(length.maximum) * 0.001);
    instance->m_take.Reserve(static_cast<uint64_t>(longest) + 1);
  }
  instance->m_map = map;
  instance->m_midi.Map(map);
  if (instance->HasSoundFile()) {
    instance->m_sound_file.Map(map);
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
      if (std::strcmp((*f)->URI, LV2_WORKER__schedule) == 0)
        instance->m_schedule = static_cast<const LV2_Worker_Schedule*>((*f)->data);
    }
  }
  return instance;
}

BridgedInstance::~BridgedInstance() {
  CloseModule();
  FreeUnreleased();
  if (m_slot >= 0) g_slots[m_slot].owner.store(nullptr, std::memory_order_release);
}

void BridgedInstance::CloseModule() {
  if (m_record == nullptr) return;
  // Out of the table first: once closed, the record's memory may become
  // another instance's record.
  g_slots[m_slot].record.store(nullptr, std::memory_order_release);
  m_record->dispatcher(m_record, kDispatchClose, 0, 0, nullptr, 0.0f);
  m_record = nullptr;
}

/** A module as a fresh instance has it: created, told the rate (the sampler
 *  sizes its buffer from the rate in force at Open) and the block size,
 *  opened at clock 0, and an update for every input queued at its first
 *  frame, so that the first run() finds the queue's entries claimed. */
bool BridgedInstance::StartModule() {
  CloseModule();
  m_clock = 0;
  ModuleRecord* record = m_main(&HostCallbackEntry);
  if (record == nullptr) return false;
  g_slots[m_slot].record.store(record, std::memory_order_release);
  m_record = record;
  for (int pin = 0; pin < m_description.pin_count; ++pin) {
    PinProperties properties{};
    m_record->dispatcher(m_record, kDispatchGetPinProperties, pin, 0, &properties, 0.0f);
    m_variables[static_cast<size_t>(pin)] = properties.variable;
  }
  for (AudioInput& input : m_audio_inputs) input.variable = m_variables[static_cast<size_t>(input.port)];
  for (AudioOutput& output : m_audio_outputs)
    output.variable = m_variables[static_cast<size_t>(output.port)];
  Dispatch(kDispatchSetSampleRate, 0, nullptr, static_cast<float>(m_sample_rate));
  Dispatch(kDispatchSetBlockSize, m_block_size);
  Dispatch(kDispatchOpen);
  QueueUpdates(true);
  return true;
}

bool BridgedInstance::Activate() {
  m_restart_pending.store(false, std::memory_order_relaxed);
  m_midi.Reset();
  m_take.SetRecording(false);
  if (!StartModule()) {
    m_log.Error(m_description.name + ": the module library gives no instance; the plug-in is silent");
    return false;
  }
  FeedTake(false);
  m_active = true;
  return true;
}

void BridgedInstance::RestoreTake(const std::vector<float>& last, uint64_t count,
                                  int32_t length_value) {
  if (m_description.take_input < 0) return;
  m_take.Store().Load(last, count);
  m_take_length_value = length_value;
  // A running instance starts afresh with the take at its next run, on the
  // audio thread: a host may restore a state (a preset, say) while it runs
  // the instance, and the module is never closed under a running block.
  if (m_active) m_restart_pending.store(true, std::memory_order_release);
}

int BridgedInstance::Dispatch(int opcode, int value, void* ptr, float opt) {
  return m_record->dispatcher(m_record, opcode, 0, value, ptr, opt);
}

int BridgedInstance::HostCallbackEntry(ModuleRecord* record, int code, int, int, void*, float) {
  const BridgedInstance* instance = Find(record);
  return instance == nullptr ? 0 : instance->Answer(code);
}

/** A host that shows nothing: the clock and the pin count are answered, status
 *  reports, forwarded values and sleep requests are taken and dropped (the
 *  plug-in keeps running whatever the module asks). */
int BridgedInstance::Answer(int code) const {
  switch (code) {
    case kHostGetSampleClock:
      return static_cast<int>(m_clock);
    case kHostGetPinCount:
      return m_description.pin_count;
    default:
      return 0;
  }
}

void BridgedInstance::QueueUpdate(int pin, int status, int32_t value) {
  OvEvent event{};
  event.time_stamp = m_clock;
  event.eventType = kEventPinUpdate;
  event.ptrParam = reinterpret_cast<void*>(static_cast<intptr_t>(pin));
  event.intParam = status;
  event.intParam2 = value;
  Dispatch(kDispatchAddEvent, 0, &event);
}

/** Control ports hold one value for the whole run, so a change takes effect
 *  at the run's first frame. After Open every input gets an update, in pin
 *  order: audio inputs become Streaming, controls send their values; but an
 *  expensive setting whose variable Open has already given the port's value
 *  is left as it is, since its update would only redo Open's work (the
 *  Sampler's buffer, sized again) at the first run(). A take kept from before
 *  brings the length setting it was made at. */
void BridgedInstance::QueueUpdates(bool every_pin) {
  if (every_pin) m_controls.Forget();  // the next run compares every control with what was sent
  for (const PortDescription& port : m_description.ports) {
    if (port.pin < 0 || port.index != port.pin) continue;  // the added ports are not pins
    const size_t i = static_cast<size_t>(port.index);
    if (port.kind == PortKind::kAudioIn) {
      if (every_pin) QueueUpdate(port.pin, kPinStreaming, 0);
      continue;
    }
    if (!port.IsPinControl()) continue;
    const bool take_length = port.pin == m_description.take_length;
    int32_t value = m_controls.Value(port);
    if (every_pin && take_length && m_take.Store().Count() > 0) value = m_take_length_value;
    if (!every_pin && value == m_sent[i]) continue;
    m_sent[i] = value;
    if (take_length) {
      if (!every_pin) m_take.Discard();  // the module discards its recording
      m_take_length_value = value;
    }
    if (every_pin && port.expensive && port.kind == PortKind::kFloat &&
        m_variables[i] != nullptr && std::memcmp(m_variables[i], &value, sizeof value) == 0) {
      continue;
    }
    QueueUpdate(port.pin, kPinOneOff, value);
  }
}

/** The knob's volts and the MIDI pitch, as a signal; then the switch's and
 *  the MIDI gate's or pedal's 1 while on. */
inline float BridgedInstance::AddedLevel(const AudioInput& input) const {
  double volts = m_controls.KnobVolts(input.pin);
  const MidiPlayer& midi = m_midi.Levels();
  if (input.midi_pitch) volts += midi.PitchVolts();
  // Volts to a signal as the host reads a level: a tenth, in double precision,
  // rounded to a float.
  float level = volts != 0.0 ? static_cast<float>(volts * 0.1) : 0.0f;
  level += m_controls.SwitchLevel(input.pin);
  if (input.midi_gate) level += midi.Gate();
  if (input.midi_record) level += midi.Record();
  return level;
}

/** Two buffers of the same length overlap when their starts lie less than
 *  the length apart either way: with the difference taken unsigned and the
 *  length less one added, one comparison (the frames are at least one). */
bool BridgedInstance::AliasesAnInput(const float* output, uint32_t frames) const {
  const uintptr_t bytes = static_cast<uintptr_t>(frames) * sizeof(float);
  const uintptr_t out = reinterpret_cast<uintptr_t>(output);
  for (const AudioInput& port : m_audio_inputs) {
    const uintptr_t in = reinterpret_cast<uintptr_t>(m_ports[static_cast<size_t>(port.port)]);
    if (in != 0 && in - out + (bytes - 1) < 2 * bytes - 1) return true;
  }
  return false;
}

/** The block is cut at every MIDI message, which changes the levels from its
 *  own frame on, as the module's pin changes do. An output the host shares
 *  with an input anywhere in the block is rendered aside for the whole block:
 *  the module may read an input frame after it wrote the output frame beside
 *  it. */
void BridgedInstance::Run(uint32_t frames) {
  if (frames == 0) return;
  // A plain load first: the exchange is a locked instruction, which would wait
  // for the last block's output to reach the cache on every run.
  if (m_restart_pending.load(std::memory_order_acquire) &&
      m_restart_pending.exchange(false, std::memory_order_acq_rel)) {
    Activate();
  }
  if (m_record == nullptr) {
    WriteSilence(frames);
    return;
  }
  if (m_controls.Moved()) QueueUpdates(false);  // else no control reads otherwise than last run
  m_outputs_aside = false;
  for (AudioOutput& output : m_audio_outputs) {
    const float* host = static_cast<const float*>(m_ports[static_cast<size_t>(output.port)]);
    output.aside = host == nullptr || AliasesAnInput(host, frames);
    m_outputs_aside |= output.aside;
  }
  const void* midi = m_description.midi_port >= 0
                         ? m_ports[static_cast<size_t>(m_description.midi_port)]
                         : nullptr;
  const uint32_t done = m_midi.Play(
      midi, frames, [this](uint32_t from, uint32_t to) { RunSpan(from, to - from); },
      [this](const LV2_Atom* atom, uint32_t size) { HandleMessage(atom, size); });
  // Most blocks are one piece without a MIDI message.
  if (done == 0 && frames <= static_cast<uint32_t>(m_block_size)) {
    RunPiece(0, static_cast<int>(frames));
  } else if (done < frames) {
    RunSpan(done, frames - done);
  }
  if (m_description.notify_port >= 0) {
    auto* notify = static_cast<LV2_Atom_Sequence*>(m_ports[static_cast<size_t>(m_description.notify_port)]);
    if (notify != nullptr) {
      const bool current = m_take.Store().Generation() == m_file_generation.load(std::memory_order_relaxed);
      m_sound_file.Notify(notify, m_notify_pending && current && m_sound_file_path[0] != '\0'
                                      ? m_sound_file_path
                                      : nullptr);
      m_notify_pending = false;
    }
  }
}

/** An instance without a module (its activation failed) plays nothing, and
 *  says so in every connected output. */
void BridgedInstance::WriteSilence(uint32_t frames) {
  for (const AudioOutput& output : m_audio_outputs) {
    float* host = static_cast<float*>(m_ports[static_cast<size_t>(output.port)]);
    if (host != nullptr) std::fill(host, host + frames, 0.0f);
  }
}

void BridgedInstance::RunSpan(uint32_t offset, uint32_t frames) {
  for (uint32_t done = 0; done < frames;) {
    const int piece =
        static_cast<int>(std::min<uint32_t>(frames - done, static_cast<uint32_t>(m_block_size)));
    RunPiece(offset + done, piece);
    done += static_cast<uint32_t>(piece);
  }
}

/** Each audio pin's variable gets the address of the piece's first frame, so
 *  the piece is processed at buffer offset 0. An input with a level added is
 *  written aside with it; an output set aside is copied to the host's buffer
 *  afterwards. */
void BridgedInstance::RunPiece(uint32_t offset, int frames) {
  for (AudioInput& input : m_audio_inputs) {
    const float* host = static_cast<const float*>(m_ports[static_cast<size_t>(input.port)]);
    const float* signal = host != nullptr ? host + offset : m_silence.data();
    // The module only reads its inputs.
    input.bound = input.has_level ? WithLevel(input, signal, frames) : const_cast<float*>(signal);
    std::memcpy(input.variable, &input.bound, sizeof input.bound);
  }
  for (AudioOutput& output : m_audio_outputs) {
    float* host = static_cast<float*>(m_ports[static_cast<size_t>(output.port)]);
    float* bound = output.aside ? output.scratch.data() : host + offset;
    std::memcpy(output.variable, &bound, sizeof bound);
  }
  if (m_take_input != kNone) {
    m_take.Keep(m_audio_inputs[m_take_input].bound, m_audio_inputs[m_take_record].bound, frames);
  }
  m_record->process(m_record, 0, frames);
  if (m_outputs_aside) {
    for (const AudioOutput& output : m_audio_outputs) {
      float* host = static_cast<float*>(m_ports[static_cast<size_t>(output.port)]);
      if (output.aside && host != nullptr) {
        std::memcpy(host + offset, output.scratch.data(), static_cast<size_t>(frames) * sizeof(float));
      }
    }
  }
  m_clock += static_cast<uint32_t>(frames);
}

/** The input's signal with its level added, written aside; the signal itself
 *  while no level is added. A silent input with a level is the level alone:
 *  the frames set aside already hold it while the level stands (a knob, a
 *  switch), so a block costs a look at the input rather than a sum per frame. */
inline float* BridgedInstance::WithLevel(AudioInput& input, const float* signal, int frames) {
  const float level = AddedLevel(input);
  if (level == 0.0f) return const_cast<float*>(signal);
  if (!IsSilent(signal, frames)) {
    AddLevel(signal, level, frames, input.scratch.data());
    input.scratch_is_level = false;
  } else if (!input.scratch_is_level || input.scratch_level != level) {
    std::fill(input.scratch.begin(), input.scratch.end(), level);
    input.scratch_is_level = true;
    input.scratch_level = level;
  }
  return input.scratch.data();
}

/** The kept take into the fresh module: its frames at the take input with
 *  the record input high, every other audio input silent but for its knob,
 *  the output set aside. A take longer than the store is fed as many frames
 *  as it had modulo the store's length, the store's frames last, so that the
 *  module's buffer (a power of two no longer than the store) ends as it did. */
void BridgedInstance::FeedTake(bool end_a_recording_first) {
  const TakeStore& take = m_take.Store();
  const uint64_t count = take.Count();
  if (m_description.take_input < 0 || count == 0) return;
  const uint64_t kept = take.Kept(count);
  const uint64_t padding = (count - kept) % take.Capacity();
  if (end_a_recording_first) {
    // One frame with Record low, so that the frames fed next make a new
    // take rather than lengthen one the module is recording.
    for (size_t k = 0; k < m_audio_inputs.size(); ++k) {
      AudioInput& input = m_audio_inputs[k];
      input.scratch_is_level = false;
      input.scratch[0] = k == m_take_input || k == m_take_record ? 0.0f : AddedLevel(input);
      float* bound = input.scratch.data();
      std::memcpy(input.variable, &bound, sizeof bound);
    }
    for (AudioOutput& output : m_audio_outputs) {
      float* bound = output.scratch.data();
      std::memcpy(output.variable, &bound, sizeof bound);
    }
    m_record->process(m_record, 0, 1);
    m_clock += 1;
  }
  for (uint64_t fed = 0; fed < padding + kept;) {
    const int frames = static_cast<int>(std::min<uint64_t>(padding + kept - fed,
                                                           static_cast<uint64_t>(m_block_size)));
    for (size_t k = 0; k < m_audio_inputs.size(); ++k) {
      AudioInput& input = m_audio_inputs[k];
      float* bound = input.scratch.data();
      input.scratch_is_level = false;
      if (k == m_take_input) {
        for (int f = 0; f < frames; ++f) {
          const uint64_t at = fed + static_cast<uint64_t>(f);
          bound[f] = at < padding ? 0.0f : take.Frame(count, at - padding);
        }
      } else {
        const float level = k == m_take_record ? 1.0f : AddedLevel(input);
        std::fill(bound, bound + frames, level);
      }
      std::memcpy(input.variable, &bound, sizeof bound);
    }
    for (AudioOutput& output : m_audio_outputs) {
      float* bound = output.scratch.data();
      std::memcpy(output.variable, &bound, sizeof bound);
    }
    m_record->process(m_record, 0, frames);
    m_clock += static_cast<uint32_t>(frames);
    fed += static_cast<uint64_t>(frames);
  }
  m_take.SetRecording(true);
}

}  // namespace ovlv2
