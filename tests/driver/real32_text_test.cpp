// Floats as list-style text: the rendering table, and every rendering
// against an independent exact path over many bit patterns.
#include "real32_text.hpp"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <random>
#include <string>

#include "bits.hpp"
#include "reference_text.hpp"

namespace rhofac::driver {
namespace {

std::string render(std::uint32_t bits) {
  char text[real32_text_max];
  const std::size_t length = render_real32(test::from_bits(bits), text);
  return std::string(text, length);
}

TEST(Real32Text, RenderingTable) {
  // Inputs as bit patterns; texts as hosts' files hold them.
  static const struct Case {
    std::uint32_t bits;
    const char* text;
  } cases[] = {
      {0x00000000u, "0.000000E+00"},     // 0.0
      {0x80000000u, "0.000000E+00"},     // -0.0: no sign
      {0x3F800000u, "1.000000"},         // 1.0
      {0x3F000000u, "5.000000E-01"},     // 0.5
      {0x3DCCCCCDu, "1.000000E-01"},     // nearest 0.1
      {0x3C23D70Au, "1.000000E-02"},     // nearest 0.01, below it: the rounding carries
      {0x42F6E979u, "123.456000"},       // nearest 123.456
      {0x47868A99u, "68885.200000"},     // 68885.1953125
      {0xC9427974u, "-796567.300000"},   // -796567.25: half up on the digits
      {0xC98222B8u, "-1066071.000000"},  // 15 characters
      {0x4B18967Fu, "9999999.000000"},   // 9999999.0
      {0x4B189680u, "1.000000E+07"},     // 10000000.0
      {0x4B3C614Eu, "1.234568E+07"},     // 12345678.0
      {0x7F7FFFFFu, "3.402823E+38"},     // largest finite
      {0x00000001u, "1.401298E-45"},     // smallest denormal
      {0x3A83126Fu, "1.000000E-03"},     // nearest 0.001
      {0x47309E57u, "45214.340000"},     // 45214.33984375, the check value
      {0x7F800000u, "1#INF........"},   {0xFF800000u, "1#INF........"},
      {0xFFC00000u, "1#IND........"},  // the default NaN
      {0x7FC00000u, "1#QNAN......."},  // positive quiet NaN
      {0xFFC00001u, "1#QNAN......."},  // default NaN with a payload
      {0x7F800001u, "1#QNAN......."},  // signalling NaN
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test::describe(test::from_bits(c.bits)));
    EXPECT_EQ(render(c.bits), c.text);
    EXPECT_EQ(test::reference_text(c.bits), c.text);  // the reference agrees too
  }
}

TEST(Real32Text, ExactDigitsOfExtremes) {
  ExactDecimal exact;
  exact_decimal(0x00000001u, exact);  // 2^-149
  int point = 0;
  const std::string digits = test::gmp_digits(0x00000001u, point);
  EXPECT_EQ(std::string(exact.digits, static_cast<std::size_t>(exact.count)), digits);
  EXPECT_EQ(exact.point, point);
  EXPECT_EQ(exact.point, -44);
  EXPECT_GT(exact.count, 100);
  exact_decimal(0x7F7FFFFFu, exact);
  EXPECT_EQ(exact.point, 39);
  EXPECT_EQ(std::string(exact.digits, 7), "3402823");
}

TEST(Real32Text, RandomPatternsMatchTheExactReference) {
  std::mt19937 random(20261213);
  std::uniform_int_distribution<std::uint32_t> pattern;
  int mismatches = 0;
  for (int i = 0; i < 300000; ++i) {
    const std::uint32_t bits = pattern(random);
    const std::string text = render(bits);
    if (!test::well_formed(text) || text != test::reference_text(bits)) {
      if (++mismatches <= 10) {
        ADD_FAILURE() << test::describe(test::from_bits(bits)) << " gives \"" << text
                      << "\", reference \"" << test::reference_text(bits) << "\"";
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Real32Text, RoundingBoundariesMatchTheExactReference) {
  // Values whose decimal digits sit next to a rounding step: around powers
  // of ten, the 7-digit fixed window and the 17/18-digit cut.
  int mismatches = 0;
  for (std::uint32_t base : {0x3F800000u, 0x4B189680u, 0x4B18967Fu, 0x3C23D70Au, 0x49742400u,
                             0x3DCCCCCDu, 0x00800000u, 0x007FFFFFu}) {
    for (std::int32_t delta = -2000; delta <= 2000; ++delta) {
      const std::uint32_t bits =
          static_cast<std::uint32_t>(static_cast<std::int64_t>(base) + delta);
      if ((bits & 0x7FFFFFFFu) >= 0x7F800000u) continue;
      for (std::uint32_t sign : {0u, 0x80000000u}) {
        const std::string text = render(bits | sign);
        if (text != test::reference_text(bits | sign) && ++mismatches <= 10) {
          ADD_FAILURE() << test::describe(test::from_bits(bits | sign)) << ": " << text;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Real32Text, IndependentOfTheRoundingMode) {
  const int saved = std::fegetround();
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    std::fesetround(mode);
    EXPECT_EQ(render(0xC9427974u), "-796567.300000");
    EXPECT_EQ(render(0x3C23D70Au), "1.000000E-02");
    EXPECT_EQ(render(0x00000001u), "1.401298E-45");
  }
  std::fesetround(saved);
}

}  // namespace
}  // namespace rhofac::driver
