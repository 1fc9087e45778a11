// Checks that a module's output is a function of its inputs and pin changes
// alone: not of how the host cuts the render into blocks, and not of other
// instances running beside it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ValidationChecks.h"
#include "ValidationHarness.h"

namespace ovtool {

// Goes through the outputs in order and returns text for the first differing sample, or an empty
// string when none differs. Both sets need one entry per output pin, in the order of output_pins.
// Only the frames both sides have are compared, so a shorter recording is not itself a difference.
std::string FirstDifference(const std::vector<std::vector<float>>& expected,
                            const std::vector<std::vector<float>>& actual,
                            const std::vector<int>& output_pins, const ModuleDescription& module,
                            const std::string& expected_name, const std::string& actual_name) {
  for (size_t o = 0; o < output_pins.size(); ++o) {
    const size_t frames = std::min(expected[o].size(), actual[o].size());
    for (size_t frame = 0; frame < frames; ++frame) {
      uint32_t a, b;
      // Compares bits, not values: 0.0 and -0.0 count as different, while two NaNs with the same
      // bits count as equal, which == on floats would get the other way round.
      std::memcpy(&a, &expected[o][frame], sizeof a);
      std::memcpy(&b, &actual[o][frame], sizeof b);
      if (a == b) continue;
      const PinDescription& pin = module.pins[static_cast<size_t>(output_pins[o])];
      return "output pin " + std::to_string(pin.index) + " " + Quoted(pin.name) + " at frame " +
             std::to_string(frame) + ": " + expected_name + " gave " + Bits(expected[o][frame]) +
             ", " + actual_name + " gave " + Bits(actual[o][frame]);
    }
  }
  return "";
}

namespace {

// Long enough for blocks of 4096 to meet two block edges and end on a shorter block: 4096 + 4096 +
// 1808.
constexpr uint64_t kInvarianceFrames = 10000;

/** Pin changes every `spacing` frames from frame 0, some of them several at
 *  one time stamp, plus changes on the first and last frames of blocks of 32
 *  and 4096. */
std::vector<ScheduledUpdate> ChangeSchedule(const ModuleDescription& module, uint64_t spacing,
                                            std::mt19937_64& rng) {
  std::vector<ScheduledUpdate> updates;
  const std::vector<const PinDescription*> pins = ChangeablePins(module);
  // Without changeable pins the schedule is empty and the checks still compare plain renders; it
  // also keeps the modulo below from dividing by zero.
  if (pins.empty()) return updates;
  std::vector<uint64_t> times;
  for (uint64_t t = 0; t < kInvarianceFrames; t += spacing) times.push_back(t);
  for (const uint64_t edge : {31, 32, 63, 4095, 4096, 8191, 8192}) times.push_back(edge);
  // The edges were appended after the regular times, so sorting restores time order. Duplicates
  // stay: with a spacing of 1, frame 31 is listed twice and gets changes for both entries.
  std::sort(times.begin(), times.end());
  for (size_t i = 0; i < times.size(); ++i) {
    // The 4th, 11th, 18th time and so on get three changes at once. Each draws its pin anew, so
    // one pin may change more than once at the same frame.
    const int together = i % 7 == 3 ? 3 : 1;
    for (int k = 0; k < together; ++k) {
      updates.push_back(RandomUpdate(*pins[rng() % pins.size()], times[i], rng));
    }
  }
  return updates;
}

/** Block sizes covering `frames`: all `size`, or random ones when size is 0. */
std::vector<int> Partition(int size, uint64_t frames, std::mt19937_64& rng) {
  std::vector<int> blocks;
  uint64_t covered = 0;
  while (covered < frames) {
    // Random sizes run from 1 to 100 about two times in three and from 1 to 4096 otherwise, mixing
    // many short blocks with some long ones.
    int block = size > 0 ? size : 1 + static_cast<int>(rng() % (rng() % 3 == 0 ? 4096 : 100));
    // Trims the last block so the sizes add up to exactly `frames`: 312 blocks of 32 cover 9984 of
    // 10000, and the last one is 16. That also keeps covered from passing frames, so the
    // subtraction cannot wrap.
    block = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(block), frames - covered));
    blocks.push_back(block);
    covered += static_cast<uint64_t>(block);
  }
  return blocks;
}

struct Rendered {
  std::vector<std::vector<float>> outputs;
  std::vector<int> output_pins;
};

// Plays one fresh session from opening to its last block. The seed fixes both the opening settings
// and the stimulus, so two calls with the same seed and updates differ in nothing but their
// blocks.
Rendered RenderCut(const ValidationContext& context, uint64_t seed,
                   const std::vector<ScheduledUpdate>& updates, const std::vector<int>& blocks) {
  SessionSettings settings;
  settings.block_size = 4096;  // the same announced size for every cut
  settings.largest_block = 4096;
  ValidationSession session(context.library, context.module, settings);
  // A generator of its own, seeded anew: drawing from one shared between renders would open each
  // of them with different settings.
  std::mt19937_64 settings_rng(seed);
  session.Open(&settings_rng);
  for (const ScheduledUpdate& update : updates) session.Schedule(update);
  const Stimulus stimulus(seed, Stimulus::Kind::kMusical);
  Rendered rendered;
  // Faults within a block are the buffer checks' to report; here only the
  // outputs are compared, unwritten samples included.
  for (const int block : blocks) session.Block(0, block, stimulus, false);
  rendered.outputs = session.Recorded();
  rendered.output_pins = session.OutputPins();
  return rendered;
}

// Each run renders four change spacings in four cuts, so one run makes 16 renders. The render in
// blocks of 1 is the reference for the other three cuts, and the first difference ends the check.
CheckOutcome BlockSplitInvariance(const ValidationContext& context, CheckProgress& progress) {
  int renders = 0;
  for (int run = 0; run < context.runs; ++run) {
    const uint64_t seed = context.seed + static_cast<uint64_t>(run);
    for (const uint64_t spacing : {1, 10, 100, 1000}) {
      std::mt19937_64 rng(seed * 7919 + spacing);
      // Made once per spacing and shared by all cuts, since a schedule drawn per cut would make
      // the outputs differ for a reason other than the blocks.
      const std::vector<ScheduledUpdate> updates = ChangeSchedule(context.module, spacing, rng);
      struct Cut {
        const char* name;
        int size;
      };
      // Blocks of 1 must stay first, because the loop below takes its reference from that entry.
      // The size 0 makes Partition draw random blocks.
      const Cut cuts[] = {
          {"blocks of 1", 1}, {"blocks of 32", 32}, {"blocks of 4096", 4096}, {"random blocks", 0}};
      Rendered reference;
      for (const Cut& cut : cuts) {
        char stage[96];
        std::snprintf(stage, sizeof stage, "seed %llu, pin changes every %llu frames, %s",
                      static_cast<unsigned long long>(seed),
                      static_cast<unsigned long long>(spacing), cut.name);
        progress.Note(stage);
        const Rendered rendered =
            RenderCut(context, seed, updates, Partition(cut.size, kInvarianceFrames, rng));
        ++renders;
        if (cut.size == 1) {
          reference = rendered;
          continue;
        }
        const std::string difference =
            FirstDifference(reference.outputs, rendered.outputs, rendered.output_pins,
                            context.module, "blocks of 1", cut.name);
        if (!difference.empty()) {
          char where[96];
          std::snprintf(where, sizeof where, "seed %llu, pin changes every %llu frames: ",
                        static_cast<unsigned long long>(seed),
                        static_cast<unsigned long long>(spacing));
          return {false, where + difference};
        }
      }
    }
  }
  return {true, std::to_string(renders) + " renders of " + std::to_string(kInvarianceFrames) +
                    " frames agree bit for bit"};
}

// Renders six instances alone, then the same six with their blocks interleaved, and expects
// identical bits. Schedules and cuts are drawn once and used in both passes, so the company of the
// others is what changes.
CheckOutcome InstancesSideBySide(const ValidationContext& context, CheckProgress& progress) {
  constexpr int kInstances = 6;
  // ChangeSchedule stops before frame 10000, so the last 2000 frames run without pin changes.
  constexpr uint64_t kFrames = 12000;
  for (int run = 0; run < context.runs; ++run) {
    const uint64_t seed = context.seed + static_cast<uint64_t>(run);
    std::vector<std::vector<ScheduledUpdate>> updates(kInstances);
    std::vector<std::vector<int>> cuts(kInstances);
    for (int i = 0; i < kInstances; ++i) {
      std::mt19937_64 rng(seed * 104729 + static_cast<uint64_t>(i));
      updates[static_cast<size_t>(i)] = ChangeSchedule(context.module, 500, rng);
      cuts[static_cast<size_t>(i)] = Partition(0, kFrames, rng);
    }
    progress.Note("seed " + std::to_string(seed) + ", each instance alone");
    std::vector<Rendered> alone;
    for (int i = 0; i < kInstances; ++i) {
      alone.push_back(RenderCut(context, seed + static_cast<uint64_t>(i) * 1000003,
                                updates[static_cast<size_t>(i)], cuts[static_cast<size_t>(i)]));
    }
    progress.Note("seed " + std::to_string(seed) + ", instances side by side");
    std::vector<std::unique_ptr<ValidationSession>> sessions;
    std::vector<std::unique_ptr<Stimulus>> stimuli;
    SessionSettings settings;
    settings.block_size = 4096;
    settings.largest_block = 4096;
    for (int i = 0; i < kInstances; ++i) {
      // Must be the same seed that the solo render got, or settings and stimulus would differ. The
      // wide step keeps instances apart from those of neighbouring runs, whose seeds lie only 1
      // apart.
      const uint64_t instance_seed = seed + static_cast<uint64_t>(i) * 1000003;
      sessions.push_back(
          std::make_unique<ValidationSession>(context.library, context.module, settings));
      std::mt19937_64 settings_rng(instance_seed);
      sessions.back()->Open(&settings_rng);
      for (const ScheduledUpdate& update : updates[static_cast<size_t>(i)])
        sessions.back()->Schedule(update);
      stimuli.push_back(std::make_unique<Stimulus>(instance_seed, Stimulus::Kind::kMusical));
    }
    // Interleaved: each instance takes its next block in turn.
    std::vector<size_t> next(kInstances, 0);
    // Instances have different numbers of blocks: one that is through is skipped while the others
    // go on, and the loop ends after a round in which none had a block left.
    bool more = true;
    while (more) {
      more = false;
      for (int i = 0; i < kInstances; ++i) {
        const std::vector<int>& cut = cuts[static_cast<size_t>(i)];
        if (next[static_cast<size_t>(i)] >= cut.size()) continue;
        more = true;
        sessions[static_cast<size_t>(i)]->Block(0, cut[next[static_cast<size_t>(i)]++],
                                                *stimuli[static_cast<size_t>(i)], false);
      }
    }
    for (int i = 0; i < kInstances; ++i) {
      const std::string difference = FirstDifference(
          alone[static_cast<size_t>(i)].outputs, sessions[static_cast<size_t>(i)]->Recorded(),
          sessions[static_cast<size_t>(i)]->OutputPins(), context.module, "alone",
          "beside " + std::to_string(kInstances - 1) + " others");
      if (!difference.empty()) {
        return {false, "seed " + std::to_string(seed) + ", instance " + std::to_string(i + 1) +
                           ": " + difference};
      }
    }
    // Closing in an order other than opening leaves the others running.
    progress.Note("seed " + std::to_string(seed) +
                  ", processing after closing every other instance");
    for (int i = 0; i < kInstances; i += 2) sessions[static_cast<size_t>(i)].reset();
    // These 256 frames continue after the 12000 already compared, and their output is not
    // compared; the remaining instances only have to get through the block.
    for (int i = 1; i < kInstances; i += 2) {
      sessions[static_cast<size_t>(i)]->Block(0, 256, *stimuli[static_cast<size_t>(i)], false);
    }
  }
  return {true, std::to_string(kInstances) + " instances interleaved match their solo renders"};
}

}  // namespace

// The check functions are local to this file, so this list is the way to reach them.
std::vector<CheckDefinition> InvarianceChecks() {
  return {
      {"block-split invariance", BlockSplitInvariance, true, 300},
      {"many instances side by side stay independent", InstancesSideBySide, true, 300},
  };
}

}  // namespace ovtool
