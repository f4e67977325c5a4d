// The conversions every build writes and reads numbers with. The texts are
// those of the standard's shortest round trip; the WebAssembly build makes
// them from other conversions and must give these same bytes.
#include "numbers/charconv.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

namespace rhofac::tools {
namespace {

template <typename Real>
std::string text_of(Real value, bool fixed) {
  char out[400];
  const auto end = fixed ? real_to_chars_fixed(out, out + sizeof out, value)
                         : real_to_chars(out, out + sizeof out, value);
  EXPECT_EQ(end.ec, std::errc());
  return std::string(out, end.ptr);
}

TEST(RealToChars, ShortestTextOfEachKindOfValue) {
  struct Case {
    double value;
    bool single;
    bool fixed;
    const char* text;
  };
  const Case cases[] = {
      {479110.125, true, false, "479110.12"},  // halfway between two short texts: even
      {179136016.0, true, true, "179136016"},  // whole: its exact digits
      {1e10, true, false, "1e+10"},
      {3.4028234663852886e38, true, false, "3.4028235e+38"},
      {0.1, false, false, "0.1"},
      {1e21, false, false, "1e+21"},
      {123456.0, false, false, "123456"},
      {1e-7, false, true, "0.0000001"},
      {-0.0, false, false, "-0"},
      {-2.5, true, true, "-2.5"},
      {std::numeric_limits<double>::infinity(), false, false, "inf"},
      {-std::numeric_limits<double>::quiet_NaN(), false, false, "-nan"},
  };
  for (const Case& c : cases) {
    const std::string text =
        c.single ? text_of(static_cast<float>(c.value), c.fixed) : text_of(c.value, c.fixed);
    EXPECT_EQ(text, c.text) << c.value << (c.single ? " as a float" : "");
  }
  // Subnormals from their bits: a program built with -ffast-math flushes
  // them to zero in arithmetic and conversions, never in the text.
  EXPECT_EQ(text_of(std::bit_cast<float>(std::uint32_t{1}), false), "1e-45");
  EXPECT_EQ(text_of(std::bit_cast<double>(std::uint64_t{1}), false), "5e-324");
}

TEST(RealToChars, SaysWhenTheBufferIsShortAndWritesNoFurther) {
  char out[6] = {'x', 'x', 'x', 'x', 'x', '#'};
  const auto end = real_to_chars(out, out + 5, 1.0 / 3.0);
  EXPECT_EQ(end.ec, std::errc::value_too_large);
  EXPECT_EQ(end.ptr, out + 5);
  EXPECT_EQ(out[5], '#');
}

TEST(RealFromChars, ReadsDecimalsAndStopsWhereTheNumberEnds) {
  struct Case {
    const char* text;
    double value;
    std::size_t read;
  };
  const Case cases[] = {
      {"2.5", 2.5, 3}, {"-0.0125e2", -1.25, 9}, {"1e", 1.0, 1}, {"7,5", 7.0, 1}, {"0x10", 0.0, 1},
  };
  for (const Case& c : cases) {
    double value = -99;
    const std::string text = c.text;
    const auto end = real_from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_EQ(end.ec, std::errc()) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(static_cast<std::size_t>(end.ptr - text.data()), c.read) << c.text;
  }
  double value = 0;
  const std::string huge = "1e400";
  EXPECT_EQ(real_from_chars(huge.data(), huge.data() + huge.size(), value).ec,
            std::errc::result_out_of_range);
  const std::string word = "volts";
  EXPECT_EQ(real_from_chars(word.data(), word.data() + word.size(), value).ec,
            std::errc::invalid_argument);
}

}  // namespace
}  // namespace rhofac::tools
