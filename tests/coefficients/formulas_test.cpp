// The two coefficient formulas, one station at a time: signed zeros,
// infinities and NaNs where the electrode geometry makes them, and the
// closed forms at the midpoint.
#include "formulas.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "bits.hpp"

namespace rhofac {
namespace {

using detail::dipole_constant;
using detail::line0_coefficient;
using detail::line0_from_offset;
using detail::parallel_coefficient;
using test::bits;
using test::same_bits;

constexpr std::uint32_t positive_zero = 0x00000000u;
constexpr std::uint32_t negative_zero = 0x80000000u;
constexpr std::uint32_t negative_infinity = 0xFF800000u;
constexpr std::uint32_t default_nan = 0xFFC00000u;  // x86's invalid-operation NaN

TEST(Formulas, DipoleConstantUsesTheLegacyPi) {
  // 2*pi/40 with pi = 0x40490FDA gives 0x3E20D97B; the true pi would give
  // 0x3E20D97C.
  EXPECT_TRUE(same_bits(dipole_constant(40.0f), 0x3E20D97Bu));
}

TEST(Formulas, LineZeroSignedZerosInfinitiesAndNaN) {
  // Geometries from electrode positions; NA = 0, so the station number times
  // DUNIT is X.
  static const struct Case {
    const char* what;
    float ab, mn, unit;
    std::int32_t station;
    std::uint32_t expected;
  } cases[] = {
      {"M on A", 2400, 40, 20, 1, positive_zero},
      {"N on B", 2400, 40, 20, 119, positive_zero},
      {"N on A", 2400, 40, 20, -1, negative_zero},
      {"M on B", 2400, 40, 20, 121, negative_zero},
      {"zero denominator, AB < MN", 8, 10, 1, 1, negative_infinity},
      {"M on A and N on B", 100, 100, 10, 5, default_nan},
      {"A and B together, M on them", 0, 40, 20, 1, default_nan},
      {"A and B together, N on them", 0, 40, 20, -1, default_nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const float ck = dipole_constant(c.mn);
    EXPECT_TRUE(same_bits(line0_coefficient(c.station, 0, c.unit, c.ab, c.mn, ck), c.expected));
  }
}

TEST(Formulas, LineZeroAtAIsNegativeAndBeyondBPositive) {
  const float ck = dipole_constant(40.0f);
  const double h = 20.0, ab = 2400.0;
  const float at_a = line0_coefficient(0, 0, 20.0f, 2400.0f, 40.0f, ck);
  const double closed = ck * (-h * h) * (ab * ab - h * h) / (ab * ab - 2 * h * h);
  EXPECT_LT(at_a, 0.0f);
  EXPECT_NEAR(at_a, closed, std::fabs(closed) * 1e-6);
  EXPECT_GT(line0_coefficient(125, 0, 20.0f, 2400.0f, 40.0f, ck), 0.0f);
}

TEST(Formulas, MidpointClosedForms) {
  const float ck = dipole_constant(40.0f);
  const double half = 1200.0, h = 20.0;
  // Station 60 with DUNIT 20 stands at 1200, the midpoint of AB = 2400.
  const float line0 = line0_coefficient(60, 0, 20.0f, 2400.0f, 40.0f, ck);
  const double line0_closed = ck * (half * half - h * h) / 2.0;
  EXPECT_NEAR(line0, line0_closed, line0_closed * 1e-6);
  for (std::int64_t k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    const double y = 200.0 * static_cast<double>(k);
    const double r = std::sqrt(half * half + y * y);
    const double closed = ck * r * r * r / 2400.0;
    const float value = parallel_coefficient(60, 0, 20.0f, 2400.0f, k, 200.0f, ck);
    EXPECT_NEAR(value, closed, closed * 1e-6);
  }
}

TEST(Formulas, ParallelLinesWithCoincidentElectrodesAreInfinite) {
  const float ck = dipole_constant(40.0f);
  for (std::int32_t station : {-3, 0, 1, 7}) {
    SCOPED_TRACE(station);
    EXPECT_TRUE(same_bits(parallel_coefficient(station, 0, 20.0f, 0.0f, 1, 200.0f, ck),
                          std::numeric_limits<float>::infinity()));
  }
}

TEST(Formulas, ParallelLineOnTopOfAnElectrodeWithZeroSpacingIsNaN) {
  const float ck = dipole_constant(40.0f);
  EXPECT_TRUE(same_bits(parallel_coefficient(0, 0, 20.0f, 2400.0f, 1, 0.0f, ck), default_nan));
  EXPECT_TRUE(same_bits(parallel_coefficient(120, 0, 20.0f, 2400.0f, 2, 0.0f, ck), default_nan));
  // Either side of A the value is finite, the same on every line at zero
  // spacing, and the two sides have opposite signs.
  const float before = parallel_coefficient(-2, 0, 20.0f, 2400.0f, 1, 0.0f, ck);
  const float after = parallel_coefficient(2, 0, 20.0f, 2400.0f, 1, 0.0f, ck);
  EXPECT_TRUE(std::isfinite(before) && std::isfinite(after));
  EXPECT_TRUE(same_bits(parallel_coefficient(-2, 0, 20.0f, 2400.0f, 2, 0.0f, ck), before));
  EXPECT_TRUE(same_bits(parallel_coefficient(2, 0, 20.0f, 2400.0f, 2, 0.0f, ck), after));
  EXPECT_LT(before * after, 0.0f);
}

TEST(Formulas, CheckValueAgreesWithinOneUnitInTheLastPlace) {
  // The sample driver's independent check value for station 0 on line 1:
  // C20 / (500/sqrt(P1) + 1900/sqrt(P2)) with its own constants.
  const double c20 = test::from_bits(0x3E20D97Cu);
  const double p1 = test::from_bits(0x5AAD4B55u);
  const double p2 = test::from_bits(0x6028B590u);
  const auto ff = static_cast<float>(c20 / (500.0 / std::sqrt(p1) + 1900.0 / std::sqrt(p2)));
  const float k = parallel_coefficient(0, -25, 20.0f, 2400.0f, 1, 200.0f, dipole_constant(40.0f));
  EXPECT_TRUE(same_bits(k, 0x47309E56u));
  const auto distance = static_cast<std::int64_t>(bits(ff)) - bits(k);
  EXPECT_LE(std::llabs(distance), 1);
}

// Two stations written out one after the other: a compiler that packs them
// into one vector must still round each stored value to float (GCC 12's
// basic-block vectoriser dropped those roundings until the build turned it
// off). The one-station function is what the table tests check against
// independent references.
[[gnu::noinline]] float line0_one(double offset, double ab, double mn, double ck) {
  return line0_from_offset(offset, ab, mn, ck);
}
[[gnu::noinline]] void line0_two(const double* offset, double ab, double mn, double ck,
                                 float* out) {
  for (int k = 0; k < 2; ++k) out[k] = line0_from_offset(offset[k], ab, mn, ck);
}

TEST(Formulas, StationsSideBySideKeepEveryRounding) {
  const double ab = 2400.0, mn = 40.0, ck = dipole_constant(40.0f);
  int differing = 0;
  for (double x = -4000.0; x < 4000.0; x += 40.0) {
    const double offset[2] = {x, x + 40.0};
    float pair[2];
    line0_two(offset, ab, mn, ck, pair);
    for (int k = 0; k < 2; ++k) {
      if (bits(pair[k]) != bits(line0_one(offset[k], ab, mn, ck))) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace rhofac
