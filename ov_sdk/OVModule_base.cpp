#include "OVModule_base.h"

#include <cstring>
#include <new>

#include "OvAssert.h"
#include "OvEntryPoints.h"
#include "SampleTime.h"

using ov::IsBefore;
using ov::IsNotBefore;

OVModule_base::OVModule_base(HostCallback host_callback)
    : m_host_callback(host_callback),
      m_sample_rate(44100.0f),
      m_block_size(1024),
      m_pins(nullptr),
      m_sample_clock(0),
      m_sub_process(&OVModule_base::RenderNothing),
      m_events(nullptr),
      m_pin_count(0),
      m_events_tail(nullptr),
      m_free_events(nullptr) {
  std::memset(&m_record, 0, sizeof m_record);
  m_record.magic = kModuleMagic;
  m_record.dispatcher = &DispatchEntry;
  m_record.object = this;
  m_record.reserved_word_40 = 1;
  m_record.process = &ProcessEntry;
}

OVModule_base::~OVModule_base() {
  delete[] m_pins;
  // Events the host queued but never let become due are released unapplied,
  // and so are the DeferredCall records they carry: calling them now would run
  // host code against a module that is going away.
  while (m_events != nullptr) {
    OvEvent* entry = m_events;
    m_events = entry->next;
    ReleaseDeferredCall(entry);
    delete entry;
  }
  while (m_free_events != nullptr) {
    OvEvent* entry = m_free_events;
    m_free_events = entry->next;
    delete entry;
  }
}

void OVModule_base::OnPinStatusChange(OVPin*) {}

void OVModule_base::RenderNothing(int, int) {}

/** Renders one block. The routine sees each event-free span once; every due
 *  event is applied between the span that ends at its time and the span that
 *  starts there. An event stamped at the block's end or later waits. */
void OVModule_base::Process(int bufferOffset, int sampleFrames) {
  OV_ASSERT(sampleFrames > 0);
  uint32_t current_sample_clock = m_sample_clock;
  const uint32_t end = current_sample_clock + static_cast<uint32_t>(sampleFrames);

  for (;;) {
    if (m_events == nullptr) {
      OV_ASSERT(sampleFrames > 0);
      (this->*m_sub_process)(bufferOffset, sampleFrames);
      m_sample_clock = end;
      return;
    }

    OvEvent* next_event = m_events;
    OV_ASSERT_TEXT(IsNotBefore(next_event->time_stamp, current_sample_clock),
                   "next_event->time_stamp >= current_sample_clock");
    const int span = IsBefore(next_event->time_stamp, end)
                         ? static_cast<int>(next_event->time_stamp - current_sample_clock)
                         : sampleFrames;
    if (span != 0) {
      // The routine runs with m_sample_clock at the span's first sample.
      (this->*m_sub_process)(bufferOffset, span);
      current_sample_clock += static_cast<uint32_t>(span);
      m_sample_clock = current_sample_clock;
      sampleFrames -= span;
      if (sampleFrames == 0) return;  // the head event waits for a later block
      bufferOffset += span;
    }

    // Unlink before handling, so a host answering a request from inside the
    // handler may queue new events safely.
    m_events = next_event->next;
    if (m_events == nullptr) m_events_tail = nullptr;
    HandleEvent(next_event);
    ReleaseQueueEntry(next_event);
  }
}

int OVModule_base::Dispatch(int opcode, int index, int value, void* ptr, float opt) {
  // Unsigned, so negative codes fall to the default row with the large ones.
  switch (static_cast<uint32_t>(opcode)) {
    case kDispatchOpen:
      Open();
      return 0;
    case kDispatchClose:
      Close();
      return 0;
    case kDispatchSetSampleRate:
      SetSampleRate(opt);
      return 0;
    case kDispatchSetBlockSize:
      SetBlockSize(value);
      return 0;
    case kDispatchReservedQueryB:
      return ReservedQueryB(ptr) ? 1 : 0;
    case kDispatchReservedQueryA:
      return ReservedQueryA(ptr) ? 1 : 0;
    case kDispatchGetPinProperties:
      return GetPinProperties(index, static_cast<PinProperties*>(ptr)) ? 1 : 0;
    case kDispatchAddEvent:
      AddEvent(static_cast<OvEvent*>(ptr));
      return 0;
    case kDispatchResume:
      Resume();
      return 0;
    case kDispatchGetModuleProperties:
      return GetModuleProperties(static_cast<ModuleProperties*>(ptr)) ? 1 : 0;
    case kDispatchQueueEmpty:
      return QueueEmpty() ? 1 : 0;
    default:
      return 0;
  }
}

/** Open: the clock comes from the host; the pins are the module's declared
 *  ones, plus any extra the host holds, each extra a copy of the last
 *  declared pin under its own index. */
void OVModule_base::Open() {
  m_sample_clock = static_cast<uint32_t>(CallHost(kHostGetSampleClock));

  // The query record is Open's own, 32 bytes so a module writing one word too
  // many stays inside it; only `variable` and `datatype` are read back.
  union {
    PinProperties properties;
    unsigned char bytes[32];
  } query;
  std::memset(&query, 0, sizeof query);

  int declared = 0;
  while (GetPinProperties(declared, &query.properties)) ++declared;

  const int host_count = CallHost(kHostGetPinCount);
  int count = host_count > declared ? host_count : declared;

  delete[] m_pins;
  m_pins = new (std::nothrow) OVPin[static_cast<size_t>(count)];
  if (m_pins == nullptr && count > declared) {
    // The host asked for more pins than memory holds; the declared ones still work.
    count = declared;
    m_pins = new (std::nothrow) OVPin[static_cast<size_t>(count)];
  }
  m_pin_count = m_pins != nullptr ? count : 0;

  for (int i = 0; i < declared && i < m_pin_count; ++i) {
    GetPinProperties(i, &query.properties);
    m_pins[i].Init(this, i, query.properties.datatype, query.properties.variable);
  }
  if (m_pin_count > declared) {
    int datatype = -1;  // no storage rule: with no pin to copy, extras store nothing
    void* variable = nullptr;
    if (declared > 0) {
      GetPinProperties(declared - 1, &query.properties);
      datatype = query.properties.datatype;
      variable = query.properties.variable;
    }
    for (int i = declared; i < m_pin_count; ++i) m_pins[i].Init(this, i, datatype, variable);
  }
}

void OVModule_base::Close() {}

void OVModule_base::SpareHook() {}

void OVModule_base::SetSampleRate(float sample_rate) { m_sample_rate = sample_rate; }

void OVModule_base::SetBlockSize(int block_size) { m_block_size = block_size; }

float OVModule_base::SampleRate() { return m_sample_rate; }

int OVModule_base::BlockSize() { return m_block_size; }

void OVModule_base::HandleEvent(OvEvent* e) {
  OV_ASSERT(e->time_stamp == SampleClock());
  switch (e->eventType) {
    case kEventPinUpdate: {
      OVPin* pins = GetPin(0);  // an update before Open fails GetPin's check
      const intptr_t index = reinterpret_cast<intptr_t>(e->ptrParam);
      // An index naming no pin is consumed at its time and touches nothing.
      if (index >= 0 && index < m_pin_count) pins[index].OnUpdate(e->intParam, e->intParam2);
      break;
    }
    case kEventData:
      OnDataEvent(static_cast<int>(e->time_stamp), e->intParam,
                  static_cast<int16_t>(static_cast<uint16_t>(e->intParam2)));
      break;
    case kEventDeferredCall: {
      auto* call = static_cast<DeferredCall*>(e->ptrParam);
      if (call != nullptr) {
        if (call->callback != nullptr) call->callback(call->userData);
        ::operator delete(call);
        e->ptrParam = nullptr;
      }
      break;
    }
    default:
      break;
  }
}

bool OVModule_base::GetModuleProperties(ModuleProperties*) { return false; }

bool OVModule_base::GetPinProperties(int, PinProperties*) { return false; }

bool OVModule_base::ReservedQueryA(void*) { return false; }

bool OVModule_base::ReservedQueryB(void*) { return false; }

/** Resume: the host's clock may have moved on while the module slept; events
 *  left behind become due at the first frame of the next block, in order. */
void OVModule_base::Resume() {
  m_sample_clock = static_cast<uint32_t>(CallHost(kHostGetSampleClock));
  for (OvEvent* e = m_events; e != nullptr; e = e->next) {
    if (IsBefore(e->time_stamp, m_sample_clock)) e->time_stamp = m_sample_clock;
  }
}

void OVModule_base::OnDataEvent(int, int, int16_t) {}

int OVModule_base::CallHost(int code, int index, int value, void* ptr, float opt) {
  if (m_host_callback == nullptr) return 0;
  return m_host_callback(&m_record, code, index, value, ptr, opt);
}

OVPin* OVModule_base::GetPin(int index) {
  OV_ASSERT(m_pins != 0);
  return &m_pins[index];
}

/** Queues a copy of the host's event behind every queued event of the same
 *  time. Hosts stamp events in time order, so the common case appends at
 *  the tail in constant time; only an earlier stamp walks the list. */
void OVModule_base::AddEvent(OvEvent* p_event) {
  OV_ASSERT_TEXT(IsNotBefore(p_event->time_stamp, SampleClock()),
                 "p_event->time_stamp >= SampleClock()");
  OvEvent* entry = TakeQueueEntry();
  if (entry == nullptr) return;  // out of memory: the event is lost, the host is not
  entry->time_stamp = p_event->time_stamp;
  entry->eventType = p_event->eventType;
  entry->intParam = p_event->intParam;
  entry->intParam2 = p_event->intParam2;
  entry->ptrParam = p_event->ptrParam;
  entry->next = nullptr;

  if (m_events == nullptr) {
    m_events = m_events_tail = entry;
    return;
  }
  if (IsNotBefore(entry->time_stamp, m_events_tail->time_stamp)) {
    m_events_tail->next = entry;
    m_events_tail = entry;
    return;
  }
  // Some queued event is later than this one, so the walk stops before the tail.
  OvEvent** link = &m_events;
  while (IsNotBefore(entry->time_stamp, (*link)->time_stamp)) link = &(*link)->next;
  entry->next = *link;
  *link = entry;
}

OvEvent* OVModule_base::TakeQueueEntry() {
  if (m_free_events == nullptr) return new (std::nothrow) OvEvent;
  OvEvent* entry = m_free_events;
  m_free_events = entry->next;
  return entry;
}

void OVModule_base::ReleaseQueueEntry(OvEvent* entry) {
  entry->next = m_free_events;
  m_free_events = entry;
}

void OVModule_base::ReleaseDeferredCall(OvEvent* entry) {
  if (entry->eventType == kEventDeferredCall && entry->ptrParam != nullptr) {
    ::operator delete(entry->ptrParam);
    entry->ptrParam = nullptr;
  }
}
