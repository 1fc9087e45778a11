// Checks of a module under hard inputs and of its real-time behaviour: NaN,
// infinities, denormals and silence; the cost of denormals; heap use while
// processing.
#ifdef _WIN32
#include <windows.h>
#elif !defined(__EMSCRIPTEN__)
#include <sched.h>
#endif

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "ValidationChecks.h"
#include "ValidationHarness.h"

namespace ovtool {

namespace {

CheckOutcome SpecialInputs(const ValidationContext& context, CheckProgress& progress) {
  const Stimulus::Kind kinds[] = {Stimulus::Kind::kNaN, Stimulus::Kind::kInfinities,
                                  Stimulus::Kind::kDenormals, Stimulus::Kind::kSilence,
                                  Stimulus::Kind::kSpecialMix};
  for (const Stimulus::Kind kind : kinds) {
    const Stimulus stimulus(context.seed, kind);
    progress.Note(Stimulus::KindName(kind));
    SessionSettings settings;
    settings.largest_block = 512;
    ValidationSession session(context.library, context.module, settings);
    session.KeepRecording(false);
    session.Open(nullptr);
    for (int block = 0; block < 24; ++block) {
      // Whatever the module makes of such inputs, it still writes its block
      // and only its block; finite results are not asked for.
      const std::string fault = session.Block(0, 512, stimulus, false);
      if (!fault.empty()) return {false, std::string(Stimulus::KindName(kind)) + ": " + fault};
    }
  }
  return {true, "NaN, infinite, denormal, silent and mixed inputs"};
}

/** The wall time of each block's process call in two renders of `frames`
 *  frames, of the musical signal scaled into the subnormal range and of the
 *  same signal at normal size, made block by block in turn: whatever else
 *  the machine does at a moment (another process on this processor or its
 *  twin, a change of clock speed) weighs on both alike. */
struct TimedPair {
  std::vector<double> normal;
  std::vector<double> denormal;
};

TimedPair TimedRenders(const ValidationContext& context, uint64_t frames) {
  const Stimulus normal_signal(context.seed, Stimulus::Kind::kDenormalTwin);
  const Stimulus denormal_signal(context.seed, Stimulus::Kind::kDenormals);
  SessionSettings settings;
  ValidationSession normal(context.library, context.module, settings);
  ValidationSession denormal(context.library, context.module, settings);
  for (ValidationSession* session : {&normal, &denormal}) {
    session->KeepRecording(false);
    session->Open(nullptr);
  }
  for (uint64_t done = 0; done < frames; done += 512) {
    normal.Block(0, 512, normal_signal, false);
    denormal.Block(0, 512, denormal_signal, false);
  }
  return {normal.BlockSeconds(), denormal.BlockSeconds()};
}

/** Keeps, block by block, the fastest time any round took for that block. */
void KeepFastest(std::vector<double>* fastest, const std::vector<double>& round) {
  if (fastest->empty()) fastest->assign(round.size(), 1e300);
  for (size_t block = 0; block < round.size() && block < fastest->size(); ++block) {
    (*fastest)[block] = std::min((*fastest)[block], round[block]);
  }
}

double Sum(const std::vector<double>& seconds) {
  double sum = 0.0;
  for (const double block : seconds) sum += block;
  return sum;
}

CheckOutcome DenormalSpeed(const ValidationContext& context, CheckProgress& progress) {
  // Only the process entry is timed: the host's own work on the signals
  // would otherwise weigh in. The limit leaves room for what is no fault of
  // the module: the same sound library, the same signals, measures 1.2x in
  // one process and 2.2x in the next, as the system lays out its memory and
  // code anew (it holds at 1.2x with the layout fixed); a module whose
  // arithmetic does suffer from denormals is many times slower.
  constexpr double kLimit = 4.0;
  // The check runs in a process of its own: keep it on the processor it
  // started on. Left to move between processors, one timed run in four on a
  // many-core machine took the denormal renders more than twice as long in
  // every round, while the same library pinned to any one of them never did.
  // Best effort: timing goes on unpinned.
#ifdef _WIN32
  const DWORD processor = GetCurrentProcessorNumber();
  if (processor < 8 * sizeof(DWORD_PTR)) {
    SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << processor);
  }
#elif !defined(__EMSCRIPTEN__)  // node's one thread runs where the system puts it
  const int processor = sched_getcpu();
  if (processor >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    sched_setaffinity(0, sizeof one, &one);
  }
#endif
  uint64_t frames = 48000;
  progress.Note("finding a measurable length");
  while (frames < (uint64_t{1} << 22) && Sum(TimedRenders(context, frames).normal) < 0.02) {
    frames *= 2;
  }
  // Each render is the same work round after round, so each block's figure is
  // the fastest that block took in any round: other work on the machine
  // (another process on the processor, a cache emptied by it, an
  // interruption) only ever adds time to the blocks it falls on, and seldom
  // to one block in every round. Five rounds at least, and more (up to 15)
  // while the figures are over the limit; a module that is slower on
  // denormals is slower in every block of every round and fails all the same.
  constexpr int kRounds = 5;
  constexpr int kMostRounds = 15;
  std::vector<double> normal_blocks, denormal_blocks;
  double normal = 0.0, denormal = 0.0;
  for (int round = 0; round < kMostRounds; ++round) {
    if (round >= kRounds && denormal <= kLimit * normal) break;
    progress.Note("timing round " + std::to_string(round + 1));
    const TimedPair round_times = TimedRenders(context, frames);
    KeepFastest(&normal_blocks, round_times.normal);
    KeepFastest(&denormal_blocks, round_times.denormal);
    normal = Sum(normal_blocks);
    denormal = Sum(denormal_blocks);
  }
  char text[200];
  std::snprintf(text, sizeof text,
                "denormal inputs took %.2fx the time of the same signals at normal size "
                "(%.1f ms against %.1f ms for %llu frames; at most %.0fx allowed)",
                denormal / normal, denormal * 1e3, normal * 1e3,
                static_cast<unsigned long long>(frames), kLimit);
  return {denormal <= kLimit * normal, text};
}

CheckOutcome HeapWhileProcessing(const ValidationContext& context, CheckProgress& progress) {
  std::mt19937_64 rng(context.seed);
  const Stimulus stimulus(context.seed, Stimulus::Kind::kMusical);
  SessionSettings settings;
  ValidationSession session(context.library, context.module, settings);
  session.KeepRecording(false);
  session.Open(&rng);
  const std::vector<const PinDescription*> pins = ChangeablePins(context.module);
  constexpr int kBlocks = 400;
  for (uint64_t time = 600; time < 512u * kBlocks && !pins.empty(); time += 97) {
    session.Schedule(RandomUpdate(*pins[rng() % pins.size()], time, rng));
  }
  progress.Note("first block");
  session.Block(0, 512, stimulus, false);  // the first block is excused
  ovhost::HeapCallCounter counter(ovhost::HeapCallCounter::Start::kPaused);
  progress.Note("steady state");
  for (int block = 1; block < kBlocks; ++block) session.Block(0, 512, stimulus, false, &counter);
  const size_t allocations = counter.Allocations();
  const size_t releases = counter.Deallocations();
  if (allocations != 0 || releases != 0) {
    return {false, std::to_string(allocations) + " allocation(s) and " + std::to_string(releases) +
                       " release(s) in " + std::to_string(kBlocks - 1) +
                       " process calls after the first"};
  }
  return {true,
          "no heap call in " + std::to_string(kBlocks - 1) + " process calls with pin changes"};
}

}  // namespace

std::vector<CheckDefinition> RobustnessChecks() {
  return {
      {"NaN, infinite, denormal and silent inputs do not crash", SpecialInputs, true, 120},
      {"denormal input costs at most 4x", DenormalSpeed, true, 300, /*timed=*/true},
      {"no heap allocation during the process call in steady state", HeapWhileProcessing, true,
       120},
  };
}

}  // namespace ovtool
