#include "BridgedInstance.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace ovlv2 {

namespace {

// The module's requests carry only its record, so the bridge finds the
// instance by the record's address in a fixed table. Instances are created
// and destroyed on the host's setup threads while others run on its audio
// threads, so the table is lock-free: a slot is claimed with one
// compare-and-swap and found by a scan, with no allocation either way.
constexpr int kMostInstances = 1024;

struct InstanceSlot {
  std::atomic<ModuleRecord*> record{nullptr};
  std::atomic<BridgedInstance*> instance{nullptr};
};

InstanceSlot g_slots[kMostInstances];

bool Register(ModuleRecord* record, BridgedInstance* instance) {
  for (InstanceSlot& slot : g_slots) {
    ModuleRecord* empty = nullptr;
    if (slot.record.compare_exchange_strong(empty, record, std::memory_order_acq_rel)) {
      slot.instance.store(instance, std::memory_order_release);
      return true;
    }
  }
  return false;
}

BridgedInstance* Find(const ModuleRecord* record) {
  for (InstanceSlot& slot : g_slots) {
    if (slot.record.load(std::memory_order_acquire) == record)
      return slot.instance.load(std::memory_order_acquire);
  }
  return nullptr;
}

void Unregister(const ModuleRecord* record) {
  for (InstanceSlot& slot : g_slots) {
    if (slot.record.load(std::memory_order_acquire) == record) {
      slot.instance.store(nullptr, std::memory_order_release);
      slot.record.store(nullptr, std::memory_order_release);
      return;
    }
  }
}

int32_t BitsOf(float value) {
  int32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

BridgedInstance::BridgedInstance(const PluginDescription& description, int block_size)
    : m_description(description), m_block_size(block_size) {}

std::unique_ptr<BridgedInstance> BridgedInstance::Create(const BridgedLibrary& library,
                                                         double sample_rate, int block_size) {
  const PluginDescription& description = library.description;
  const int block = std::clamp(block_size, 1, kLongestBlock);
  std::unique_ptr<BridgedInstance> instance(new BridgedInstance(description, block));
  ModuleRecord* record = library.library->Main()(&HostCallbackEntry);
  if (record == nullptr) return nullptr;
  if (!Register(record, instance.get())) {
    record->dispatcher(record, kDispatchClose, 0, 0, nullptr, 0.0f);
    return nullptr;
  }
  instance->m_record = record;

  const size_t ports = description.ports.size();
  instance->m_variables.assign(ports, nullptr);
  instance->m_ports.assign(ports, nullptr);
  instance->m_bound.assign(ports, nullptr);
  instance->m_sent.assign(ports, 0);
  instance->m_silence.assign(static_cast<size_t>(block), 0.0f);
  instance->m_scratch.resize(ports);
  for (const PortDescription& port : description.ports) {
    PinProperties properties{};
    record->dispatcher(record, kDispatchGetPinProperties, port.index, 0, &properties, 0.0f);
    instance->m_variables[static_cast<size_t>(port.index)] = properties.variable;
    if (port.kind == PortKind::kAudioOut)
      instance->m_scratch[static_cast<size_t>(port.index)].assign(static_cast<size_t>(block), 0.0f);
  }
  // The sampler sizes its buffer from the rate in force at Open, so the rate
  // and block size go in first.
  instance->Dispatch(kDispatchSetSampleRate, 0, nullptr, static_cast<float>(sample_rate));
  instance->Dispatch(kDispatchSetBlockSize, block);
  return instance;
}

BridgedInstance::~BridgedInstance() {
  if (m_record == nullptr) return;
  // Out of the table first: once closed, the record's memory may become
  // another instance's record.
  Unregister(m_record);
  m_record->dispatcher(m_record, kDispatchClose, 0, 0, nullptr, 0.0f);
  m_record = nullptr;
}

int BridgedInstance::Dispatch(int opcode, int value, void* ptr, float opt) {
  return m_record->dispatcher(m_record, opcode, 0, value, ptr, opt);
}

void BridgedInstance::ConnectPort(uint32_t port, void* data) {
  if (port < m_ports.size()) m_ports[port] = data;
}

void BridgedInstance::Activate() {
  if (!m_opened) {
    Dispatch(kDispatchOpen);
    m_opened = true;
    m_send_every_pin = true;
  } else {
    // The clock stood still while the plug-in was inactive; the module takes
    // it again and keeps its recording and settings.
    Dispatch(kDispatchResume);
  }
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
      return static_cast<int>(m_description.ports.size());
    default:
      return 0;
  }
}

int32_t BridgedInstance::ControlValue(const PortDescription& port) const {
  const float* connected = static_cast<const float*>(m_ports[static_cast<size_t>(port.index)]);
  const float reading = connected != nullptr ? *connected : port.default_value;
  switch (port.kind) {
    case PortKind::kEnum: {
      // The nearest item; a host outside the port's range gets the end item.
      if (std::isnan(reading)) return static_cast<int32_t>(port.default_value);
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

/** Control ports hold one value for the whole run, so a change takes effect
 *  at the run's first frame. After Open every input gets an update, in pin
 *  order: audio inputs become Streaming, controls send their values. */
void BridgedInstance::QueueUpdates() {
  for (const PortDescription& port : m_description.ports) {
    const size_t i = static_cast<size_t>(port.index);
    OvEvent event{};
    event.time_stamp = m_clock;
    event.eventType = kEventPinUpdate;
    event.ptrParam = reinterpret_cast<void*>(static_cast<intptr_t>(port.index));
    if (port.kind == PortKind::kAudioIn) {
      if (!m_send_every_pin) continue;
      event.intParam = kPinStreaming;
    } else if (port.IsControl()) {
      const int32_t value = ControlValue(port);
      if (!m_send_every_pin && value == m_sent[i]) continue;
      m_sent[i] = value;
      event.intParam = kPinOneOff;
      event.intParam2 = value;
    } else {
      continue;
    }
    Dispatch(kDispatchAddEvent, 0, &event);
  }
  m_send_every_pin = false;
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

void BridgedInstance::Run(uint32_t frames) {
  if (frames == 0 || m_record == nullptr) return;
  QueueUpdates();
  for (uint32_t done = 0; done < frames;) {
    const int piece =
        static_cast<int>(std::min<uint32_t>(frames - done, static_cast<uint32_t>(m_block_size)));
    RunPiece(done, piece);
    done += static_cast<uint32_t>(piece);
  }
}

/** Each audio pin's variable gets the address of the piece's first frame, so
 *  the piece is processed at buffer offset 0. An output the host shares with
 *  an input is rendered aside and copied over afterwards: the module may read
 *  an input frame after it wrote the output frame beside it. */
void BridgedInstance::RunPiece(uint32_t offset, int frames) {
  for (const PortDescription& port : m_description.ports) {
    if (!port.IsAudio()) continue;
    const size_t i = static_cast<size_t>(port.index);
    float* host = static_cast<float*>(m_ports[i]);
    float* bound;
    if (port.kind == PortKind::kAudioIn) {
      bound = host != nullptr ? host + offset : m_silence.data();
    } else {
      const bool aside = host == nullptr || AliasesAnInput(host + offset, frames, offset);
      bound = aside ? m_scratch[i].data() : host + offset;
    }
    std::memcpy(m_variables[i], &bound, sizeof bound);
    m_bound[i] = bound;
  }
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

}  // namespace ovlv2
