// Checks that a module writes exactly its block: every output sample, nothing
// before or after it, nothing in its inputs, and finite results for finite
// inputs, over a grid of rates and block sizes and over random cuts.
#include <cstdio>

#include "ValidationChecks.h"
#include "ValidationHarness.h"

namespace ovtool {

const double kGridRates[7] = {8000.0, 44100.0, 48000.0, 96000.0, 192000.0, 768000.0, 12345.678};
const int kGridBlocks[10] = {1, 10, 17, 32, 64, 512, 1024, 2027, 4096, 16384};

namespace {

CheckOutcome RateBlockGrid(const ValidationContext& context, CheckProgress& progress) {
  const Stimulus stimulus(context.seed, Stimulus::Kind::kMusical);
  int combinations = 0;
  for (const double rate : kGridRates) {
    for (const int block : kGridBlocks) {
      SessionSettings settings;
      settings.sample_rate = rate;
      settings.block_size = block;
      settings.largest_block = block;
      ValidationSession session(context.library, context.module, settings);
      session.KeepRecording(false);
      progress.Note(session.Where());
      session.Open(nullptr);
      // At least three blocks, and enough frames for the slow test signals to
      // move through their levels.
      const int blocks = std::max(3, 6000 / block);
      for (int b = 0; b < blocks; ++b) {
        const std::string fault = session.Block(0, block, stimulus, true);
        if (!fault.empty())
          return {false, session.Where() + ", block " + std::to_string(b + 1) + ": " + fault};
      }
      ++combinations;
    }
  }
  return {true, std::to_string(combinations) + " rate and block-size pairs"};
}

CheckOutcome RandomCuts(const ValidationContext& context, CheckProgress& progress) {
  for (int run = 0; run < context.runs; ++run) {
    const uint64_t seed = context.seed + static_cast<uint64_t>(run);
    std::mt19937_64 rng(seed);
    const Stimulus stimulus(seed, Stimulus::Kind::kMusical);
    SessionSettings settings;
    settings.sample_rate = kGridRates[rng() % 7];
    settings.block_size = 4096;
    settings.largest_block = 4096;
    settings.largest_offset = 4096;
    ValidationSession session(context.library, context.module, settings);
    session.KeepRecording(false);
    progress.Note("run " + std::to_string(run + 1) + ", " + session.Where());
    session.Open(&rng);
    uint64_t frames = 0;
    while (frames < 40000) {
      // Block sizes from 1 to the announced size, at random offsets into
      // the host's buffers.
      const int size = 1 + static_cast<int>(rng() % (rng() % 4 == 0 ? 4096 : 64));
      const int offset = static_cast<int>(rng() % 4097);
      const std::string fault = session.Block(offset, size, stimulus, true);
      if (!fault.empty()) {
        char where[96];
        std::snprintf(where, sizeof where, "seed %llu, %s, %d frames at offset %d: ",
                      static_cast<unsigned long long>(seed), session.Where().c_str(), size, offset);
        return {false, where + fault};
      }
      frames += static_cast<uint64_t>(size);
    }
  }
  return {true, std::to_string(context.runs) + " run(s) of random block sizes and offsets"};
}

}  // namespace

std::vector<CheckDefinition> BufferChecks() {
  return {
      {"every output written, inputs kept, nothing past the block: grid of rates and block sizes",
       RateBlockGrid, true, 300},
      {"every output written, inputs kept, nothing past the block: random block sizes and offsets",
       RandomCuts, true, 300},
  };
}

}  // namespace ovtool
