// The tool's plain number text: the shortest text that reads back to the
// same double, as the general shortest-digits conversion gives it.
#include "numbers/numbers.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "text_helpers.hpp"

namespace rhofac::tools {
namespace {

using testing_text::general;

TEST(PlainText, SameAsTheGeneralShortestConversion) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> any(-2e6, 2e6);
  int checked = 0;
  auto check = [&](double value) {
    ASSERT_EQ(plain_string(value), general(value)) << value;
    ++checked;
  };
  for (double value : {0.0, -0.0, 1e-5, 9.99999e-6, 1e6, 999999.999999999, 0.1, 0.3, 1e15, -123.456,
                       2400.0, 5e-324, 1.7976931348623157e308}) {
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
  // Every magnitude the fixed-point form takes, by their bits: all 53-bit
  // significands at every binary exponent, powers of two (whose interval
  // is narrower below) and their neighbours among them.
  std::uniform_int_distribution<std::uint64_t> significand(0, (std::uint64_t{1} << 52) - 1);
  for (int exponent = -20; exponent <= 52; ++exponent) {
    const double power = std::ldexp(1.0, exponent);
    for (double value : {power, std::nextafter(power, 0.0), std::nextafter(power, 1e300)}) {
      check(value);
      check(-value);
    }
    for (int i = 0; i < 20000; ++i) {
      const std::uint64_t bits =
          (static_cast<std::uint64_t>(exponent + 1023) << 52) | significand(random);
      check(std::bit_cast<double>(bits));
    }
  }
  EXPECT_GT(checked, 6'000'000);
}

// n / 10^places in fixed notation, against the digits of std::to_string
// with the point put in by hand: every count of digits up to 19 and of
// places up to 19, and the edges of the eight-digit parts.
TEST(WriteFixed, DigitsAndPointAsWrittenByHand) {
  auto expected = [](std::uint64_t n, int places, bool negative) {
    std::string digits = std::to_string(n);
    if (static_cast<int>(digits.size()) <= places) {
      digits.insert(0, static_cast<std::size_t>(places + 1) - digits.size(), '0');
    }
    if (places > 0) digits.insert(digits.size() - static_cast<std::size_t>(places), ".");
    return (negative ? "-" : "") + digits;
  };
  std::mt19937_64 random(5);
  // Around the edges of the eight-digit parts, then at random.
  std::vector<std::uint64_t> values;
  for (const std::uint64_t edge :
       {std::uint64_t{1}, std::uint64_t{100000000}, std::uint64_t{10000000000000000}}) {
    for (const std::uint64_t near : {edge - 1, edge, edge + 1}) values.push_back(near);
  }
  values.push_back(9999999999999999999u);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bound = std::uint64_t{1} << (random() % 64);
    const std::uint64_t n = random() % bound;
    if (n <= 9999999999999999999u) values.push_back(n);
  }
  int checked = 0;
  for (const std::uint64_t n : values) {
    for (int places = 0; places <= 19; places += 1 + static_cast<int>(random() % 4)) {
      for (const bool negative : {false, true}) {
        char out[plain_text_max];
        const int length = write_fixed(n, places, negative, out);
        ASSERT_EQ(std::string(out, static_cast<std::size_t>(length)), expected(n, places, negative))
            << n << " places " << places;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 1'000'000);
}

// Whether the digits of a text's last three places are 499 ... 501: a
// value within a thousandth of the unit being rounded to from a half, where
// printf (from the exact binary value, ties to even) and the writers below
// (half away from zero, from the value scaled in double) may part.
bool near_half(const char* text) {
  std::string digits = text;
  digits.erase(digits.find_first_of("e") == std::string::npos ? digits.size()
                                                              : digits.find_first_of("e"));
  const std::string last = digits.substr(digits.size() - 3);
  return last == "499" || last == "500" || last == "501";
}

// The readers' numbers of pictures and reports are what the C library's
// "%.*f" and "%.*g" write, but at a half: random values over every
// magnitude a picture shows, each with every count of digits.
TEST(ReadersNumbers, SameAsPrintfFixedAndGeneral) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(-9, 14);
  char ours[plain_text_max], theirs[128], finer[128];
  int compared = 0;
  auto same = [&](double value) {
    const int power = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    for (int digits = 1; digits <= 15; ++digits) {
      std::snprintf(finer, sizeof finer, "%.*e", digits + 2, value);
      if (near_half(finer)) continue;
      // Scaled by no exact power of ten, the value's last digits are only
      // as good as a double's: 12 of them are.
      const int scale = digits - 1 - power;
      if ((scale < 0 || scale > 22) && digits > 12) continue;
      std::snprintf(theirs, sizeof theirs, "%.*g", digits, value);
      ASSERT_EQ(std::string(ours, static_cast<std::size_t>(general_text(value, digits, ours))),
                theirs)
          << value << " to " << digits << " digits";
      ++compared;
    }
    for (int places = 0; places <= 9; ++places) {
      if (std::fabs(value) >= 1e15 / std::pow(10.0, places)) continue;
      std::snprintf(finer, sizeof finer, "%.*f", places + 3, value);
      if (near_half(finer)) continue;
      std::snprintf(theirs, sizeof theirs, "%.*f", places, value);
      std::string expected = theirs;
      if (expected.find_first_not_of("-0.") == std::string::npos && expected[0] == '-') {
        expected.erase(0, 1);
      }
      ASSERT_EQ(std::string(ours, static_cast<std::size_t>(fixed_places_text(value, places, ours))),
                expected)
          << value << " to " << places << " places";
      ++compared;
    }
  };
  for (int i = 0; i < 20000; ++i) {
    const double value = mantissa(random) * std::pow(10.0, exponent(random));
    same(i % 2 == 0 ? value : -value);
  }
  EXPECT_GT(compared, 400000);
  // Powers of ten and values just below them, where the digits carry.
  for (const double value : {1.0, 10.0, 0.001, 1e-5, 9.9999999, 99999.5001, 0.000099999,
                             123456789012.0, 1e14, 999999999999.999}) {
    same(value);
  }
  auto text = [&](int length) { return std::string(ours, static_cast<std::size_t>(length)); };
  EXPECT_EQ(text(general_text(0.0, 3, ours)), "0");
  EXPECT_EQ(text(general_text(-1.5e7, 3, ours)), "-1.5e+07");
  // Half away from zero, and no "-0".
  EXPECT_EQ(text(fixed_places_text(0.125, 2, ours)), "0.13");
  EXPECT_EQ(text(fixed_places_text(-0.001, 2, ours)), "0.00");
  EXPECT_EQ(text(fixed_places_text(-2.5, 0, ours)), "-3");
}

}  // namespace
}  // namespace rhofac::tools
