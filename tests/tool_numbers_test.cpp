// The tool's plain number text: the shortest text that reads back to the
// same double, as the general shortest-digits conversion gives it, whether
// the quick path for short decimals takes the value or not.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>

#include "numbers.hpp"

namespace rhofac::tools {
namespace {

std::string general(double value) {
  char text[64];
  const double magnitude = std::fabs(value);
  const bool fixed = magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e15);
  const auto end = fixed ? std::to_chars(text, text + 64, value, std::chars_format::fixed)
                         : std::to_chars(text, text + 64, value);
  return std::string(text, end.ptr);
}

TEST(PlainText, SameAsTheGeneralShortestConversion) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> any(-2e6, 2e6);
  int checked = 0;
  auto check = [&](double value) {
    ASSERT_EQ(plain_string(value), general(value)) << value;
    ++checked;
  };
  for (double value : {0.0, -0.0, 1e-5, 9.99999e-6, 1e6, 999999.999999999, 0.1, 0.3, 1e15,
                       -123.456, 2400.0, 5e-324, 1.7976931348623157e308}) {
    check(value);
  }
  for (int i = 0; i < 200000; ++i) {
    const double value = any(random);
    check(value);
    // Decimals of every length up to and past nine places.
    for (int places = 0; places <= 11; ++places) {
      const double scale = std::pow(10.0, places);
      check(std::round(value * scale) / scale);
      check(std::round(value / 1e5 * scale) / scale);
    }
    check(std::ldexp(std::floor(value), -static_cast<int>(random() % 40)));
  }
  EXPECT_GT(checked, 5'000'000);
}

}  // namespace
}  // namespace rhofac::tools
