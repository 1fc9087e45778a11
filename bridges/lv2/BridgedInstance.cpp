#include "BridgedInstance.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>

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

int32_t BitsOf(float value) {
  int32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

BridgedInstance::BridgedInstance(const PluginDescription& description,
                                 ovhost::ModuleMainFunction main, int block_size,
                                 double sample_rate)
    : m_description(description),
      m_main(main),
      m_block_size(block_size),
      m_sample_rate(sample_rate),
      m_midi(description.declarations.midi_record_controller) {}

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
  instance->m_bound.assign(ports, nullptr);
  instance->m_sent.assign(ports, 0);
  instance->m_silence.assign(static_cast<size_t>(block), 0.0f);
  instance->m_scratch.resize(ports);
  for (const PortDescription& port : description.ports) {
    if (port.IsAudio())
      instance->m_scratch[static_cast<size_t>(port.index)].assign(static_cast<size_t>(block), 0.0f);
  }
  if (description.take_length >= 0) {
    // Room for the longest take the module keeps: its frames at the length
    // pin's largest value, and more (the module's buffer is a power of two).
    const PortDescription& length = description.ports[static_cast<size_t>(description.take_length)];
    const double longest = std::max(0.0, sample_rate * static_cast<double>(length.maximum) * 0.001);
    instance->m_take.Reserve(static_cast<uint64_t>(longest) + 1);
  }
  instance->m_map = map;
  if (map != nullptr) {
    instance->m_midi_event = map->map(map->handle, LV2_MIDI__MidiEvent);
    instance->m_atom_sequence = map->map(map->handle, LV2_ATOM__Sequence);
  }
  return instance;
}

BridgedInstance::~BridgedInstance() {
  CloseModule();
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
  Dispatch(kDispatchSetSampleRate, 0, nullptr, static_cast<float>(m_sample_rate));
  Dispatch(kDispatchSetBlockSize, m_block_size);
  Dispatch(kDispatchOpen);
  QueueUpdates(true);
  return true;
}

bool BridgedInstance::Activate() {
  m_midi = MidiPlayer(m_description.declarations.midi_record_controller);
  m_recording = false;
  if (!StartModule()) {
    m_log.Error(m_description.name + ": the module library gives no instance; the plug-in is silent");
    return false;
  }
  FeedTake();
  m_active = true;
  return true;
}

void BridgedInstance::RestoreTake(const std::vector<float>& last, uint64_t count,
                                  int32_t length_value) {
  if (m_description.take_input < 0) return;
  m_take.Load(last, count);
  m_take_length_value = length_value;
  if (m_active) Activate();
}

int BridgedInstance::Dispatch(int opcode, int value, void* ptr, float opt) {
  return m_record->dispatcher(m_record, opcode, 0, value, ptr, opt);
}

void BridgedInstance::ConnectPort(uint32_t port, void* data) {
  if (port < m_ports.size()) m_ports[port] = data;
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

int32_t BridgedInstance::ControlValue(const PortDescription& port) const {
  const float* connected = static_cast<const float*>(m_ports[static_cast<size_t>(port.index)]);
  const float reading = connected != nullptr ? *connected : port.default_value;
  switch (port.kind) {
    case PortKind::kEnum: {
      if (std::isnan(reading)) return static_cast<int32_t>(port.default_value);
      if (port.toggled) return reading > 0.0f ? 1 : 0;
      // The nearest item; a host outside the port's range gets the end item.
      const float last = static_cast<float>(port.items.size() - 1);
      return static_cast<int32_t>(std::nearbyint(std::clamp(reading, 0.0f, last)));
    }
    case PortKind::kToggle:
      return reading > 0.0f ? 1 : 0;
    default:
      // The module takes every float value, so the host's value goes in as it is.
      return BitsOf(reading);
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
  for (const PortDescription& port : m_description.ports) {
    if (port.pin < 0 || port.index != port.pin) continue;  // the added ports are not pins
    const size_t i = static_cast<size_t>(port.index);
    if (port.kind == PortKind::kAudioIn) {
      if (every_pin) QueueUpdate(port.pin, kPinStreaming, 0);
      continue;
    }
    if (!port.IsPinControl()) continue;
    const bool take_length = port.pin == m_description.take_length;
    int32_t value = ControlValue(port);
    if (every_pin && take_length && m_take.Count() > 0) value = m_take_length_value;
    if (!every_pin && value == m_sent[i]) continue;
    m_sent[i] = value;
    if (take_length) {
      if (!every_pin) m_take.Begin();  // the module discards its recording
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
float BridgedInstance::AddedLevel(int pin) const {
  double volts = 0.0;
  const int knob = m_description.knob_of_pin[static_cast<size_t>(pin)];
  if (knob >= 0) {
    const PortDescription& port = m_description.ports[static_cast<size_t>(knob)];
    const float* connected = static_cast<const float*>(m_ports[static_cast<size_t>(knob)]);
    const float reading = connected != nullptr ? *connected : port.default_value;
    volts += std::isfinite(reading) ? reading : port.default_value;
  }
  if (pin == m_description.midi_pitch) volts += m_midi.PitchVolts();
  // Volts to a signal as the host reads a level: a tenth, in double precision,
  // rounded to a float.
  float level = volts != 0.0 ? static_cast<float>(volts * 0.1) : 0.0f;
  const int toggle = m_description.switch_of_pin[static_cast<size_t>(pin)];
  if (toggle >= 0) {
    const float* connected = static_cast<const float*>(m_ports[static_cast<size_t>(toggle)]);
    if (connected != nullptr && *connected > 0.0f) level += 1.0f;
  }
  if (pin == m_description.midi_gate) level += m_midi.Gate();
  if (pin == m_description.midi_record) level += m_midi.Record();
  return level;
}

bool BridgedInstance::AliasesAnInput(const float* output, int frames, uint32_t offset) const {
  const uintptr_t out_begin = reinterpret_cast<uintptr_t>(output);
  const uintptr_t out_end = out_begin + static_cast<uintptr_t>(frames) * sizeof(float);
  for (const PortDescription& port : m_description.ports) {
    if (port.kind != PortKind::kAudioIn) continue;
    const float* input = static_cast<const float*>(m_ports[static_cast<size_t>(port.index)]);
    if (input == nullptr) continue;
    const uintptr_t in_begin = reinterpret_cast<uintptr_t>(input + offset);
    const uintptr_t in_end = in_begin + static_cast<uintptr_t>(frames) * sizeof(float);
    if (in_begin < out_end && out_begin < in_end) return true;
  }
  return false;
}

/** The block is cut at every MIDI message, which changes the levels from its
 *  own frame on, as the module's pin changes do. */
void BridgedInstance::Run(uint32_t frames) {
  if (frames == 0) return;
  if (m_record == nullptr) {
    WriteSilence(frames);
    return;
  }
  QueueUpdates(false);
  uint32_t done = 0;
  const auto* sequence = m_description.midi_port >= 0
                             ? static_cast<const LV2_Atom_Sequence*>(
                                   m_ports[static_cast<size_t>(m_description.midi_port)])
                             : nullptr;
  // A sequence of events, or nothing: the port's buffer is read only as what
  // its header says it is, and no event is read past the sequence's end.
  if (sequence != nullptr && m_midi_event != 0 && sequence->atom.type == m_atom_sequence &&
      sequence->atom.size >= sizeof(LV2_Atom_Sequence_Body)) {
    const auto* end = reinterpret_cast<const uint8_t*>(&sequence->body) + sequence->atom.size;
    LV2_ATOM_SEQUENCE_FOREACH(sequence, event) {
      const auto* body = reinterpret_cast<const uint8_t*>(event + 1);
      if (body > end || event->body.size > static_cast<size_t>(end - body)) break;
      if (event->body.type != m_midi_event) continue;
      const int64_t time = event->time.frames;
      const uint32_t at = time <= static_cast<int64_t>(done)     ? done
                          : time >= static_cast<int64_t>(frames) ? frames
                                                                 : static_cast<uint32_t>(time);
      if (at > done) RunSpan(done, at - done);
      done = at;
      m_midi.Take(reinterpret_cast<const uint8_t*>(event + 1), event->body.size);
    }
  }
  if (done < frames) RunSpan(done, frames - done);
}

/** An instance without a module (its activation failed) plays nothing, and
 *  says so in every connected output. */
void BridgedInstance::WriteSilence(uint32_t frames) {
  for (const PortDescription& port : m_description.ports) {
    if (port.kind != PortKind::kAudioOut) continue;
    float* host = static_cast<float*>(m_ports[static_cast<size_t>(port.index)]);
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
 *  written aside with it. An output the host shares with an input is rendered
 *  aside and copied over afterwards: the module may read an input frame after
 *  it wrote the output frame beside it. */
void BridgedInstance::RunPiece(uint32_t offset, int frames) {
  for (const PortDescription& port : m_description.ports) {
    if (!port.IsAudio()) continue;
    const size_t i = static_cast<size_t>(port.index);
    float* host = static_cast<float*>(m_ports[i]);
    float* bound;
    if (port.kind == PortKind::kAudioIn) {
      const float level = AddedLevel(port.pin);
      if (level == 0.0f) {
        bound = host != nullptr ? host + offset : m_silence.data();
      } else {
        bound = m_scratch[i].data();
        const float* signal = host != nullptr ? host + offset : m_silence.data();
        for (int f = 0; f < frames; ++f) bound[f] = signal[f] + level;
      }
    } else {
      const bool aside = host == nullptr || AliasesAnInput(host + offset, frames, offset);
      bound = aside ? m_scratch[i].data() : host + offset;
    }
    std::memcpy(m_variables[i], &bound, sizeof bound);
    m_bound[i] = bound;
  }
  KeepTakeFrames(frames);
  m_record->process(m_record, 0, frames);
  for (const PortDescription& port : m_description.ports) {
    if (port.kind != PortKind::kAudioOut) continue;
    const size_t i = static_cast<size_t>(port.index);
    float* host = static_cast<float*>(m_ports[i]);
    if (host != nullptr && m_bound[i] == m_scratch[i].data()) {
      std::memcpy(host + offset, m_bound[i], static_cast<size_t>(frames) * sizeof(float));
    }
  }
  m_clock += static_cast<uint32_t>(frames);
}

/** The take input's frames while the take record input is above zero, as
 *  the module records them; a frame at zero or below ends the take. */
void BridgedInstance::KeepTakeFrames(int frames) {
  if (m_description.take_input < 0) return;
  const float* input = m_bound[static_cast<size_t>(m_description.take_input)];
  const float* record = m_bound[static_cast<size_t>(m_description.take_record)];
  for (int f = 0; f < frames; ++f) {
    if (record[f] > 0.0f) {
      if (!m_recording) m_take.Begin();
      m_take.Append(input[f]);
      m_recording = true;
    } else {
      m_recording = false;
    }
  }
}

/** The kept take into the fresh module: its frames at the take input with
 *  the record input high, every other audio input silent but for its knob,
 *  the output set aside. A take longer than the store is fed as many frames
 *  as it had modulo the store's length, the store's frames last, so that the
 *  module's buffer (a power of two no longer than the store) ends as it did. */
void BridgedInstance::FeedTake() {
  const uint64_t count = m_take.Count();
  if (m_description.take_input < 0 || count == 0) return;
  const uint64_t kept = m_take.Kept(count);
  const uint64_t padding = (count - kept) % m_take.Capacity();
  const size_t input = static_cast<size_t>(m_description.take_input);
  const size_t record = static_cast<size_t>(m_description.take_record);
  for (uint64_t fed = 0; fed < padding + kept;) {
    const int frames = static_cast<int>(std::min<uint64_t>(padding + kept - fed,
                                                           static_cast<uint64_t>(m_block_size)));
    for (const PortDescription& port : m_description.ports) {
      if (!port.IsAudio()) continue;
      const size_t i = static_cast<size_t>(port.index);
      float* bound = m_scratch[i].data();
      if (i == input) {
        for (int f = 0; f < frames; ++f) {
          const uint64_t at = fed + static_cast<uint64_t>(f);
          bound[f] = at < padding ? 0.0f : m_take.Frame(count, at - padding);
        }
      } else if (port.kind == PortKind::kAudioIn) {
        const float level = i == record ? 1.0f : AddedLevel(port.pin);
        std::fill(bound, bound + frames, level);
      }
      std::memcpy(m_variables[i], &bound, sizeof bound);
    }
    m_record->process(m_record, 0, frames);
    m_clock += static_cast<uint32_t>(frames);
    fed += static_cast<uint64_t>(frames);
  }
  m_recording = true;
}

}  // namespace ovlv2
