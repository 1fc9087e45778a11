// The module libraries as a real 32-bit host calls them: built by another
// compiler, it may keep the stack only 4-byte aligned and leave its own x87
// control word set (24-bit precision, another rounding mode, exceptions
// unmasked), and it runs instances on several threads at once. Each session
// must render exactly what it renders under the kindest conditions.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "ForeignCall.h"
#include "TestLibraries.h"

namespace {

using ovtest::BitsOf;
using ovtest::ForeignConditions;
using ovtest::X87After;

constexpr int kBlockFrames = 64;

// Sampler pins.
constexpr int kInput = 0;
constexpr int kPitch = 1;
constexpr int kGate = 2;
constexpr int kRecord = 3;
constexpr int kLoop = 4;
constexpr int kDirection = 5;
constexpr int kOutput = 7;
// Pulse-train pins.
constexpr int kSignalIn = 0;
constexpr int kMode = 1;
constexpr int kPulseTrainOut = 2;

// Pitches whose rate 2^(Pitch x 10 - 5) lies so close to a point halfway
// between two floats that the sampler works it out to the nearest double
// rather than take it from its table (see PowerOfTwo.h): within 700 units in
// the last place of a double, where the table's error alone is about 1300
// and the sampler works it out within 2048. The C library's pow answers
// differently for them under some x87 words. Neighbours differ by more than
// the pitch threshold, so a Pitch signal stepping through them changes the
// rate, on the exact path, on every frame.
constexpr uint32_t kPowPitchBits[] = {0x3EA873D6u, 0x3EB8CFC0u, 0x3EC2A16Du, 0x3EC4C3BAu,
                                      0x3EDBA709u, 0x3EEC02F3u, 0x3EF5D4A0u, 0x3EF7F6ECu,
                                      0x3F076D1Eu, 0x3F0F9B13u, 0x3F1483EAu, 0x3F159510u,
                                      0x3F2106B8u, 0x3F2934ADu, 0x3F2E1D83u};
constexpr size_t kPowPitches = sizeof kPowPitchBits / sizeof kPowPitchBits[0];

[[maybe_unused]] double RateExponent(uint32_t pitch_bits) {
  const float p = static_cast<float>(static_cast<double>(ovtest::FloatFromBits(pitch_bits)) * 10.0);
  return static_cast<double>(p) - 5.0;
}

// The x87 control word the module's C library assumes: all exceptions
// masked, round to nearest; 53-bit precision on Windows, 64-bit on Linux.
// (The x87 test alone uses these; other processors have no such unit.)
#if defined(_WIN32)
[[maybe_unused]] constexpr uint16_t kModuleX87Word = 0x027F;
#else
[[maybe_unused]] constexpr uint16_t kModuleX87Word = 0x037F;
#endif
[[maybe_unused]] constexpr uint16_t kX87Precision24 = 0x0000;
[[maybe_unused]] constexpr uint16_t kX87AllMasked = 0x003F;
[[maybe_unused]] constexpr uint16_t kX87Reserved = 0x0040;  // reads as set on every processor
[[maybe_unused]] constexpr uint16_t kX87RoundingModes[] = {0x0000, 0x0400, 0x0800,
                                                           0x0C00};  // nearest, down, up, zero
constexpr uint32_t kX87ExceptionSummary = 0x0080;   // status: an unmasked exception is pending

/** One instance's whole life, as the host drives it. */
struct SessionSetup {
  bool sampler;
  int variant;
  int blocks = 8;
};

thread_local uint32_t t_clock = 0;  // the clock of the session on this thread

int SessionCallback(ModuleRecord*, int code, int, int, void*, float) {
  return code == kHostGetSampleClock ? static_cast<int>(t_clock) : 0;
}

/** What a session rendered, and the calls after which the host's x87 words
 *  were not what it had set, or an unmasked exception was left pending. */
struct Rendered {
  std::vector<float> output;
  int environment_faults = 0;
};

class Session {
 public:
  Session(const SessionSetup& setup, const ForeignConditions& conditions)
      : m_setup(setup), m_conditions(conditions) {}

  Rendered Run() {
    const ovhost::ModuleLibrary& library =
        m_setup.sampler ? ovtest::SamplerLibrary() : ovtest::PulseTrainLibrary();
    t_clock = 1000u * static_cast<uint32_t>(m_setup.variant);
    X87After after;
    m_record = ovtest::ForeignMain(reinterpret_cast<void*>(library.Main()), &SessionCallback,
                                   m_conditions, &after);
    Check(after);
    if (m_record == nullptr) {
      ADD_FAILURE() << "main answered null";
      return m_rendered;
    }
    std::vector<void*> variables;
    PinProperties properties{};
    for (int pin = 0; Dispatch(kDispatchGetPinProperties, pin, 0, &properties) == 1; ++pin) {
      variables.push_back(properties.datatype == kPinAudio ? properties.variable : nullptr);
    }
    m_buffers.assign(variables.size(), std::vector<float>(kBlockFrames, 0.0f));
    Dispatch(kDispatchSetSampleRate, 0, 0, nullptr, 8000.0f);
    Dispatch(kDispatchOpen);
    QueueSettings();
    for (int block = 0; block < m_setup.blocks; ++block) {
      FillBlock(block);
      for (size_t pin = 0; pin < variables.size(); ++pin) {
        float* buffer = m_buffers[pin].data();
        if (variables[pin] != nullptr) std::memcpy(variables[pin], &buffer, sizeof buffer);
      }
      ovtest::ForeignProcess(m_record, 0, kBlockFrames, m_conditions, &after);
      Check(after);
      t_clock += kBlockFrames;
      const std::vector<float>& out = m_buffers[m_setup.sampler ? kOutput : kPulseTrainOut];
      m_rendered.output.insert(m_rendered.output.end(), out.begin(), out.end());
    }
    EXPECT_EQ(Dispatch(kDispatchClose), 1);
    return m_rendered;
  }

 private:
  void QueueSettings() {
    const int k = m_setup.variant;
    if (m_setup.sampler) {
      Update(0, kLoop, 1);
      Update(static_cast<uint32_t>(200 + 37 * k), kDirection, k % 2);
    } else {
      Update(static_cast<uint32_t>(50 + 11 * k), kMode, k % 3);
      Update(static_cast<uint32_t>(300 + 7 * k), kMode, (k + 1) % 3);
    }
  }

  void Update(uint32_t delay, int pin, int32_t value) {
    OvEvent event{};
    event.time_stamp = t_clock + delay;
    event.eventType = kEventPinUpdate;
    event.intParam = kPinStatic;
    event.intParam2 = value;
    event.ptrParam = reinterpret_cast<void*>(static_cast<intptr_t>(pin));
    Dispatch(kDispatchAddEvent, 0, 0, &event);
  }

  void FillBlock(int block) {
    const int k = m_setup.variant;
    for (int i = 0; i < kBlockFrames; ++i) {
      const int frame = block * kBlockFrames + i;
      const float wave = static_cast<float>(std::sin(0.07 * (frame + 13 * k)));
      if (m_setup.sampler) {
        m_buffers[kInput][i] = wave;
        m_buffers[kRecord][i] = frame < 96 + k ? 1.0f : 0.0f;
        m_buffers[kGate][i] = frame >= 100 ? 1.0f : 0.0f;
        // A new doubtful rate on every frame, from the second block on.
        m_buffers[kPitch][i] =
            frame < kBlockFrames ? 0.5f
                                 : ovtest::FloatFromBits(
                                       kPowPitchBits[static_cast<size_t>(frame + k) % kPowPitches]);
      } else {
        m_buffers[kSignalIn][i] = frame % 50 < 3 ? 0.0f : wave;
      }
    }
  }

  int Dispatch(int opcode, int index = 0, int value = 0, void* ptr = nullptr, float opt = 0.0f) {
    X87After after;
    const int answer =
        ovtest::ForeignDispatch(m_record, opcode, index, value, ptr, opt, m_conditions, &after);
    Check(after);
    return answer;
  }

  void Check(const X87After& after) {
    if (!ovtest::ForeignCallsSupported() || m_conditions.x87_control == 0) return;
    if (after.control != m_conditions.x87_control || (after.status & kX87ExceptionSummary) != 0)
      ++m_rendered.environment_faults;
  }

  SessionSetup m_setup;
  ForeignConditions m_conditions;
  ModuleRecord* m_record = nullptr;
  std::vector<std::vector<float>> m_buffers;  // one block per pin
  Rendered m_rendered;
};

Rendered Render(const SessionSetup& setup, const ForeignConditions& conditions = {}) {
  return Session(setup, conditions).Run();
}

/** The index of the first frame where the two outputs differ bit for bit; -1 if none. */
long FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (BitsOf(a[i]) != BitsOf(b[i])) return static_cast<long>(i);
  }
  return -1;
}

const SessionSetup kSessions[] = {{true, 0}, {true, 1}, {false, 0}, {false, 1}};

TEST(HostConditions, EntryPointsTakeAStackOnlyFourByteAligned) {
  if (!ovtest::ForeignCallsSupported()) GTEST_SKIP() << "32-bit x86 only";
  for (const SessionSetup& setup : kSessions) {
    SCOPED_TRACE(::testing::Message()
                 << (setup.sampler ? "sampler" : "pulse_train") << " variant " << setup.variant);
    const Rendered aligned = Render(setup, {0, 0});
    for (uint32_t offset : {4u, 8u, 12u}) {
      EXPECT_EQ(FirstDifference(Render(setup, {offset, 0}).output, aligned.output), -1)
          << "stack " << offset << " bytes past a 16-byte boundary";
    }
  }
}

#if defined(__i386__) || defined(__x86_64__)  // the x87 unit
TEST(HostConditions, ModulesComputeWithTheirOwnX87ControlWord) {
  if (!ovtest::ForeignCallsSupported()) GTEST_SKIP() << "32-bit x86 only";
  // pow itself answers differently for these pitches under some of the
  // words below; the module, which computes their rates without it, must not.
  int changed_by_the_word = 0;
  for (uint32_t bits : kPowPitchBits) {
    const double exponent = RateExponent(bits);
    const double power = std::pow(2.0, exponent);
    uint64_t power_bits;
    std::memcpy(&power_bits, &power, sizeof power_bits);
    const int64_t from_halfway = static_cast<int64_t>(power_bits & 0x1FFFFFFFu) - 0x10000000;
    EXPECT_LE(std::llabs(from_halfway), 700) << "pitch bits " << std::hex << bits;
    const float expected = static_cast<float>(power);
    for (uint16_t rounding : kX87RoundingModes) {
      const uint16_t word = kX87Precision24 | rounding | kX87Reserved | kX87AllMasked;
      const uint16_t saved = ovtest::X87ControlWord();
      __asm__ volatile("fldcw %0" : : "m"(word));
      volatile double pushed = exponent;
      const float under_word = static_cast<float>(std::pow(2.0, pushed));
      __asm__ volatile("fldcw %0" : : "m"(saved));
      changed_by_the_word += BitsOf(under_word) != BitsOf(expected);
    }
  }
  EXPECT_GT(changed_by_the_word, 0);

  std::vector<uint16_t> host_words;
  for (uint16_t rounding : kX87RoundingModes)
    host_words.push_back(kX87Precision24 | rounding | kX87Reserved | kX87AllMasked);
  // Every exception unmasked, at two rounding modes; and a debugging host's
  // word: 53 bits, round toward zero, invalid, zero divide and overflow unmasked.
  host_words.push_back(kX87Precision24 | kX87Reserved);
  host_words.push_back(kX87Precision24 | 0x0C00 | kX87Reserved);
  host_words.push_back(0x0200 | 0x0C00 | kX87Reserved | 0x0032);
  for (const SessionSetup& setup : kSessions) {
    SCOPED_TRACE(::testing::Message()
                 << (setup.sampler ? "sampler" : "pulse_train") << " variant " << setup.variant);
    const Rendered reference = Render(setup, {0, kModuleX87Word});
    EXPECT_EQ(reference.environment_faults, 0);
    for (uint16_t word : host_words) {
      const Rendered rendered = Render(setup, {0, word});
      EXPECT_EQ(FirstDifference(rendered.output, reference.output), -1)
          << "host x87 word 0x" << std::hex << word;
      EXPECT_EQ(rendered.environment_faults, 0) << "host x87 word 0x" << std::hex << word;
    }
  }
}
#endif

TEST(HostConditions, EightInstancesOnEightThreadsAtOnce) {
  constexpr int kThreads = 8;
  std::vector<SessionSetup> setups;
  for (int t = 0; t < kThreads; ++t) setups.push_back({t % 2 == 0, t, 48});
  std::vector<Rendered> solo;
  for (const SessionSetup& setup : setups) solo.push_back(Render(setup));

  std::vector<Rendered> together(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Every thread waits for all the others, so the sessions overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      together[static_cast<size_t>(t)] = Render(setups[static_cast<size_t>(t)]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(FirstDifference(together[static_cast<size_t>(t)].output,
                              solo[static_cast<size_t>(t)].output),
              -1)
        << "thread " << t;
  }
}

}  // namespace
