/*
 * Drives one module instance from the host's side: Create calls the library's main, checks the
 * record and reads the pins, and later calls reach the module through that record. A map from
 * record to HostedModule leads the module's callbacks back to the right object, where Answer logs
 * and answers them. The entry lasts from Create until a close goes through Dispatch. Buffers must
 * be set before Process, which hands their addresses to the module and then advances the host
 * clock.
 */
#include "HostedModule.h"

#include <cstring>
#include <unordered_map>

#include "CallBoard.h"

namespace ovhost {

namespace {

// The callback carries only the record, so the host finds its side of the
// instance by the record's address. The host layer drives its instances from
// one thread, as the host application drives each instance.
std::unordered_map<ModuleRecord*, HostedModule*>& Instances() {
  static std::unordered_map<ModuleRecord*, HostedModule*> instances;
  return instances;
}

// Requests are recorded without growing the log during a block in any test
// or render of ordinary length.
constexpr size_t kRequestLogReserve = 1 << 16;

// A library that describes every index would otherwise be counted forever.
constexpr int kMostPins = 4096;

}  // namespace

HostedModule::HostedModule(const Options& options)
    : m_host_clock(options.start_clock), m_host_pin_count(options.host_pin_count) {
  m_requests.reserve(kRequestLogReserve);
}

std::unique_ptr<HostedModule> HostedModule::Create(ModuleMainFunction main,
                                                   const Options& options, std::string* refusal) {
  std::unique_ptr<HostedModule> hosted(new HostedModule(options));
  ModuleRecord* record;
  {
    const CallScope in_main(ModuleCall::kMain);
    record = main(options.provide_callback ? &HostCallbackEntry : nullptr);
  }
  // The null test has to come first, since the other tests read through the record.
  const char* fault = record == nullptr                 ? "no module record"
                      : record->magic != kModuleMagic    ? "a record without the module magic word"
                      : record->dispatcher == nullptr    ? "a record without a dispatcher"
                      : record->process == nullptr       ? "a record without a process entry"
                                                         : nullptr;
  if (fault != nullptr) {
    if (refusal != nullptr) *refusal = fault;
    // m_record is still null here, so the destructor sends no close to the rejected module.
    return nullptr;
  }
  hosted->m_record = record;
  // Registered only after main returns: a request made from within main finds no entry, gets 0 and
  // is not logged.
  Instances()[record] = hosted.get();

  PinProperties properties;
  std::memset(&properties, 0, sizeof properties);
  // PinCount grows with each pin stored, so it is also the next index to ask for. A module with 3
  // pins accepts 0, 1 and 2, and its refusal of 3 ends the loop.
  while (hosted->PinCount() < kMostPins &&
         hosted->GetPinProperties(hosted->PinCount(), &properties)) {
    hosted->m_pins.push_back({properties.variable, properties.datatype});
  }
  hosted->m_buffers.assign(hosted->m_pins.size(), nullptr);
  return hosted;
}

HostedModule::~HostedModule() {
  if (!Closed()) Close();
}

int HostedModule::Dispatch(int opcode, int index, int value, void* ptr, float opt) {
  int answer;
  {
    const CallScope in_dispatcher(ModuleCall::kDispatch, opcode);
    answer = m_record->dispatcher(m_record, opcode, index, value, ptr, opt);
  }
  // Done after the dispatcher returns, so requests the module makes while closing are still
  // answered. No further Dispatch or Process may follow, as both read m_record.
  if (opcode == kDispatchClose) {
    Instances().erase(m_record);
    m_record = nullptr;
  }
  return answer;
}

void HostedModule::Open() { Dispatch(kDispatchOpen); }

int HostedModule::Close() { return Dispatch(kDispatchClose); }

void HostedModule::AddEvent(const OvEvent& event) {
  OvEvent copy = event;
  // The caller's event may be linked to others; the module is handed this one alone.
  copy.next = nullptr;
  Dispatch(kDispatchAddEvent, 0, 0, &copy);
}

void HostedModule::UpdatePin(uint32_t time, int pin, int status, int32_t value) {
  OvEvent event{};
  event.time_stamp = time;
  event.eventType = kEventPinUpdate;
  event.intParam = status;
  event.intParam2 = value;
  // The pin number itself travels in the pointer field: pin 5 becomes the pointer value 5, not an
  // address.
  event.ptrParam = reinterpret_cast<void*>(static_cast<intptr_t>(pin));
  AddEvent(event);
}

void HostedModule::UpdatePinFloat(uint32_t time, int pin, int status, float value) {
  int32_t bits;
  // Copies the bits without converting the number: 1.0f is sent as 1065353216, not as 1.
  std::memcpy(&bits, &value, sizeof bits);
  UpdatePin(time, pin, status, bits);
}

void HostedModule::AllocateBuffers(size_t frames) {
  // Frees the earlier buffers, so pointers obtained from Buffer go stale, and bindings made with
  // SetBuffer are replaced.
  m_storage.assign(m_pins.size(), std::vector<float>(frames, 0.0f));
  for (size_t i = 0; i < m_pins.size(); ++i) m_buffers[i] = m_storage[i].data();
}

void HostedModule::Process(int bufferOffset, int sampleFrames) {
  for (size_t i = 0; i < m_pins.size(); ++i) {
    if (m_pins[i].datatype == kPinAudio && m_pins[i].variable != nullptr) {
      // `variable` is the address of the module's own float pointer, so the buffer's address is
      // copied, not its samples. Repeating this per block lets a SetBuffer take effect at the next
      // one.
      std::memcpy(m_pins[i].variable, &m_buffers[i], sizeof(float*));
    }
  }
  {
    const CallScope in_process(ModuleCall::kProcess);
    m_record->process(m_record, bufferOffset, sampleFrames);
  }
  // Moved on only after the call, so requests made during a block carry its start: with blocks of
  // 64 from clock 0, the second block's requests are stamped 64.
  m_host_clock += static_cast<uint32_t>(sampleFrames);
}

std::vector<HostRequest> HostedModule::RequestsOf(int code) const {
  std::vector<HostRequest> matching;
  for (const HostRequest& request : m_requests) {
    if (request.code == code) matching.push_back(request);
  }
  return matching;
}

int HostedModule::HostCallbackEntry(ModuleRecord* record, int code, int index, int value,
                                    void* ptr, float opt) {
  auto found = Instances().find(record);
  if (found == Instances().end()) return 0;
  return found->second->Answer(code, index, value, ptr, opt);
}

int HostedModule::Answer(int code, int index, int value, void* ptr, float opt) {
  m_requests.push_back(
      {code, index, value, reinterpret_cast<uintptr_t>(ptr), opt, m_host_clock});
  // The handler gets a reference into the log, valid only until the log grows or is cleared.
  if (on_request) on_request(m_requests.back());
  switch (code) {
    case kHostGetSampleClock:
      // The answer keeps the clock's 32 bits, so values above 2147483647 arrive as negative
      // numbers.
      return static_cast<int>(m_host_clock);
    case kHostGetPinCount:
      return m_host_pin_count;
    default:
      return 0;
  }
}

}  // namespace ovhost
