// Field text read as numbers: the quick path for short decimals gives the
// value and the text that the general conversions give.
#include "io/fields.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "numbers/numbers.hpp"
#include "text_helpers.hpp"

namespace rhofac::tools {
namespace {

using testing_text::general;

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
  for (const char* text : {"",
                           "-",
                           "+",
                           ".",
                           "-.",
                           "1.2.3",
                           "1e5",
                           "1E-3",
                           " 1",
                           "1 ",
                           "0",
                           "-0.000",
                           "000",
                           "+-1",
                           "0x10",
                           "1,5",
                           "nan",
                           "inf",
                           "1234567890123456",
                           "0.1234567890123456",
                           "0.000001"}) {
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
