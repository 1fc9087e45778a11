/*
 * Turns the input's bytes into a sequence of host calls on one module instance and stops the
 * process at the first answer, request, sample or control word that differs from the prediction.
 * Run creates an instance, then lets one byte pick each operation. Calls other than block
 * processing go through Dispatch, and ExpectRequests then compares what the module asked of the
 * host during that call. The session keeps its own clock, event queue, pin statuses and variables.
 * ProcessBlock replays these after the module has run, handing each span and pin update to the
 * ModuleModel, so they must change in the order the module applies them.
 */
#include "HostSession.h"

#include <xmmintrin.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HostCodeName.h"

namespace ovfuzz {

namespace {

constexpr unsigned kIeeeMxcsr = 0x1F80;  // all exceptions masked, round to nearest

// Ids reported by the DeferredCall records the session queued, as their
// callbacks ran. One session runs at a time in the fuzzer's thread.
std::vector<uint32_t>& DeferredCallsRun() {
  // Collects ids from the moment Create clears it, over all blocks of an instance, and is compared
  // as a whole with m_deferred_expected.
  static std::vector<uint32_t> run;
  return run;
}

// The id travels in the pointer value itself, so nothing is dereferenced and no memory has to
// outlive the call.
int RecordDeferredCall(void* user_data) {
  DeferredCallsRun().push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user_data)));
  return 0;
}

// Orders sample times on a clock that wraps. With a = 0xFFFFFFF0 and b = 0x10 the difference is
// 0xFFFFFFE0, which is -32 as signed, so a comes first although it is the larger number. This
// holds while the two times lie less than 2^31 apart.
bool IsBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

// Comparing bits instead of floats lets a NaN equal itself and tells -0.0 from 0.0.
uint32_t BitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The inverse of BitsOf; memcpy keeps the conversion within the aliasing rules and accepts
// patterns that are NaNs or denormals.
float FromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// A null `seen` counts as a mismatch and is tested first, because strcmp and %s both need a real
// string. `expected` must not be null.
void CheckText(const char* seen, const char* expected, const char* what) {
  if (seen == nullptr || std::strcmp(seen, expected) != 0) {
    Fail("%s is \"%s\", expected \"%s\"", what, seen != nullptr ? seen : "(null)", expected);
  }
}

}  // namespace

// Flushes before abort, which need not write out buffered output. Callers rely on it not
// returning: they use pointers and indexes right after a check without a further test.
void Fail(const char* format, ...) {
  std::fprintf(stderr, "==ov fuzz== finding: ");
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fprintf(stderr, "\n");
  std::fflush(stderr);
  std::abort();
}

// Keeps references to the library, the model and the model's description, so these must outlive
// the session. No instance exists until Run calls Create.
Session::Session(const ovhost::ModuleLibrary& library, ModuleModel& model)
    : m_library(library),
      m_model(model),
      m_description(model.Description()),
      m_storages(kStorages),
      m_before(kStorages),
      m_host_mxcsr(kIeeeMxcsr) {
  for (Storage& storage : m_storages) storage.fill(0.0f);
}

// After a finished Run the pointer is already null; this closes an instance only if Run was left
// before its own CloseInstance.
Session::~Session() {
  if (m_hosted != nullptr && !m_hosted->Closed()) CloseInstance();
}

// Points to the start of the whole storage, so the caller adds the span's offset. Meaningful for
// audio pins only, since other pins keep binding 0. Models need this copy for inputs: when an
// input and an output share a storage, the module may have overwritten the input by the time it is
// checked.
const float* Session::Before(int pin) const {
  return m_before[static_cast<size_t>(m_binding[static_cast<size_t>(pin)])].data();
}

// Two pins bound to the same storage get the same pointer here.
const float* Session::After(int pin) const {
  return m_storages[static_cast<size_t>(m_binding[static_cast<size_t>(pin)])].data();
}

void Session::Run(FuzzInput& input) {
  Create(input);
  // Bounded, so no input runs long enough to look like a hang.
  for (int operation = 0; operation < 4000 && !input.Exhausted(); ++operation) {
    switch (input.Byte() % 13) {
      case 0: {
        const float rate = input.SampleRate();
        if (Dispatch(kDispatchSetSampleRate, 0, 0, nullptr, rate) != 0)
          Fail("SetSampleRate answered non-zero");
        ExpectRequests({}, "SetSampleRate");
        break;
      }
      case 1: {
        const uint8_t how = input.Byte();
        // Half of the choices give a power of two from 1 to 8192 (10 gives 1024); the other half
        // give any int, zero and negative ones included.
        const int size = how < 128 ? 1 << (how % 14) : static_cast<int>(input.U32());
        if (Dispatch(kDispatchSetBlockSize, 0, size, nullptr, 0.0f) != 0)
          Fail("SetBlockSize answered non-zero");
        ExpectRequests({}, "SetBlockSize");
        // Models read this through BlockSize, so it changes only once the module has been told.
        m_block_size = size;
        break;
      }
      case 2:
        QueryPin(input);
        break;
      case 3:
        QueryModule(input);
        break;
      case 4:
        Open();
        break;
      case 5:
        AddEvent(input);
        break;
      // Two of the thirteen choices process a block, which gives blocks twice the weight of any
      // other operation.
      case 6:
      case 7:
        ProcessBlock(input);
        break;
      case 8:
        Fill(input);
        break;
      case 9:
        Bind(input);
        break;
      case 10:
        Resume(input);
        break;
      case 11:
        OtherCodes(input);
        break;
      case 12:
        // The second byte is drawn only when the first is 32 or more, and only values below 16
        // restart the instance; otherwise nothing happens. Restarts stay rare so that an instance
        // usually lives through many operations.
        if (input.Byte() < 32) {
          SetHostEnvironment(input);
        } else if (input.Byte() < 16) {
          CloseInstance();  // with whatever is still queued
          Create(input);
        }
        break;
    }
  }
  CloseInstance();
}

// Starts a new instance and resets the model of it. Buffer contents, the host's control word and
// the next deferred id carry over from the previous instance, so ids stay unique within a session.
void Session::Create(FuzzInput& input) {
  const uint8_t flags = input.Byte();
  // One in sixteen values of the low four bits leaves the module without a host callback.
  m_options.provide_callback = (flags & 0x0F) != 0;
  // Ranges from -2 to 13, so the host may report a negative count, none, or fewer or more pins
  // than the module declares.
  m_options.host_pin_count = static_cast<int>(input.Byte() % 16) - 2;
  const uint8_t clock_choice = input.Byte();
  // A start near 0, a start at most 65535 below the wrap so that ordinary blocks carry the clock
  // past 2^32, or any start.
  m_options.start_clock = clock_choice < 128   ? clock_choice
                          : clock_choice < 192 ? 0xFFFFFFFFu - input.U16()
                                               : input.U32();
  // Both lists are cleared together, as ProcessBlock compares them from the first entry on.
  DeferredCallsRun().clear();
  m_deferred_expected.clear();
  m_hosted = ovhost::HostedModule::Create(m_library.Main(), m_options);
  if (m_hosted == nullptr) Fail("main returned no record");
  const ModuleRecord* record = m_hosted->Record();
  if (record->magic != kModuleMagic || record->dispatcher == nullptr ||
      record->process == nullptr || record->reserved_word_40 != 1) {
    Fail("main's record is not filled in");
  }
  if (m_hosted->PinCount() != static_cast<int>(m_description.pins.size())) {
    Fail("the module declares %d pins, expected %zu", m_hosted->PinCount(),
         m_description.pins.size());
  }
  ExpectRequests({}, "main and the pin count query");

  m_opened = false;
  m_clock = 0;
  m_block_size = 1024;
  m_pin_count = 0;
  m_statuses.clear();
  m_variables.assign(m_description.pins.size(), 0);
  m_queue.clear();
  m_binding.assign(m_description.pins.size(), 0);
  int next_storage = 0;
  for (size_t pin = 0; pin < m_description.pins.size(); ++pin) {
    if (m_description.pins[pin].datatype != kPinAudio) continue;
    // The first six audio pins get a storage each; a seventh shares storage 0 with the first.
    m_binding[pin] = next_storage++ % kStorages;
    m_hosted->SetBuffer(static_cast<int>(pin),
                        m_storages[static_cast<size_t>(m_binding[pin])].data());
  }
  // Comes last, because values a model sets here through SetVariable would be wiped by the
  // assignments above.
  m_model.Created(*this);
}

// Needs a live instance. Events still queued must be dropped without running their callbacks,
// which is why the count is taken before the call.
void Session::CloseInstance() {
  const size_t run_before = DeferredCallsRun().size();
  if (Dispatch(kDispatchClose, 0, 0, nullptr, 0.0f) != 1) Fail("Close answered other than 1");
  if (DeferredCallsRun().size() != run_before) Fail("Close ran a queued DeferredCall");
  m_hosted.reset();
}

// Makes one call under the host's SSE control word and returns the answer. The recorded requests
// are cleared first, so a following ExpectRequests sees this call's alone.
int Session::Dispatch(int opcode, int index, int value, void* ptr, float opt) {
  m_hosted->ClearRequests();
  _mm_setcsr(m_host_mxcsr);
  const int answer = m_hosted->Dispatch(opcode, index, value, ptr, opt);
  // Read before the reset below, which puts the checks' own float arithmetic back on default
  // rounding and denormal handling.
  const unsigned after = _mm_getcsr();
  _mm_setcsr(kIeeeMxcsr);
  // The mask drops the six low bits, the sticky exception flags that ordinary arithmetic sets.
  // With a host word of 0x1F80, 0x1FA0 passes because both mask to 0x1F80, while 0x9FC0 fails
  // because flush-to-zero and denormals-are-zero were left on.
  if ((after & 0xFFC0u) != (m_host_mxcsr & 0xFFC0u)) {
    Fail("DispatchEntry %d left MXCSR %#x, the host had %#x", opcode, after, m_host_mxcsr);
  }
  return answer;
}

void Session::ExpectRequests(const Requests& expected, const char* call) {
  // A missing or closed instance counts as having made no requests.
  const std::vector<ovhost::HostRequest>& seen = m_hosted == nullptr || m_hosted->Closed()
                                                     ? std::vector<ovhost::HostRequest>()
                                                     : m_hosted->Requests();
  const Requests none;
  // Without a callback the module has no way to ask, so callers can pass the same list in both
  // cases.
  const Requests& wanted = m_options.provide_callback ? expected : none;
  const size_t common = seen.size() < wanted.size() ? seen.size() : wanted.size();
  for (size_t i = 0; i < common; ++i) {
    const ExpectedRequest& w = wanted[i];
    const ovhost::HostRequest& s = seen[i];
    // `opt` is compared by its bits, so -0.0 is refused although it equals 0.0.
    if (s.code != w.code || s.index != w.index || s.value != w.value || s.ptr != w.ptr ||
        BitsOf(s.opt) != 0) {
      Fail(
          "%s: request %zu is %s(%d) index %d value %d ptr %#zx opt %g, expected %s(%d) index %d "
          "value %d ptr %#zx",
          call, i, ovhost::HostCodeName(s.code), s.code, s.index, s.value, static_cast<size_t>(s.ptr),
          static_cast<double>(s.opt), ovhost::HostCodeName(w.code), w.code, w.index, w.value,
          static_cast<size_t>(w.ptr));
    }
  }
  // Checked after the common part, so a wrong request is reported before a wrong count. With three
  // seen and two wanted, `common` is 2 and seen[2] is named as the unexpected one.
  if (seen.size() != wanted.size()) {
    const bool extra = seen.size() > wanted.size();
    const int code = extra ? seen[common].code : wanted[common].code;
    Fail("%s: %zu requests, expected %zu; first %s: %s(%d)", call, seen.size(), wanted.size(),
         extra ? "unexpected" : "missing", ovhost::HostCodeName(code), code);
  }
}

void Session::Open() {
  if (m_opened) return;  // a host opens an instance once
  if (Dispatch(kDispatchOpen, 0, 0, nullptr, 0.0f) != 0) Fail("Open answered non-zero");
  const int declared = static_cast<int>(m_description.pins.size());
  m_opened = true;
  // Without a callback the module cannot ask for the time, so its clock is expected to start at 0.
  m_clock = m_options.provide_callback ? m_hosted->HostClock() : 0;
  // The larger of both counts: 5 declared pins give 8 when the host reports 8, and stay 5 when it
  // reports 2 or -2.
  m_pin_count = m_options.provide_callback && m_options.host_pin_count > declared
                    ? m_options.host_pin_count
                    : declared;
  m_statuses.assign(static_cast<size_t>(m_pin_count), kPinStatic);
  Requests expected = {{kHostGetSampleClock, 0, 0, 0}, {kHostGetPinCount, 0, 0, 0}};
  // The model appends its own requests behind the two above, so the comparison has to wait until
  // it returns.
  m_model.Opened(*this, expected);
  ExpectRequests(expected, "Open");
}

void Session::AddEvent(FuzzInput& input) {
  const uint8_t type_choice = input.Byte();
  OvEvent event{};
  // The last branch can also draw one of the named types, so the code below tests eventType and
  // not type_choice.
  event.eventType = type_choice < 200   ? kEventPinUpdate
                    : type_choice < 215 ? kEventData
                    : type_choice < 235 ? kEventDeferredCall
                                        : static_cast<int32_t>(input.U32());
  // May wrap past 2^32. An offset of at most 2^31 - 1 keeps the time at or after the clock in
  // IsBefore's sense.
  event.time_stamp = m_clock + input.TimeAhead();
  event.intParam = input.Status();
  const uint8_t value_choice = input.Byte();
  // Small numbers suit enum pins and the bits of a sample rate suit float pins; the rest is any
  // pattern. The pin's type is not consulted, so mismatches occur too.
  event.intParam2 = value_choice < 96    ? value_choice % 4
                    : value_choice < 192 ? static_cast<int32_t>(BitsOf(input.SampleRate()))
                                         : static_cast<int32_t>(input.U32());
  const uint8_t pin_choice = input.Byte();
  // Reaches three past the last pin: with 5 pins the result is 0 to 7, and 5, 6 and 7 name no pin.
  // The other branch sign-extends, so negative indexes occur as well.
  const intptr_t pin = pin_choice < 224 ? pin_choice % (m_pin_count + 3)
                                        : static_cast<intptr_t>(static_cast<int32_t>(input.U32()));
  event.ptrParam = reinterpret_cast<void*>(pin);
  event.next = reinterpret_cast<OvEvent*>(uintptr_t{0xDEADBEEF});  // never read by the module

  QueuedEvent queued{event, 0};
  if (event.eventType == kEventDeferredCall) {
    // The record passes to the module, allocated as the module releases it.
    if (input.Byte() < 224) {
      auto* call = static_cast<DeferredCall*>(::operator new(sizeof(DeferredCall)));
      // Ids start at 1, leaving 0 to mean that no callback is to be expected.
      queued.deferred_id = m_next_deferred_id++;
      call->userData = reinterpret_cast<void*>(static_cast<uintptr_t>(queued.deferred_id));
      call->callback = &RecordDeferredCall;
      event.ptrParam = call;
    } else {
      // An event without a record keeps deferred_id 0, so HandleEvent expects no callback from it.
      event.ptrParam = nullptr;
    }
    // `queued` was copied before the pointer was chosen. The pointer is kept as a value only; once
    // the module has the event, the record may already be released.
    queued.event.ptrParam = event.ptrParam;
  }
  if (!m_opened) {
    // The module never received this record, so it is released here. The check sits behind the
    // draws, so an event before Open uses up its input bytes all the same.
    if (queued.deferred_id != 0) ::operator delete(event.ptrParam);
    return;  // events come only after Open
  }

  OvEvent host_copy = event;
  if (Dispatch(kDispatchAddEvent, 0, 0, &host_copy, 0.0f) != 0) Fail("AddEvent answered non-zero");
  std::memset(&host_copy, 0xEE, sizeof host_copy);  // the host reuses its record at once
  ExpectRequests({}, "AddEvent");

  // Behind every queued event of the same time or earlier.
  size_t position = 0;
  // With queued times 10, 20, 20, 30 a new 20 goes to position 3, behind its equals, so events of
  // one time are applied in the order they were added.
  while (position < m_queue.size() &&
         !IsBefore(event.time_stamp, m_queue[position].event.time_stamp)) {
    ++position;
  }
  m_queue.insert(m_queue.begin() + static_cast<std::ptrdiff_t>(position), queued);
}

// Lets the module process one block, then walks the same block through the model, and last checks
// that samples outside the outputs' range kept their bits.
void Session::ProcessBlock(FuzzInput& input) {
  if (!m_opened) return;
  // Gives 1 to 4096 frames. With an offset of at most 4096 the block ends at or before
  // kStorageFrames.
  const int frames = 1 + input.U16() % kMaxFrames;
  const int offset = input.Byte() < 128 ? 0 : input.U16() % (kMaxOffset + 1);
  // Taken right before the call, so changes made by Fill since the last block are not blamed on
  // the module.
  m_before = m_storages;
  const uint32_t host_clock = m_hosted->HostClock();

  // Process does not go through Dispatch, so clearing the requests and guarding the control word
  // are repeated here.
  m_hosted->ClearRequests();
  _mm_setcsr(m_host_mxcsr);
  m_hosted->Process(offset, frames);
  const unsigned after = _mm_getcsr();
  _mm_setcsr(kIeeeMxcsr);
  if ((after & 0xFFC0u) != (m_host_mxcsr & 0xFFC0u)) {
    Fail("ProcessEntry left MXCSR %#x, the host had %#x", after, m_host_mxcsr);
  }
  if (m_hosted->HostClock() != host_clock + static_cast<uint32_t>(frames)) Fail("host clock");

  // Replay the block as the framework must have cut it.
  Requests expected;
  const uint32_t end = m_clock + static_cast<uint32_t>(frames);
  int left = frames;
  int span_offset = offset;
  // Events cut the block into spans. With clock 100, 64 frames and events at 100, 130, 130 and
  // 200: the first event is handled at once, a span of 30 runs, both events at 130 are handled,
  // then a span of 34 ends the block. The event at 200 stays queued, as would one at exactly 164,
  // the block's end.
  for (;;) {
    if (m_queue.empty()) {
      m_model.Span(*this, span_offset, left, expected);
      break;
    }
    const uint32_t due = m_queue.front().event.time_stamp;
    // Queued times are never before the clock, which AddEvent and Resume ensure, so the difference
    // is not negative. It is 0 for an event due right now, which needs no span.
    const int span = IsBefore(due, end) ? static_cast<int>(due - m_clock) : left;
    if (span != 0) {
      m_model.Span(*this, span_offset, span, expected);
      // Advanced after the model's check, so Clock() gives the time of the span's first frame
      // during Span.
      m_clock += static_cast<uint32_t>(span);
      left -= span;
      if (left == 0) break;
      span_offset += span;
    }
    // Copied and removed before it is handled, so a model that asks QueueEmpty from Notified no
    // longer counts this event.
    const QueuedEvent head = m_queue.front();
    m_queue.erase(m_queue.begin());
    HandleEvent(head, expected);
  }
  // Needed when the queue ran empty, as that path leaves the loop without advancing the clock.
  m_clock = end;
  ExpectRequests(expected, "ProcessEntry");

  const std::vector<uint32_t>& run = DeferredCallsRun();
  // Compares ids and order since the instance was created, so a callback that is early, late,
  // repeated or missing shows up at this block.
  if (run != m_deferred_expected) {
    Fail("%zu DeferredCall callbacks ran, expected %zu", run.size(), m_deferred_expected.size());
  }

  // Nothing but the output pins' block may change, and that the model checked.
  std::array<bool, kStorages> written{};
  for (size_t pin = 0; pin < m_description.pins.size(); ++pin) {
    const PinDescription& description = m_description.pins[pin];
    if (description.datatype == kPinAudio && description.direction == kPinOut) {
      written[static_cast<size_t>(m_binding[pin])] = true;
    }
  }
  for (size_t s = 0; s < m_storages.size(); ++s) {
    // For offset 100 and 64 frames, a written storage is compared over [0, 100) and [164, 8192). A
    // storage without an output pin gets both bounds at its end, so the first check covers it
    // whole and the second is empty.
    const int block_start = written[s] ? offset : kStorageFrames;
    const int block_end = written[s] ? offset + frames : kStorageFrames;
    CheckUnchanged(s, 0, block_start);
    CheckUnchanged(s, block_end, kStorageFrames);
  }
}

// Compares bytes first, which is quick and exact for NaNs, and looks for the sample to name only
// after a difference. An empty range passes.
void Session::CheckUnchanged(size_t storage, int begin, int end) const {
  const float* now = m_storages[storage].data();
  const float* before = m_before[storage].data();
  if (begin >= end || std::memcmp(now + begin, before + begin,
                                  sizeof(float) * static_cast<size_t>(end - begin)) == 0) {
    return;
  }
  for (int i = begin; i < end; ++i) {
    if (BitsOf(now[i]) != BitsOf(before[i])) {
      Fail("sample %d of buffer %zu changed outside the block the module was given", i, storage);
    }
  }
}

// Applies one due event to the model the way the module must have applied it, adding the requests
// it causes. Types without a case, and kEventData, are expected to have no effect.
void Session::HandleEvent(const QueuedEvent& queued, Requests& expected) {
  const OvEvent& event = queued.event;
  if (event.time_stamp != m_clock) Fail("model: event handled off its time");
  switch (event.eventType) {
    case kEventPinUpdate: {
      const intptr_t index = reinterpret_cast<intptr_t>(event.ptrParam);
      if (index < 0 || index >= m_pin_count) return;  // names no pin: ignored
      const int pin = static_cast<int>(index);
      const int declared = static_cast<int>(m_description.pins.size());
      // With 4 declared pins and 6 created, pins 4 and 5 both write variable 3, while each keeps a
      // status of its own.
      const int variable = pin < declared ? pin : declared - 1;  // extras share the last one's
      m_statuses[static_cast<size_t>(pin)] = event.intParam;
      uint32_t& bits = m_variables[static_cast<size_t>(variable)];
      switch (m_description.pins[static_cast<size_t>(variable)].datatype) {
        case kPinEnum:
          // An enum variable takes 16 bits and the upper half stays: 0xAAAA0001 updated with
          // 0x00050003 becomes 0xAAAA0003.
          bits = (bits & 0xFFFF0000u) | (static_cast<uint32_t>(event.intParam2) & 0xFFFFu);
          break;
        case kPinFloat:
          bits = static_cast<uint32_t>(event.intParam2);
          break;
        case kPinHostManaged:
          // Carries the pin's own number, not that of the shared variable, and comes before
          // whatever the model adds in Notified.
          expected.push_back({kHostForwardPinValue, pin, event.intParam2, 0});
          break;
        default:
          break;
      }
      m_model.Notified(*this, pin, expected);
      // The one-off status is visible to the model during Notified only; afterwards the pin counts
      // as static again.
      if (event.intParam == kPinOneOff) m_statuses[static_cast<size_t>(pin)] = kPinStatic;
      break;
    }
    case kEventDeferredCall:
      if (queued.deferred_id != 0) m_deferred_expected.push_back(queued.deferred_id);
      break;
    default:
      break;
  }
}

// Moves the host's clock ahead by 0 to 2^31 - 1 samples and has the module read it anew. The host
// clock is set before the call, since the module asks for it during Resume.
void Session::Resume(FuzzInput& input) {
  if (!m_opened) return;
  const uint8_t how = input.Byte();
  const uint32_t advance = how < 64 ? 0 : how < 224 ? input.U16() : input.U32() & 0x7FFFFFFFu;
  m_hosted->SetHostClock(m_hosted->HostClock() + advance);
  if (Dispatch(kDispatchResume, 0, 0, nullptr, 0.0f) != 0) Fail("Resume answered non-zero");
  ExpectRequests({{kHostGetSampleClock, 0, 0, 0}}, "Resume");
  const uint32_t clock = m_options.provide_callback ? m_hosted->HostClock() : 0;
  // The host obligation holds for events added later; the queued ones left
  // behind move up to the new clock, in their order.
  for (QueuedEvent& queued : m_queue) {
    // With a new clock of 1000, queued times 900, 950 and 1200 become 1000, 1000 and 1200. The
    // queue stays sorted, and ProcessBlock never meets a time before its clock.
    if (IsBefore(queued.event.time_stamp, clock)) queued.event.time_stamp = clock;
  }
  m_clock = clock;
}

void Session::QueryPin(FuzzInput& input) {
  const uint8_t how = input.Byte();
  // For n pins the usual choice runs from -1 to n + 1, which covers both edges of the valid range;
  // the other branch tries any int.
  const int index = how < 200 ? static_cast<int>(how % (m_description.pins.size() + 3)) - 1
                              : static_cast<int>(input.U32());
  const uint8_t marker = input.Byte();
  union {
    PinProperties properties;
    unsigned char bytes[64];
  } record, untouched;
  // Both records start with the same bytes, so a byte the module leaves alone still matches in the
  // final memcmp.
  std::memset(&record, marker, sizeof record);
  std::memset(&untouched, marker, sizeof untouched);
  const int answer = Dispatch(kDispatchGetPinProperties, index, 0, &record.properties, 0.0f);
  ExpectRequests({}, "GetPinProperties");
  const bool exists = index >= 0 && index < static_cast<int>(m_description.pins.size());
  if (answer != (exists ? 1 : 0)) Fail("GetPinProperties(%d) answered %d", index, answer);
  if (exists) {
    const PinDescription& pin = m_description.pins[static_cast<size_t>(index)];
    PinProperties& seen = record.properties;
    PinProperties& keep = untouched.properties;
    // The address must stay the one recorded for this pin in the hosted module's list.
    if (seen.variable != m_hosted->Pins()[static_cast<size_t>(index)].variable) {
      Fail("pin %d moved its variable", index);
    }
    if (seen.direction != pin.direction) Fail("pin %d direction %d", index, seen.direction);
    if (seen.datatype != pin.datatype) Fail("pin %d datatype %d", index, seen.datatype);
    CheckText(seen.name, pin.name, "pin name");
    // Written fields checked, they are blanked in both records; the rest must
    // still hold the marker, padding and the bytes beyond the record included.
    seen.variable = keep.variable = nullptr;
    seen.direction = keep.direction = 0;
    seen.datatype = keep.datatype = 0;
    seen.name = keep.name = nullptr;
    // A null expectation is not blanked, so the marker must still be in that field at the end; a
    // module that writes it fails the memcmp.
    if (pin.default_value != nullptr) {
      CheckText(seen.defaultValue, pin.default_value, "pin default value");
      seen.defaultValue = keep.defaultValue = nullptr;
    }
    if (pin.datatype_extra != nullptr) {
      CheckText(seen.datatypeExtra, pin.datatype_extra, "pin item list");
      seen.datatypeExtra = keep.datatypeExtra = nullptr;
    }
    if (pin.writes_flags) {
      if (seen.flags != pin.flags) Fail("pin %d flags %#x", index, seen.flags);
      seen.flags = keep.flags = 0;
    }
  }
  // For an index that names no pin nothing was blanked, so the whole record must be as it was.
  if (std::memcmp(&record, &untouched, sizeof record) != 0) {
    Fail("GetPinProperties(%d) wrote a field it does not describe", index);
  }
}

void Session::QueryModule(FuzzInput& input) {
  const uint8_t marker = input.Byte();
  union {
    ModuleProperties properties;
    unsigned char bytes[48];
  } record, untouched;
  std::memset(&record, marker, sizeof record);
  std::memset(&untouched, marker, sizeof untouched);
  if (Dispatch(kDispatchGetModuleProperties, 0, 0, &record.properties, 0.0f) != 1) {
    Fail("GetModuleProperties did not answer 1");
  }
  ExpectRequests({}, "GetModuleProperties");
  ModuleProperties& seen = record.properties;
  CheckText(seen.name, m_description.name, "module name");
  CheckText(seen.id, m_description.id, "module id");
  // Only the start is compared, so text after about_start may be anything.
  if (seen.about == nullptr || std::strncmp(seen.about, m_description.about_start,
                                            std::strlen(m_description.about_start)) != 0) {
    Fail("about text does not start with \"%s\"", m_description.about_start);
  }
  seen.name = seen.id = seen.about = nullptr;
  untouched.properties.name = untouched.properties.id = untouched.properties.about = nullptr;
  // When the description says flags are not written, the field stays in the comparison and must
  // hold the marker.
  if (m_description.writes_flags) {
    if (seen.flags != kFlagsUsed) Fail("module flags %#x", seen.flags);
    seen.flags = untouched.properties.flags = 0;
  }
  if (std::memcmp(&record, &untouched, sizeof record) != 0) {
    Fail("GetModuleProperties wrote beyond its fields");
  }
}

void Session::OtherCodes(FuzzInput& input) {
  const uint8_t how = input.Byte();
  unsigned char marker[64];
  std::memset(marker, 0x5A, sizeof marker);
  // Taken before the call, so the query at the end can tell whether an unrelated code changed the
  // queue.
  const bool queue_empty = m_queue.empty();
  if (how < 96) {
    if (Dispatch(kDispatchQueueEmpty, 0, 0, nullptr, 0.0f) != (queue_empty ? 1 : 0)) {
      Fail("QueueEmpty answered %d with %zu events queued", queue_empty ? 0 : 1, m_queue.size());
    }
    ExpectRequests({}, "QueueEmpty");
    return;
  }
  int opcode;
  if (how < 160) {
    opcode = how % 2 == 0 ? kDispatchReservedQueryA : kDispatchReservedQueryB;
  } else {
    opcode = static_cast<int>(input.U32());
    // A small number is moved to 11 to 266 to keep it off the codes handled elsewhere. The
    // unsigned comparison leaves negative opcodes as drawn.
    if (static_cast<uint32_t>(opcode) <= kDispatchQueueEmpty) opcode = 11 + (opcode & 0xFF);
  }
  const int answer = Dispatch(opcode, static_cast<int>(input.U32()), static_cast<int>(input.U32()),
                              marker, FromBits(input.U32()));
  if (answer != 0) Fail("DispatchEntry %d answered %d", opcode, answer);
  ExpectRequests({}, "a code outside the table");
  for (unsigned char byte : marker) {
    if (byte != 0x5A) Fail("DispatchEntry %d wrote through its pointer", opcode);
  }
  // Asked only after Open, as the queue is in use from then on.
  if (m_opened && Dispatch(kDispatchQueueEmpty, 0, 0, nullptr, 0.0f) != (queue_empty ? 1 : 0)) {
    Fail("DispatchEntry %d changed the queue", opcode);
  }
}

void Session::Fill(FuzzInput& input) {
  Storage& storage = m_storages[input.Byte() % kStorages];
  const uint8_t kind = input.Byte() % 7;
  const int start = input.U16() % kStorageFrames;
  // At least one sample and at most up to the storage's end: start 8191 leaves a length of 1.
  const int length = 1 + input.U16() % (kStorageFrames - start);
  BitStream bits(input.U32());
  const float constant = SpecialFloat(input.Byte());
  float level = 0.0f;  // for the slow shapes
  for (int i = start; i < start + length; ++i) {
    float& sample = storage[static_cast<size_t>(i)];
    switch (kind) {
      case 0:
        sample = FromBits(bits.Next());
        break;  // any bit pattern
      case 1:
        sample = SpecialFloat(bits.Next());
        break;  // rare values
      case 2:
        sample = constant;
        break;
      case 3:  // gate-like steps
        // Flips between 0 and 1 about once in 64 samples.
        if (bits.Next() % 64 == 0) level = level > 0.0f ? 0.0f : 1.0f;
        sample = level;
        break;
      case 4:  // a wandering signal
        // Each step lies between -0.1 and 0.1. The cast to signed comes before the subtraction,
        // which would otherwise wrap for values below 1000.
        level += static_cast<float>(static_cast<int32_t>(bits.Next() % 2001) - 1000) * 1e-4f;
        if (level > 1.0f || level < -1.0f) level = 0.0f;
        sample = level;
        break;
      case 5:  // pitch-like, near 0.5
        sample = 0.5f + static_cast<float>(static_cast<int32_t>(bits.Next() % 201) - 100) * 1e-3f;
        break;
      default:  // small integers
        sample = static_cast<float>(static_cast<int32_t>(bits.Next() % 9) - 4);
        break;
    }
  }
}

// Needs at least one declared pin, as the count is a divisor. An input and an output may end up on
// the same storage.
void Session::Bind(FuzzInput& input) {
  const int pin = input.Byte() % static_cast<int>(m_description.pins.size());
  const int storage = input.Byte() % kStorages;
  if (m_description.pins[static_cast<size_t>(pin)].datatype != kPinAudio) return;
  // Changed together with the module's buffer; Before, After and the untouched-sample check all
  // find a pin's samples through this entry.
  m_binding[static_cast<size_t>(pin)] = storage;
  m_hosted->SetBuffer(pin, m_storages[static_cast<size_t>(storage)].data());
}

void Session::SetHostEnvironment(FuzzInput& input) {
  // Exceptions stay masked; rounding, flush-to-zero and denormals-are-zero
  // are the host thread's choice.
  static const unsigned kEnvironments[] = {
      kIeeeMxcsr,           kIeeeMxcsr | 0x8040u,           kIeeeMxcsr | 0x8000u,
      kIeeeMxcsr | 0x0040u, kIeeeMxcsr | 0x6000u | 0x8040u, kIeeeMxcsr | 0x2000u};
  // Only stored here; Dispatch and ProcessBlock load it around each call. It stays in force when
  // the instance is closed and created again.
  m_host_mxcsr = kEnvironments[input.Byte() % 6];
}

}  // namespace ovfuzz
