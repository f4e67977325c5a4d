// Every one of the 2^32 float bit patterns through render_real32, against
// the GMP reference. Minutes of work: built only with
// -DRHOFAC_EXHAUSTIVE=ON and run as `ctest -L exhaustive`.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bits.hpp"
#include "real32_text.hpp"
#include "reference_text.hpp"

namespace rhofac::driver {
namespace {

std::string render(std::uint32_t bits) {
  char text[real32_text_max];
  return std::string(text, render_real32(test::from_bits(bits), text));
}

TEST(Real32TextSweep, EveryBitPattern) {
  // Each magnitude is checked against GMP; its negative twin must be the
  // same text with a minus sign (or, for zero and the non-finite patterns,
  // is checked against GMP's path as well).
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<std::uint64_t> checked{0}, mismatches{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::uint64_t local_checked = 0, local_mismatches = 0;
      for (std::uint64_t b = t; b <= 0x7FFFFFFFu; b += threads) {
        const auto positive = static_cast<std::uint32_t>(b);
        const std::uint32_t negative = positive | 0x80000000u;
        const std::string text = render(positive);
        bool ok = text.size() <= real32_text_max && text == test::reference_text(positive);
        if (positive == 0 || positive >= 0x7F800000u) {
          ok = ok && render(negative) == test::reference_text(negative);
        } else {
          ok = ok && render(negative) == "-" + text;
        }
        local_checked += 2;
        if (!ok && ++local_mismatches <= 5) {
          std::fprintf(stderr, "mismatch at 0x%08X: %s\n", positive, text.c_str());
        }
      }
      checked += local_checked;
      mismatches += local_mismatches;
    });
  }
  for (std::thread& thread : pool) thread.join();
  std::printf("checked %llu bit patterns, %llu mismatches\n",
              static_cast<unsigned long long>(checked.load()),
              static_cast<unsigned long long>(mismatches.load()));
  EXPECT_EQ(checked.load(), 1ull << 32);
  EXPECT_EQ(mismatches.load(), 0u);
}

}  // namespace
}  // namespace rhofac::driver
