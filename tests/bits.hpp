// Float comparisons by bit pattern: EXPECT_EQ(-0.0f, 0.0f) passes and NaN
// never equals itself, so values alone hide sign and NaN-payload faults.
#ifndef RHOFAC_TESTS_BITS_HPP
#define RHOFAC_TESTS_BITS_HPP

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

namespace rhofac::test {

inline std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }
inline float from_bits(std::uint32_t pattern) { return std::bit_cast<float>(pattern); }

inline std::string describe(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "0x%08X (%a, %.9g)", static_cast<unsigned>(bits(value)),
                static_cast<double>(value), static_cast<double>(value));
  return text;
}

inline ::testing::AssertionResult same_bits(float actual, std::uint32_t expected) {
  if (bits(actual) == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got " << describe(actual) << ", expected " << describe(from_bits(expected));
}

inline ::testing::AssertionResult same_bits(float actual, float expected) {
  return same_bits(actual, bits(expected));
}

}  // namespace rhofac::test

#endif  // RHOFAC_TESTS_BITS_HPP
