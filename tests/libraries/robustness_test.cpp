// Long runs, many instances and hostile hosts: the two module libraries keep
// their instances apart, release everything at Close, work across the 32-bit
// sample-clock wrap, and stay defined for every value a host may send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <unordered_map>
#include <vector>

#include "HeapCounter.h"
#include "HostedModule.h"
#include "TestLibraries.h"

namespace {

using ovhost::HostedModule;
using ovhost::ModuleMainFunction;
using ovtest::BitsOf;

constexpr int kBlockFrames = 64;
constexpr int kBlocks = 4;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Pulse-train pins.
constexpr int kSignalIn = 0;
constexpr int kMode = 1;
constexpr int kPulseTrainOut = 2;
// Sampler pins.
constexpr int kInput = 0;
constexpr int kPitch = 1;
constexpr int kGate = 2;
constexpr int kRecord = 3;
constexpr int kLoop = 4;
constexpr int kDirection = 5;
constexpr int kMonitor = 6;
constexpr int kOutput = 7;
constexpr int kMaxSampleMs = 8;

// A host that keeps nothing per request, so a thousand instances can be alive
// at once: each instance has its own clock and one small buffer per pin, and
// the callback refuses every record that is not alive.
class LeanInstance;
std::unordered_map<ModuleRecord*, LeanInstance*>& LiveInstances() {
  static std::unordered_map<ModuleRecord*, LeanInstance*> live(8192);
  return live;
}

int LeanCallback(ModuleRecord* record, int code, int, int, void*, float);

/** What one instance is told: the same settings give the same output, alone
 *  or among a thousand others. */
struct Config {
  bool sampler;
  int variant;
};

class LeanInstance {
 public:
  explicit LeanInstance(Config config) : m_config(config) {
    // Everything the host keeps is in place before the instance's life
    // starts, so the heap calls during it are the module's own.
    for (auto& buffer : m_buffers) buffer.assign(kBlockFrames, 0.0f);
    m_variables.reserve(16);
    m_output.reserve(kBlocks * kBlockFrames);
  }

  // The steps of the instance's life, in order; Step(i) runs step i.
  static constexpr int kSteps = 4 + kBlocks;
  void Step(int step) {
    if (step == 0)
      Create();
    else if (step == 1)
      Dispatch(kDispatchOpen);
    else if (step == 2)
      AddEvents();
    else if (step < kSteps - 1)
      Block(step - 3);
    else
      Close();
  }

  const std::vector<float>& Output() const { return m_output; }
  uint32_t Clock() const { return m_clock; }
  int Reports() const { return m_reports; }
  void CountReport() { ++m_reports; }

 private:
  void Create() {
    const ModuleMainFunction main =
        (m_config.sampler ? ovtest::SamplerLibrary() : ovtest::PulseTrainLibrary()).Main();
    m_record = main(&LeanCallback);
    ASSERT_NE(m_record, nullptr);
    LiveInstances()[m_record] = this;
    m_clock = 1000u * static_cast<uint32_t>(m_config.variant % 13);
    PinProperties properties{};
    for (int pin = 0; Dispatch(kDispatchGetPinProperties, pin, 0, &properties) == 1; ++pin) {
      m_variables.push_back(properties.datatype == kPinAudio ? properties.variable : nullptr);
    }
    // A slow clock keeps each sampler's ring small: 5000 ms at 1 kHz.
    if (m_config.sampler) Dispatch(kDispatchSetSampleRate, 0, 0, nullptr, 1000.0f);
  }

  void AddEvents() {
    const int k = m_config.variant;
    if (m_config.sampler) {
      Update(0, kInput, kPinStreaming, 0);
      Update(static_cast<uint32_t>(k % 30), kLoop, kPinStatic, 1);
      Update(static_cast<uint32_t>(k % 30), kMonitor, kPinStatic, k % 2);
      Update(static_cast<uint32_t>(100 + k % 50), kDirection, kPinStatic, (k / 2) % 2);
    } else {
      Update(0, kSignalIn, kPinStreaming, 0);
      Update(static_cast<uint32_t>(k % 50), kMode, kPinStatic, k % 3);
      Update(static_cast<uint32_t>(150 + k % 40), kSignalIn, kPinStatic, 0);
    }
  }

  void Update(uint32_t delay, int pin, int status, int32_t value) {
    OvEvent event{};
    event.time_stamp = m_clock + delay;
    event.eventType = kEventPinUpdate;
    event.intParam = status;
    event.intParam2 = value;
    event.ptrParam = reinterpret_cast<void*>(static_cast<intptr_t>(pin));
    Dispatch(kDispatchAddEvent, 0, 0, &event);
  }

  void Block(int block) {
    const int k = m_config.variant;
    for (int i = 0; i < kBlockFrames; ++i) {
      const int frame = block * kBlockFrames + i;
      if (m_config.sampler) {
        m_buffers[kInput][i] = static_cast<float>((k % 11 + frame) % 23) * 0.125f - 1.0f;
        m_buffers[kPitch][i] = 0.4f + 0.05f * static_cast<float>(k % 5);
        m_buffers[kRecord][i] = frame < 20 + k % 17 ? 1.0f : 0.0f;
        m_buffers[kGate][i] = frame >= 60 + k % 9 ? 1.0f : 0.0f;
      } else {
        const double cycles = static_cast<double>(k % 7 + 1) * frame / 64.0;
        m_buffers[kSignalIn][i] = static_cast<float>(std::sin(6.283185307179586 * cycles));
      }
    }
    for (size_t pin = 0; pin < m_variables.size(); ++pin) {
      float* buffer = m_buffers[pin].data();
      if (m_variables[pin] != nullptr) std::memcpy(m_variables[pin], &buffer, sizeof buffer);
    }
    m_record->process(m_record, 0, kBlockFrames);
    m_clock += kBlockFrames;
    const int out = m_config.sampler ? kOutput : kPulseTrainOut;
    m_output.insert(m_output.end(), m_buffers[out].begin(), m_buffers[out].end());
  }

  void Close() {
    EXPECT_EQ(Dispatch(kDispatchClose), 1);
    LiveInstances().erase(m_record);
    m_record = nullptr;
  }

  int Dispatch(int opcode, int index = 0, int value = 0, void* ptr = nullptr, float opt = 0.0f) {
    return m_record->dispatcher(m_record, opcode, index, value, ptr, opt);
  }

  Config m_config;
  ModuleRecord* m_record = nullptr;
  uint32_t m_clock = 0;             // the host's sample clock for this instance
  std::vector<void*> m_variables;   // each audio pin's buffer-pointer variable
  std::vector<float> m_buffers[9];  // one block per pin
  std::vector<float> m_output;      // every block's output, in order
  int m_reports = 0;                // ReportPinStatus requests received
};

int LeanCallback(ModuleRecord* record, int code, int, int, void*, float) {
  auto found = LiveInstances().find(record);
  if (found == LiveInstances().end()) {
    ADD_FAILURE() << "a request came with a record that is not alive";
    return 0;
  }
  if (code == kHostGetSampleClock) return static_cast<int>(found->second->Clock());
  if (code == kHostReportPinStatus) found->second->CountReport();
  return 0;
}

/** Runs one instance's whole life alone. */
LeanInstance RunAlone(Config config) {
  LeanInstance instance(config);
  for (int step = 0; step < LeanInstance::kSteps; ++step) instance.Step(step);
  return instance;
}

TEST(Robustness, AThousandInstancesOfEachInInterleavedOrderKeepApartAndLeakNothing) {
  constexpr int kEach = 1000;
  constexpr int kVariants = 7 * 13 * 3;  // every mix of the settings that vary
  std::vector<Config> configs;
  for (int k = 0; k < kEach; ++k) {
    configs.push_back({false, k % kVariants});
    configs.push_back({true, k % kVariants});
  }
  std::vector<LeanInstance> alone;
  for (int variant = 0; variant < kVariants; ++variant) {
    alone.push_back(RunAlone({false, variant}));
    alone.push_back(RunAlone({true, variant}));
  }
  std::vector<LeanInstance> instances(configs.begin(), configs.end());

  // Each draw advances a random instance by one step of its life, so
  // creations, opens, events, blocks and closes of all 2000 interleave.
  std::vector<int> next_step(instances.size(), 0);
  std::vector<size_t> pending;
  for (size_t i = 0; i < instances.size(); ++i) {
    for (int step = 0; step < LeanInstance::kSteps; ++step) pending.push_back(i);
  }
  std::shuffle(pending.begin(), pending.end(), std::mt19937(20261222));
  {
    ovtest::HeapCounter heap;
    for (size_t i : pending) instances[i].Step(next_step[i]++);
    EXPECT_GT(heap.Allocations(), instances.size());
    EXPECT_EQ(heap.Allocations(), heap.Deallocations()) << "memory still held after every Close";
  }
  EXPECT_TRUE(LiveInstances().empty());

  for (size_t i = 0; i < instances.size(); ++i) {
    const LeanInstance& reference =
        alone[static_cast<size_t>(configs[i].variant) * 2 + (configs[i].sampler ? 1 : 0)];
    ASSERT_EQ(instances[i].Output().size(), reference.Output().size());
    for (size_t f = 0; f < reference.Output().size(); ++f) {
      ASSERT_EQ(BitsOf(instances[i].Output()[f]), BitsOf(reference.Output()[f]))
          << (configs[i].sampler ? "sampler" : "pulse_train") << " instance " << i << " frame "
          << f;
    }
    ASSERT_EQ(instances[i].Reports(), reference.Reports()) << "instance " << i;
  }
}

TEST(Robustness, OpenAndCloseTenThousandTimes) {
  for (const ovhost::ModuleLibrary* library :
       {&ovtest::PulseTrainLibrary(), &ovtest::SamplerLibrary()}) {
    SCOPED_TRACE(library->Path());
    ovtest::HeapCounter heap;
    for (int cycle = 0; cycle < 10000; ++cycle) {
      ModuleRecord* record = library->Main()(nullptr);
      ASSERT_NE(record, nullptr);
      record->dispatcher(record, kDispatchSetSampleRate, 0, 0, nullptr, 100.0f);
      record->dispatcher(record, kDispatchOpen, 0, 0, nullptr, 0.0f);
      OvEvent event{};
      event.time_stamp = static_cast<uint32_t>(cycle % 3);  // some still queued at Close
      event.ptrParam = reinterpret_cast<void*>(intptr_t{1});
      record->dispatcher(record, kDispatchAddEvent, 0, 0, &event, 0.0f);
      ASSERT_EQ(record->dispatcher(record, kDispatchClose, 0, 0, nullptr, 0.0f), 1);
    }
    EXPECT_GE(heap.Allocations(), 30000u);
    EXPECT_EQ(heap.Allocations(), heap.Deallocations());
  }
}

// The same session started at clock 0 and just before the clock wraps gives
// the same samples and the same requests, at times 2^32 apart.
struct WrapSession {
  std::vector<float> output;
  std::vector<ovhost::HostRequest> requests;
};

WrapSession RunAcrossClock(const ovhost::ModuleLibrary& library, uint32_t start, bool sampler) {
  HostedModule::Options options;
  options.start_clock = start;
  auto hosted = HostedModule::Create(library.Main(), options);
  hosted->SetBlockSize(256);
  if (sampler) hosted->SetSampleRate(1000.0f);
  hosted->Open();
  hosted->AllocateBuffers(kBlockFrames);
  WrapSession session;
  // Events on both sides of the wrap when the session starts 600 samples
  // before it: input changes, mode and loop switches, a re-sized buffer.
  for (uint32_t at : {0u, 130u, 599u, 600u, 601u, 1000u}) {
    const int status = at % 2 == 0 ? kPinStreaming : kPinStatic;
    if (sampler) {
      hosted->UpdatePin(start + at, at == 1000u ? kMaxSampleMs : kLoop, status,
                        at == 1000u ? static_cast<int32_t>(BitsOf(900.0f)) : 1);
    } else {
      hosted->UpdatePin(start + at, at % 3 == 0 ? kMode : kSignalIn, status,
                        static_cast<int>((at / 7) % 3));
    }
  }
  for (int block = 0; block < 24; ++block) {
    for (int i = 0; i < kBlockFrames; ++i) {
      const int frame = block * kBlockFrames + i;
      const float wave = static_cast<float>(std::sin(0.05 * frame));
      if (sampler) {
        hosted->Buffer(kInput)[i] = wave;
        hosted->Buffer(kPitch)[i] = 0.5f;
        hosted->Buffer(kRecord)[i] = frame % 700 < 300 ? 1.0f : 0.0f;
        hosted->Buffer(kGate)[i] = frame % 700 >= 350 ? 1.0f : 0.0f;
      } else {
        hosted->Buffer(kSignalIn)[i] = wave;
      }
    }
    hosted->Process(0, kBlockFrames);
    const int out = sampler ? kOutput : kPulseTrainOut;
    session.output.insert(session.output.end(), hosted->Buffer(out),
                          hosted->Buffer(out) + kBlockFrames);
  }
  EXPECT_TRUE(hosted->QueueEmpty());
  session.requests = hosted->Requests();
  return session;
}

TEST(Robustness, SessionsRunAcrossTheSampleClockWrap) {
  const uint32_t just_before_wrap = 0xFFFFFFFFu - 599u;
  for (bool sampler : {false, true}) {
    SCOPED_TRACE(sampler ? "sampler" : "pulse_train");
    const ovhost::ModuleLibrary& library =
        sampler ? ovtest::SamplerLibrary() : ovtest::PulseTrainLibrary();
    const WrapSession from_zero = RunAcrossClock(library, 0, sampler);
    const WrapSession wrapping = RunAcrossClock(library, just_before_wrap, sampler);
    ASSERT_EQ(wrapping.output.size(), from_zero.output.size());
    for (size_t f = 0; f < from_zero.output.size(); ++f) {
      ASSERT_EQ(BitsOf(wrapping.output[f]), BitsOf(from_zero.output[f])) << "frame " << f;
    }
    ASSERT_EQ(wrapping.requests.size(), from_zero.requests.size());
    size_t reports = 0;
    for (size_t r = 0; r < from_zero.requests.size(); ++r) {
      const ovhost::HostRequest& a = from_zero.requests[r];
      const ovhost::HostRequest& b = wrapping.requests[r];
      EXPECT_EQ(a.code, b.code);
      EXPECT_EQ(a.index, b.index);
      EXPECT_EQ(a.value, b.value);
      if (a.code == kHostReportPinStatus) {
        ++reports;
        EXPECT_EQ(static_cast<uint32_t>(b.ptr), static_cast<uint32_t>(a.ptr) + just_before_wrap);
      }
    }
    EXPECT_GE(reports, 6u);
  }
}

// An update naming no pin is consumed at its time: the real modules neither
// store nor report anything for it, and the block renders as without it.
TEST(Robustness, UpdatesNamingNoPinAreIgnoredByBothModules) {
  for (bool sampler : {false, true}) {
    SCOPED_TRACE(sampler ? "sampler" : "pulse_train");
    const ovhost::ModuleLibrary& library =
        sampler ? ovtest::SamplerLibrary() : ovtest::PulseTrainLibrary();
    HostedModule::Options options;
    options.host_pin_count = sampler ? 9 : 3;
    auto hosted = HostedModule::Create(library.Main(), options);
    hosted->Open();
    hosted->AllocateBuffers(kBlockFrames);
    hosted->ClearRequests();
    const int count = hosted->PinCount();
    for (intptr_t index : {intptr_t{count}, intptr_t{count + 1}, intptr_t{-1}, intptr_t{1} << 20,
                           intptr_t{std::numeric_limits<int32_t>::min()}}) {
      OvEvent event{};
      event.time_stamp = 5;
      event.intParam = kPinStreaming;
      event.intParam2 = 1;
      event.ptrParam = reinterpret_cast<void*>(index);
      hosted->AddEvent(event);
    }
    for (int i = 0; i < kBlockFrames; ++i) hosted->Buffer(0)[i] = i % 2 == 0 ? 1.0f : -1.0f;
    hosted->Process(0, kBlockFrames);
    EXPECT_TRUE(hosted->QueueEmpty());
    EXPECT_TRUE(hosted->Requests().empty());
  }
}

// Events and their DeferredCall records still queued when the host closes a
// real module are released with it.
TEST(Robustness, CloseWithEventsQueuedReleasesThemInBothModules) {
  for (const ovhost::ModuleLibrary* library :
       {&ovtest::PulseTrainLibrary(), &ovtest::SamplerLibrary()}) {
    SCOPED_TRACE(library->Path());
    HostedModule::Create(library->Main())->Close();  // the host layer's own tables settle
    ovtest::HeapCounter heap;
    {
      auto hosted = HostedModule::Create(library->Main());
      hosted->SetSampleRate(1000.0f);
      hosted->Open();
      for (uint32_t t = 1; t <= 50; ++t) hosted->UpdatePin(t * 100, 1, kPinStatic, 1);
      OvEvent event{};
      event.time_stamp = 7;
      event.eventType = kEventDeferredCall;
      event.ptrParam = ::operator new(sizeof(DeferredCall));
      std::memset(event.ptrParam, 0, sizeof(DeferredCall));  // never called
      hosted->AddEvent(event);
      EXPECT_EQ(hosted->Close(), 1);
    }
    EXPECT_EQ(heap.Allocations(), heap.Deallocations());
  }
}

// A pitch whose rate overflows to infinity, and every sample rate and "Max
// Sample ms" a host may send: the sampler stays defined and plays finite
// samples of a finite recording.
TEST(Robustness, SamplerStaysFiniteForHostileRatesPitchesAndLengths) {
  struct Case {
    float sample_rate;
    float max_sample_ms;
    float pitch;
  };
  const Case cases[] = {
      {44100.0f, 5000.0f, 14.0f},   // 2^(140-5) overflows the float rate
      {44100.0f, 5000.0f, 1e30f},   // so does any huge pitch
      {44100.0f, 5000.0f, -1e30f},  // rate 0: the playhead stands still
      {kNaN, kNaN, 0.5f},          {-kInf, kInf, 0.5f},   {-44100.0f, -1.0f, 0.6f},
      {0.0f, 1e30f, 0.5f},         {1e-45f, -kInf, 0.5f}, {48000.0f, 1e-45f, 14.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.sample_rate << " Hz, " << c.max_sample_ms << " ms, pitch " << c.pitch);
    auto hosted = HostedModule::Create(ovtest::SamplerLibrary().Main());
    hosted->SetSampleRate(c.sample_rate);
    hosted->Open();
    hosted->UpdatePinFloat(0, kMaxSampleMs, kPinStatic, c.max_sample_ms);
    hosted->UpdatePin(0, kLoop, kPinStatic, 1);
    hosted->AllocateBuffers(256);
    for (int i = 0; i < 256; ++i) {
      hosted->Buffer(kInput)[i] = static_cast<float>(i % 5) - 2.0f;
      hosted->Buffer(kRecord)[i] = i < 40 ? 1.0f : 0.0f;
      hosted->Buffer(kGate)[i] = i >= 48 ? 1.0f : 0.0f;
      hosted->Buffer(kPitch)[i] = i >= 60 ? c.pitch : 0.5f;
    }
    for (int block = 0; block < 3; ++block) {
      hosted->Process(0, 256);
      for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(std::isfinite(hosted->Buffer(kOutput)[i]))
            << "block " << block << " frame " << i;
        ASSERT_LE(std::fabs(hosted->Buffer(kOutput)[i]), 2.0f);
      }
    }
  }
}

// A host whose block size is the most negative integer: the pulse train's
// sleep countdown has run out at once and stays run out, however many frames
// pass; every span with an empty queue ends with a request.
TEST(Robustness, PulseTrainSleepCountdownSurvivesTheMostNegativeBlockSize) {
  auto hosted = HostedModule::Create(ovtest::PulseTrainLibrary().Main());
  hosted->SetBlockSize(std::numeric_limits<int32_t>::min());
  hosted->Open();
  hosted->AllocateBuffers(4096);
  hosted->UpdatePin(0, kSignalIn, kPinStatic, 0);
  hosted->ClearRequests();
  for (int block = 0; block < 64; ++block) hosted->Process(0, 4096);
  EXPECT_EQ(hosted->RequestsOf(kHostRequestSleep).size(), 64u);
}

}  // namespace
