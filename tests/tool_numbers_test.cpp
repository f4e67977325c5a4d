// The tool's plain number text: the shortest text that reads back to the
// same double, as the general shortest-digits conversion gives it, whether
// the quick path for short decimals takes the value or not.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "io/numbers.hpp"
#include "io/readings.hpp"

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
      const std::uint64_t bits = (static_cast<std::uint64_t>(exponent + 1023) << 52) |
                                 significand(random);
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

// Readings written as plain decimals get their value and their output text
// from the digits alone; both must be what reading the text with strtod and
// writing the value with the general conversion give, for every form an
// instrument writes and every unit shift.
TEST(QuickDecimal, SameValueAndTextAsReadingAndWritingInFull) {
  std::mt19937_64 random(11);
  auto digits = [&](int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += static_cast<char>('0' + random() % 10);
    return out;
  };
  int accepted = 0;
  for (int i = 0; i < 400000; ++i) {
    const char* signs[] = {"", "", "-", "+"};
    std::string integer = digits(static_cast<int>(random() % 9));
    if (random() % 4 == 0) integer = "00" + integer;
    std::string fraction = digits(static_cast<int>(random() % 11));
    if (random() % 4 == 0) fraction += "000";
    const char delimiter = random() % 2 ? ',' : ';';
    const char point = delimiter == ';' && random() % 2 ? ',' : '.';
    const bool has_point = !fraction.empty() || random() % 5 == 0;
    const std::string text =
        signs[random() % 4] + integer + (has_point ? std::string(1, point) + fraction : "");
    const int shifts[] = {0, 3, 6};
    const int shift = shifts[random() % 3];
    SCOPED_TRACE(text + " shift " + std::to_string(shift));
    double value = 0.0;
    char out[plain_text_max];
    int length = 0;
    DecimalDigits decimal;
    if (!quick_decimal(text, delimiter, shift, value, out, length, &decimal)) continue;
    ++accepted;
    // Without a shift, the digits are the text's own.
    if (shift == 0) {
      ASSERT_GE(decimal.places, 0);
      char again[plain_text_max];
      const std::uint64_t magnitude = decimal.digits < 0
                                          ? 0 - static_cast<std::uint64_t>(decimal.digits)
                                          : static_cast<std::uint64_t>(decimal.digits);
      const int size = write_fixed(magnitude, decimal.places, decimal.digits < 0, again);
      ASSERT_EQ(std::string(again, static_cast<std::size_t>(size)),
                std::string(out, static_cast<std::size_t>(length)));
    }
    std::string full = text;
    for (char& c : full) c = c == ',' ? '.' : c;
    full += "e-" + std::to_string(shift);
    const double expected = std::strtod(full.c_str(), nullptr);
    ASSERT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << value << " " << expected;
    ASSERT_EQ(std::string(out, static_cast<std::size_t>(length)), general(value));
  }
  EXPECT_GT(accepted, 200000);

  // Anything else is left to the general routines.
  for (const char* text : {"", "-", "+", ".", "-.", "1.2.3", "1e5", "1E-3", " 1", "1 ", "0",
                           "-0.000", "000", "+-1", "0x10", "1,5", "nan", "inf",
                           "1234567890123456", "0.1234567890123456", "0.000001"}) {
    double value = 0.0;
    char out[plain_text_max];
    int length = 0;
    EXPECT_FALSE(quick_decimal(text, ',', 0, value, out, length)) << text;
  }
  // Long runs of zeros, around digits that fit: read right or not at all
  // (and nothing written beyond out).
  for (const char* text : {"1.00000000000000000000", "-0000000000000000000000000000000000001.5",
                           "0.000010000000000000000000000000000000000000000000000000000"}) {
    double value = 0.0;
    char out[plain_text_max];
    int length = 0;
    if (!quick_decimal(text, ',', 0, value, out, length)) continue;
    EXPECT_EQ(value, std::strtod(text, nullptr)) << text;
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(length)), general(value)) << text;
  }
  // Seventeen places and microvolts: 10^-23, beyond the exact powers of ten.
  double value = 0.0;
  char out[plain_text_max];
  int length = 0;
  EXPECT_FALSE(quick_decimal("0.00000000000000001", ',', 6, value, out, length));
}

}  // namespace
}  // namespace rhofac::tools
