// The playback rate's power of two against the C library's pow, for every
// float p = Pitch x 10 there is (all 2^32 bit patterns, NaNs and infinities
// included): PowerOfTwoAsFloat(p - 5), which the module computes from basic
// arithmetic alone, must be the float of pow(2, p - 5) bit for bit. Run on
// x86_64 against glibc, whose pow gave the module's rates before, so the
// module's output there keeps its bits. Also counts where the double
// NearestDoublePowerOfTwo gives differs from pow's double (each such case
// must still round to the same float), and how many exponents took that
// path.
//
// ov_power_of_two_check [THREADS]: prints the counts; exit 1 on any float
// that differs.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "ExactPowerOfTwo.h"
#include "PowerOfTwo.h"

namespace {

struct Counts {
  uint64_t checked = 0;
  uint64_t float_differs = 0;
  uint64_t exact_path = 0;      // exponents that took NearestDoublePowerOfTwo
  uint64_t double_differs = 0;  // of those, where its double is not pow's
  uint32_t first_differing_bits = 0;
};

/** Whether PowerOfTwoAsFloat takes NearestDoublePowerOfTwo for `exponent`. */
bool TakesTheExactPath(double exponent) {
  if (!(exponent > -125.0 && exponent < 127.0)) return exponent > -150.0 && exponent < 128.0;
  return sampler::QuickPowerInDoubt(sampler::QuickPowerOfTwo(exponent));
}

void CheckRange(uint64_t first, uint64_t end, Counts* counts) {
  for (uint64_t bits = first; bits < end; ++bits) {
    const uint32_t p_bits = static_cast<uint32_t>(bits);
    float p;
    std::memcpy(&p, &p_bits, sizeof p);
    const double exponent = static_cast<double>(p) - 5.0;  // as FollowPitch forms it
    const double library = std::pow(2.0, exponent);
    const float expected = static_cast<float>(library);
    const float got = sampler::PowerOfTwoAsFloat(exponent);
    ++counts->checked;
    if (std::memcmp(&expected, &got, sizeof got) != 0) {
      if (counts->float_differs++ == 0) counts->first_differing_bits = p_bits;
    }
    if (TakesTheExactPath(exponent)) {
      ++counts->exact_path;
      const double nearest = sampler::NearestDoublePowerOfTwo(exponent);
      if (std::memcmp(&nearest, &library, sizeof nearest) != 0) ++counts->double_differs;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 0;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  constexpr uint64_t kAll = uint64_t{1} << 32;
  // Small slices handed out in turn, so that a thread on a busy core does
  // not hold up the end.
  constexpr uint64_t kSlice = uint64_t{1} << 24;
  std::atomic<uint64_t> next{0};
  std::vector<Counts> counts(threads);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (uint64_t first; (first = next.fetch_add(kSlice)) < kAll;) {
        CheckRange(first, first + kSlice, &counts[t]);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  Counts total;
  for (const Counts& c : counts) {
    if (total.float_differs == 0 && c.float_differs != 0)
      total.first_differing_bits = c.first_differing_bits;
    total.checked += c.checked;
    total.float_differs += c.float_differs;
    total.exact_path += c.exact_path;
    total.double_differs += c.double_differs;
  }
  std::printf("float p checked: %llu (every bit pattern)\n",
              static_cast<unsigned long long>(total.checked));
  std::printf("rates differing from the float of pow: %llu\n",
              static_cast<unsigned long long>(total.float_differs));
  std::printf("exponents worked out to the nearest double: %llu; its double differs from pow's: %llu\n",
              static_cast<unsigned long long>(total.exact_path),
              static_cast<unsigned long long>(total.double_differs));
  if (total.checked != kAll || total.float_differs != 0) {
    if (total.float_differs != 0)
      std::printf("first differing p: bits 0x%08X\n", total.first_differing_bits);
    return 1;
  }
  return 0;
}
