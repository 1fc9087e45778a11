// Checks of a module under hard inputs and of its real-time behaviour: NaN,
// infinities, denormals and silence; the cost of denormals; heap use while
// processing.
#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include <cstdio>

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

/** Seconds spent in the process entry for `frames` frames of `kind`. */
double TimedRender(const ValidationContext& context, Stimulus::Kind kind, uint64_t frames) {
  const Stimulus stimulus(context.seed, kind);
  SessionSettings settings;
  ValidationSession session(context.library, context.module, settings);
  session.KeepRecording(false);
  session.Open(nullptr);
  for (uint64_t done = 0; done < frames; done += 512) session.Block(0, 512, stimulus, false);
  return session.ProcessSeconds();
}

CheckOutcome DenormalSpeed(const ValidationContext& context, CheckProgress& progress) {
  // Only the process entry is timed: the host's own work on the signals
  // would otherwise weigh in.
  constexpr double kLimit = 2.0;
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
#else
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
  while (frames < (uint64_t{1} << 22) &&
         TimedRender(context, Stimulus::Kind::kDenormalTwin, frames) < 0.02) {
    frames *= 2;
  }
  // The fastest of several interleaved rounds of each: other work on the
  // machine only ever adds time. Five rounds at least, and more (up to 15)
  // while the figures are over the limit, since a machine busy with other
  // work can slow every one of five rounds of one kind; a module that is
  // slower on denormals is slower in every round and fails all the same.
  constexpr int kRounds = 5;
  constexpr int kMostRounds = 15;
  double normal = 1e300, denormal = 1e300;
  for (int round = 0; round < kMostRounds; ++round) {
    if (round >= kRounds && denormal <= kLimit * normal) break;
    progress.Note("timing round " + std::to_string(round + 1));
    normal = std::min(normal, TimedRender(context, Stimulus::Kind::kDenormalTwin, frames));
    denormal = std::min(denormal, TimedRender(context, Stimulus::Kind::kDenormals, frames));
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
      {"denormal input costs at most 2x", DenormalSpeed, true, 300, /*timed=*/true},
      {"no heap allocation during the process call in steady state", HeapWhileProcessing, true,
       120},
  };
}

}  // namespace ovtool
