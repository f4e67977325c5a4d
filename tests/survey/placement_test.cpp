// Positions on the ground from the lengths as typed: one rounding of the
// exact decimal, checked against strtod reading the exact decimal product.
#include "survey/placement.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

namespace rhofac::tools {
namespace {

// The double nearest digits * 10^exponent, as strtod reads it.
double nearest(std::int64_t digits, int exponent) {
  const std::string text = std::to_string(digits) + "e" + std::to_string(exponent);
  return std::strtod(text.c_str(), nullptr);
}

TEST(Decimal, MultiplesOfATypedLengthAreRoundedOnce) {
  struct Case {
    double typed;
    std::int64_t a, b;
    double other;
    double expected;
  };
  const Case cases[] = {
      {0.1, 3, 0, 0.0, 0.3},                                 // not 0.30000000000000004
      {0.1, -25, 0, 0.0, -2.5},    {0.2, 23, -1, 0.4, 4.4},  // M of a station at 4.6, MN 0.4
      {0.2, 23, 1, 0.4, 4.8},                                // its N
      {20.0, 48, -1, 40.0, 940.0}, {2.5e3, 7, 1, 1e-3, 17500.0005},
      {1e20, 3, 0, 0.0, 3e20},     {-0.7, 3, 0, 0.0, -2.1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decimal(c.typed).sum(c.a, c.b, Decimal(c.other)), c.expected)
        << c.typed << " " << c.a << " " << c.b << " " << c.other;
  }
  // Beyond what the integers hold exactly: the double arithmetic.
  const double big = 123456789.123;
  const std::int64_t n = std::int64_t{1} << 40;
  EXPECT_EQ(Decimal(big).times(n), static_cast<double>(n) * big);
}

TEST(Decimal, AgreesWithTheExactProductOverRandomDecimals) {
  std::mt19937_64 random(24);
  for (int i = 0; i < 20000; ++i) {
    const auto digits = static_cast<std::int64_t>(random() % 100000000) + 1;
    const int exponent = static_cast<int>(random() % 10) - 7;
    const auto n = static_cast<std::int64_t>(random() % 2000001) - 1000000;
    const Decimal unit(nearest(digits, exponent));
    ASSERT_EQ(unit.times(n), nearest(n * digits, exponent))
        << digits << "e" << exponent << " * " << n;
  }
}

TEST(Grid, StationsAndDipoleEndsStandWhereTheTypedLengthsPutThem) {
  Layout layout = sample_layout();
  layout.unit = 0.1f;
  layout.mn = 0.4f;
  layout.station_spacing = 0.2f;
  layout.line_spacing = 0.7f;
  layout.first = 0;
  layout.last = 10;
  layout.a_station = 0;
  TableShape shape;
  ASSERT_EQ(plan_table(layout, shape), Status::ok);
  Placement placement;
  placement.side = Side::right;
  const Grid grid(layout, shape, placement);
  EXPECT_EQ(grid.x(3), 0.3);
  EXPECT_EQ(grid.dipole_end(3, -1), 0.1);
  EXPECT_EQ(grid.dipole_end(3, 1), 0.5);
  EXPECT_EQ(grid.y(3), -2.1);
  // Typed lengths win over the floats' own decimals.
  placement.typed.unit = 0.100000001;
  EXPECT_EQ(Grid(layout, shape, placement).x(3), 0.300000003);
}

}  // namespace
}  // namespace rhofac::tools
