// The patch engine driven as ovhost patch drives it, without the tool: the
// instances of the built libraries, a patch read from text, blocks rendered.
// What the engine promises beyond the tool's tests: the order instances run
// in (and which cables a loop delays), no heap call while rendering or
// taking a front end's controls, and the bound on the controls it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "HeapCounter.h"
#include "HostedPatchModule.h"
#include "JsonValue.h"
#include "ModuleLoading.h"
#include "PatchEngine.h"
#include "PatchOrder.h"
#include "PatchReading.h"
#include "TestLibraries.h"
#include "UsageError.h"

namespace ovtest {
namespace {

using ovtool::PatchPlan;

/** The built libraries by module name; no audio files. */
class BuiltLibraries : public ovtool::PatchResources {
 public:
  ovtool::ModuleDescription DescribeModule(const std::string& module,
                                           std::string* library) override {
    *library = module;
    return ovtool::Describe(*ovhost::HostedModule::Create(Library(module).Main()));
  }
  ovtool::AudioClip ReadAudio(const std::string& path, int, uint64_t) override {
    throw ovtool::UsageError("no file " + path);
  }
  static const ovhost::ModuleLibrary& Library(const std::string& module) {
    return module == "sampler" ? SamplerLibrary() : PulseTrainLibrary();
  }
};

TEST(PatchJson, ValuesKeepTheirTextAndPlaceAndFaultsAreNamedWhereTheyAre) {
  const ovtool::JsonValue document = ovtool::ParseJson(
      "{\"a\": [1.50, -2e3, true, null],\n \"\\u00e9\\ud83c\\udfb9\\n\": \"x\\\"y\"}");
  ASSERT_EQ(document.members.size(), 2u);
  const ovtool::JsonValue& numbers = document.members[0].second;
  EXPECT_EQ(numbers.items[0].text, "1.50");  // as written, for the pin parsers
  EXPECT_EQ(numbers.items[1].number, -2000.0);
  EXPECT_EQ(numbers.items[2].kind, ovtool::JsonValue::Kind::kBool);
  EXPECT_EQ(numbers.items[3].kind, ovtool::JsonValue::Kind::kNull);
  EXPECT_EQ(document.members[1].first, "\xC3\xA9\xF0\x9F\x8E\xB9\n");
  EXPECT_EQ(document.members[1].second.text, "x\"y");
  EXPECT_EQ(document.members[1].second.line, 2);
  EXPECT_EQ(document.members[1].second.column, 26);

  struct Fault {
    std::string text;
    int line, column;
    std::string message;
  };
  const std::vector<Fault> faults = {
      {"", 1, 1, "expected a value, found the end"},
      {"[1,]", 1, 4, "expected a value"},
      {"{\"a\": 1,}", 1, 9, "expected a member name"},
      {"[01]", 1, 3, "expected ',' or ']'"},
      {"\"abc", 1, 5, "the string is not closed"},
      {"\"\\x\"", 1, 4, "unknown escape"},
      {"\"\\udc00\"", 1, 8, "a low surrogate without a high one"},
      {"\"\\ud800x\"", 1, 8, "the second \\u of a surrogate pair"},
      {"{\"a\": 1}\n x", 2, 2, "expected the end of the document"},
      {std::string(100, '['), 1, 66, "nested too deeply"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.text.substr(0, 20));
    try {
      ovtool::ParseJson(fault.text);
      ADD_FAILURE() << "parsed";
    } catch (const ovtool::JsonSyntaxError& error) {
      EXPECT_EQ(error.Line(), fault.line);
      EXPECT_EQ(error.Column(), fault.column);
      EXPECT_NE(std::string(error.what()).find(fault.message), std::string::npos) << error.what();
    }
  }
}

struct OrderCase {
  const char* name;
  std::vector<std::pair<int, int>> cables;  // instance to instance
  std::vector<int> order;
  std::vector<bool> delayed;
};

TEST(PatchOrder, InstancesRunAfterWhatFeedsThemAndALoopOpensAtItsFirstInstance) {
  const std::vector<OrderCase> cases = {
      {"no cables: file order", {}, {0, 1, 2, 3}, {}},
      {"a chain written backwards", {{3, 2}, {2, 1}, {1, 0}}, {3, 2, 1, 0}, {false, false, false}},
      {"a fan-in", {{2, 0}, {3, 0}, {1, 3}}, {1, 2, 3, 0}, {false, false, false}},
      {"a loop of two", {{0, 1}, {1, 0}}, {2, 3, 0, 1}, {false, true}},
      {"a loop of two fed from outside",
       {{3, 1}, {1, 2}, {2, 1}},
       {0, 3, 1, 2},
       {false, false, true}},
      {"an instance into itself", {{2, 2}, {2, 0}}, {1, 3, 2, 0}, {true, false}},
      {"downstream of a loop is not delayed",
       {{1, 2}, {2, 1}, {2, 0}},
       {3, 1, 2, 0},
       {false, true, false}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    PatchPlan plan;
    plan.instances.resize(4);
    for (const auto& [from, to] : c.cables) plan.cables.push_back({from, 0, to, 0, false});
    ovtool::OrderInstances(plan);
    EXPECT_EQ(plan.order, c.order);
    std::vector<bool> delayed;
    for (const ovtool::PatchCable& cable : plan.cables) delayed.push_back(cable.delayed);
    EXPECT_EQ(delayed, c.delayed);
  }
}

TEST(PatchEngine, RenderingMakesNoHeapCall) {
  // A stutter with a loop besides: every kind of input feed (signals,
  // constants, a timed change), a cable, a delayed cable, forwarded statuses.
  const std::string text = R"({
    "length": "2s", "block": 256,
    "instances": {
      "lfo": {"module": "pulse_train", "inputs": {"Signal In": "square:9"},
              "settings": {"Mode": "Pos Only"}},
      "s": {"module": "sampler", "inputs": {"Input": "sweep:200:2000:0.5", "Record": 1},
            "settings": {"Monitor": "On"}},
      "echo": {"module": "pulse_train"}
    },
    "cables": [{"from": "lfo.Pulse Train Out", "to": "s.Gate"},
               {"from": "s.Output", "to": "echo.Signal In"},
               {"from": "echo.Pulse Train Out", "to": "lfo.Signal In"}],
    "changes": [{"at": 1000, "pin": "s.Record", "value": 0},
                {"at": 2000, "pin": "echo.Mode", "value": "Pos|Neg"},
                {"at": 40000, "pin": "s.Record", "value": 1},
                {"at": 50000, "pin": "s.Record", "value": 0},
                {"at": 60000, "pin": "echo.Mode", "value": "Pos Only"}]
  })";
  // The cable into the lfo replaces its source: a patch takes one or the other.
  const std::string patch = text.substr(0, text.find(R"("inputs": {"Signal In": "square:9"},)")) +
                            text.substr(text.find(R"("settings": {"Mode": "Pos Only"})"));
  BuiltLibraries libraries;
  PatchPlan plan = ovtool::ReadPatch(patch, "test", libraries);
  ASSERT_EQ(plan.order, (std::vector<int>{0, 1, 2}));
  std::vector<std::unique_ptr<ovtool::HostedPatchModule>> instances;
  std::vector<ovtool::PatchModule*> modules;
  for (const ovtool::PatchInstance& instance : plan.instances) {
    instances.push_back(std::make_unique<ovtool::HostedPatchModule>(
        ovhost::HostedModule::Create(BuiltLibraries::Library(instance.module).Main())));
    modules.push_back(instances.back().get());
  }
  ovtool::PatchEngine engine(plan, modules);
  engine.Start();
  // The first blocks bring every kind of change the later ones do, so each
  // module's queue has the entries it reuses from then on (a module
  // allocates an entry when it holds more events at once than ever before).
  for (int block = 0; block < 16; ++block) ASSERT_EQ(engine.RenderBlock(), 256);
  size_t allocations = 0, deallocations = 0, blocks = 0;
  double energy = 0.0;
  while (true) {
    HeapCounter heap;
    const int frames = engine.RenderBlock();
    allocations += heap.Allocations();
    deallocations += heap.Deallocations();
    if (frames == 0) break;
    ++blocks;
    for (int i = 0; i < frames; ++i)
      energy += double(engine.Buffer(1, 7)[i]) * engine.Buffer(1, 7)[i];
  }
  EXPECT_EQ(blocks, (96000u - 16 * 256 + 255) / 256);
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(deallocations, 0u);
  EXPECT_GT(energy, 1.0);
  engine.Stop();
}

using LiveChange = ovtool::PatchEngine::LiveChange;

/** One pulse train at 64-frame blocks, its input at 0.5 and its mode
 *  Pos|Neg, with the patch's own timed `changes` (a JSON array) if any. */
class PulseTrainPatch {
 public:
  explicit PulseTrainPatch(int blocks = 10, const std::string& changes = "")
      : m_plan(ovtool::ReadPatch(R"({"block": 64, "length": )" + std::to_string(64 * blocks) +
                                     R"(, "instances": {
            "pt": {"module": "pulse_train", "inputs": {"Signal In": 0.5},
                   "settings": {"Mode": "Pos|Neg"}}})" +
                                     (changes.empty() ? "" : ", \"changes\": " + changes) + "}",
                                 "test", m_libraries)),
        m_blocks(blocks),
        m_instance(ovhost::HostedModule::Create(PulseTrainLibrary().Main())),
        m_engine(m_plan, {&m_instance}) {
    m_engine.Start();
  }
  ~PulseTrainPatch() { m_engine.Stop(); }
  ovtool::PatchEngine& Engine() { return m_engine; }

  struct Pulse {
    uint32_t frame, bits;
    bool operator==(const Pulse& other) const { return frame == other.frame && bits == other.bits; }
  };
  /** Renders every block, calling `before(block, its first frame)` ahead of
   *  each, and returns the pulses of Pulse Out. */
  std::vector<Pulse> Pulses(const std::function<void(int, uint64_t)>& before = {}) {
    std::vector<Pulse> pulses;
    for (int block = 0; block < m_blocks; ++block) {
      const uint64_t start = m_engine.Position();
      if (before) before(block, start);
      EXPECT_EQ(m_engine.RenderBlock(), 64) << "block " << block;
      for (int i = 0; i < 64; ++i) {
        const uint32_t bits = BitsOf(m_engine.Buffer(0, 2)[i]);
        if (bits != 0) pulses.push_back({static_cast<uint32_t>(start) + i, bits});
      }
    }
    return pulses;
  }
  /** The frames alone. */
  static std::vector<uint32_t> Frames(const std::vector<Pulse>& pulses) {
    std::vector<uint32_t> frames;
    for (const Pulse& pulse : pulses) frames.push_back(pulse.frame);
    return frames;
  }

 private:
  BuiltLibraries m_libraries;
  PatchPlan m_plan;
  int m_blocks;
  ovtool::HostedPatchModule m_instance;
  ovtool::PatchEngine m_engine;
};

constexpr uint32_t kRisingPulse = 0x3F804817u, kFallingPulse = 0xBF804817u;

TEST(PatchEngine, ControlsBetweenBlocksTakeEffectAtTheNextBlocksFirstFrame) {
  PulseTrainPatch patch;
  ovtool::PatchEngine& engine = patch.Engine();
  const auto pulses = patch.Pulses([&](int block, uint64_t) {
    if (block == 3) engine.SetLevelNow(0, 0, -0.5f);  // falls through zero
    if (block == 6) {
      engine.UpdatePinNow(0, 1, 1);    // Pos Only
      engine.SetLevelNow(0, 0, 0.5f);  // rises through zero
    }
    if (block == 8) engine.SetLevelNow(0, 0, -0.5f);  // falls: no pulse in Pos Only
  });
  EXPECT_EQ(pulses,
            (std::vector<PulseTrainPatch::Pulse>{{192, kFallingPulse}, {384, kRisingPulse}}));
}

TEST(PatchEngine, ControlsStampedWithAFrameTakeEffectThereOrAtTheNextBlocksStart) {
  PulseTrainPatch patch;
  ovtool::PatchEngine& engine = patch.Engine();
  const auto pulses = patch.Pulses([&](int block, uint64_t) {
    if (block == 3) engine.SetLevelAt(0, 0, -0.5f, 192 + 10);  // falls through zero at 202
    if (block == 6) {
      engine.UpdatePinAt(0, 1, 1, 384 + 5);     // Pos Only from 389
      engine.SetLevelAt(0, 0, 0.5f, 384 + 20);  // rises at 404
    }
    if (block == 8) {
      // Frames already rendered: taken at the block's first frame, 512.
      engine.UpdatePinAt(0, 1, 2, 100);     // Pos|Neg
      engine.SetLevelAt(0, 0, -0.5f, 100);  // falls
    }
  });
  EXPECT_EQ(pulses, (std::vector<PulseTrainPatch::Pulse>{
                        {202, kFallingPulse}, {404, kRisingPulse}, {512, kFallingPulse}}));
}

TEST(PatchEngine, ControlsWhilePlayingMakeNoHeapCall) {
  // The calls a page makes on its audio thread, every block: levels and
  // settings now and at a frame, a level set again for an earlier frame of
  // the same block, then the block itself.
  constexpr int kBlocks = 600;
  BuiltLibraries libraries;
  PatchPlan plan = ovtool::ReadPatch(
      R"({"block": 64, "length": )" + std::to_string(64 * kBlocks) + R"(, "instances": {
      "pt": {"module": "pulse_train", "inputs": {"Signal In": 0.5},
             "settings": {"Mode": "Pos|Neg"}},
      "s": {"module": "sampler", "inputs": {"Input": "sine:220", "Record": 1, "Gate": 0},
            "settings": {"Monitor": "On", "Loop": "On"}}}})",
      "test", libraries);
  ovtool::HostedPatchModule pt(ovhost::HostedModule::Create(PulseTrainLibrary().Main()));
  ovtool::HostedPatchModule sampler(ovhost::HostedModule::Create(SamplerLibrary().Main()));
  ovtool::PatchEngine engine(plan, {&pt, &sampler});
  engine.Start();
  // A full queue once, half to each instance, so that each module's own
  // event queue has held more than it is sent later (it keeps its entries).
  for (size_t i = 0; i < ovtool::PatchEngine::kMostPendingChanges; ++i) {
    ASSERT_EQ(i % 2 == 0 ? engine.UpdatePinAt(0, 1, 2, 10) : engine.SetLevelAt(1, 1, 5.0f, 10),
              LiveChange::kTaken);
  }
  ASSERT_EQ(engine.RenderBlock(), 64);
  HeapCounter heap(HeapCounter::Start::kPaused);
  size_t pulses = 0;
  double energy = 0.0;
  for (int block = 1; block < kBlocks; ++block) {
    const uint64_t at = engine.Position();
    const bool odd = block % 2 != 0;
    heap.Resume();
    const LiveChange changes[] = {
        engine.SetLevelAt(0, 0, odd ? -0.5f : 0.5f, at + 10),  // a crossing at frame 10
        engine.UpdatePinAt(0, 1, 2, at + 20),                  // Pos|Neg again
        engine.SetLevelNow(1, 2, odd ? 1.0f : 0.0f),           // Gate
        engine.SetLevelAt(1, 3, 0.0f, at + 40),                // Record off at 40 ...
        engine.SetLevelAt(1, 3, odd ? 1.0f : 0.0f, at + 30),   // ... replaced from 30 on
        engine.UpdatePinNow(1, 4, odd ? 0 : 1),                // Loop
    };
    const int frames = engine.RenderBlock();
    heap.Pause();
    ASSERT_EQ(frames, 64);
    for (const LiveChange change : changes) ASSERT_EQ(change, LiveChange::kTaken) << block;
    for (int i = 0; i < 64; ++i) {
      if (BitsOf(engine.Buffer(0, 2)[i]) != 0) {
        ASSERT_EQ(i, 10) << "block " << block;
        ++pulses;
      }
      energy += double(engine.Buffer(1, 7)[i]) * engine.Buffer(1, 7)[i];
    }
  }
  EXPECT_EQ(heap.Allocations(), 0u);
  EXPECT_EQ(heap.Deallocations(), 0u);
  EXPECT_EQ(pulses, static_cast<size_t>(kBlocks - 1));
  EXPECT_GT(energy, 1.0);
  engine.Stop();
}

TEST(PatchEngine, AControlBeyondAFullQueueIsRefusedAndNotPlayed) {
  PulseTrainPatch patch;
  ovtool::PatchEngine& engine = patch.Engine();
  // Nothing to change is no refusal, and takes no room.
  const struct {
    int instance, pin;
    uint64_t at;
  } ignored[] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 99, 0}, {0, 0, 640}};
  for (const auto& c : ignored) {
    EXPECT_EQ(engine.SetLevelAt(c.instance, c.pin, -0.5f, c.at), LiveChange::kIgnored) << c.pin;
    EXPECT_EQ(engine.UpdatePinAt(c.instance, c.pin, 2, c.at), LiveChange::kIgnored) << c.pin;
  }
  EXPECT_EQ(engine.SetLevelNow(0, 1, -0.5f), LiveChange::kIgnored);  // Mode is no audio input
  // The queue filled with settings for frame 320; the crossing at frame 10
  // finds it full.
  for (size_t i = 0; i < ovtool::PatchEngine::kMostPendingChanges; ++i) {
    ASSERT_EQ(engine.UpdatePinAt(0, 1, 2, 320), LiveChange::kTaken) << i;
  }
  const auto pulses = patch.Pulses([&](int block, uint64_t start) {
    const bool room = start > 320;  // the settings have been sent
    EXPECT_EQ(engine.SetLevelAt(0, 0, block % 2 == 0 ? -0.5f : 0.5f, start + 10),
              room ? LiveChange::kTaken : LiveChange::kRefused)
        << block;
    if (!room) {
      EXPECT_EQ(engine.UpdatePinNow(0, 1, 1), LiveChange::kRefused) << block;
    }
  });
  // Blocks 6 to 9 take their crossings; the refused ones left the level at
  // 0.5, and Pos Only was never set.
  EXPECT_EQ(PulseTrainPatch::Frames(pulses), (std::vector<uint32_t>{394, 458, 522, 586}));
}

TEST(PatchEngine, TimedLevelsAndLiveOnesAfterThemPlayAtTheirFrames) {
  // Crossings in the patch's changes: two in one block, one on a block's
  // first frame, one after blocks of none; then a level set live.
  PulseTrainPatch patch(10, R"([{"at": 10, "pin": "pt.Signal In", "value": -0.5},
                  {"at": 64, "pin": "pt.Signal In", "value": 0.5},
                  {"at": 100, "pin": "pt.Signal In", "value": -0.5},
                  {"at": 120, "pin": "pt.Signal In", "value": 0.5},
                  {"at": 300, "pin": "pt.Signal In", "value": -0.5},
                  {"at": 330, "pin": "pt.Signal In", "value": 0.5}])");
  ovtool::PatchEngine& engine = patch.Engine();
  const auto pulses = patch.Pulses([&](int block, uint64_t) {
    if (block == 6) {
      EXPECT_EQ(engine.SetLevelAt(0, 0, -0.5f, 384 + 5), LiveChange::kTaken);
    }
  });
  EXPECT_EQ(PulseTrainPatch::Frames(pulses),
            (std::vector<uint32_t>{10, 64, 100, 120, 300, 330, 389}));
}

TEST(PatchEngine, ALongPerformanceOfLevelChangesKeepsOnlyWhatIsStillToPlay) {
  constexpr int kBlocks = 20000;
  PulseTrainPatch patch(kBlocks);
  ovtool::PatchEngine& engine = patch.Engine();
  size_t most_segments = 0;
  const auto pulses = patch.Pulses([&](int block, uint64_t start) {
    // A crossing at frame 10 of every block, as a hand on a control might.
    EXPECT_EQ(engine.SetLevelAt(0, 0, block % 2 == 0 ? -0.5f : 0.5f, start + 10),
              LiveChange::kTaken)
        << "block " << block;
    most_segments =
        std::max(most_segments, engine.Plan().instances[0].schedule.inputs[0].segments.size());
  });
  ASSERT_EQ(pulses.size(), static_cast<size_t>(kBlocks));
  for (const auto& pulse : pulses) ASSERT_EQ(pulse.frame % 64, 10u) << pulse.frame;
  EXPECT_LE(most_segments, 2u);
}

}  // namespace
}  // namespace ovtest
