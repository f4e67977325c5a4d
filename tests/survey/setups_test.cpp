// A crew's grid and its setups: names read and written, and every setup a
// layout whose stations and lines stand where the crew's names say.
#include "survey/setups.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "survey/placement.hpp"

namespace rhofac::tools {
namespace {

// With a letter pair the letter carries the sign, N for plus and S for minus, in either case and
// with blanks around it; a bare number still reads as positive. A minus sign together with a
// letter is refused, as are a letter alone, an exponent and a number of eleven digits. The plain
// rule takes a signed number and no letter.
TEST(CrewNames, ReadAndWrittenByTheGridsRule) {
  const NameRule lines{'N', 'S'}, plain{0, 0};
  struct Case {
    const char* name;
    NameRule rule;
    std::optional<std::int64_t> value;
  };
  for (const Case& c :
       {Case{"10100N", lines, 10100}, Case{" 200S ", lines, -200}, Case{"0S", lines, 0},
        Case{"9500n", lines, 9500}, Case{"75", lines, 75}, Case{"-75", plain, -75},
        Case{"10100X", lines, std::nullopt}, Case{"-200S", lines, std::nullopt},
        Case{"N", lines, std::nullopt}, Case{"10100N", plain, std::nullopt},
        Case{"1e3N", lines, std::nullopt}, Case{"99999999999N", lines, std::nullopt}}) {
    std::string problem;
    EXPECT_EQ(name_value(c.name, c.rule, "line", problem), c.value) << c.name;
    // A problem is told exactly when no value comes back, so a caller may test either one. The
    // string is new for each case, so no earlier message can linger.
    EXPECT_EQ(problem.empty(), c.value.has_value()) << c.name << ": " << problem;
  }
  std::string problem;
  name_value("10100X", lines, "line", problem);
  EXPECT_EQ(problem, "'10100X' is no line name; lines are named as 10100N or 200S");
  EXPECT_EQ(name_text(-200, lines), "200S");
  // Both 0S and 0N mean zero, but only 0N is written: a name read and written again may change its
  // letter.
  EXPECT_EQ(name_text(0, lines), "0N");
  EXPECT_EQ(name_text(-200, plain), "-200");
}

TEST(CrewGrid, GroundAndBack) {
  CrewGrid grid;
  grid.has_origin = true;
  grid.easting0 = 500000;
  grid.northing0 = 7000000;
  grid.azimuth = 30;  // the stations' axis 30 degrees east of north; lines to its left
  const std::array<double, 2> g = grid.ground(100, 0);
  // 100 m along an axis 30 degrees east of north goes 100 sin 30 = 50 m east and 100 cos 30, about
  // 86.6 m, north.
  EXPECT_NEAR(g[0], 500000 + 50, 1e-9);
  EXPECT_NEAR(g[1], 7000000 + 100 * std::cos(30 * std::numbers::pi / 180), 1e-9);
  const std::array<double, 2> left = grid.ground(0, 100);  // west of north-north-east
  EXPECT_LT(left[0], 500000);
  // The way back must undo both the turn and the shift to the origin, so it starts from the ground
  // point just computed.
  const std::array<double, 2> back = grid.grid(g[0], g[1]);
  EXPECT_NEAR(back[0], 100, 1e-9);
  EXPECT_NEAR(back[1], 0, 1e-9);
}

// Where each station and line of a setup stands, as the layout's grid puts
// it (x along A->B from A, y to its left), against the crew's names.
TEST(SetupFrame, StationsAndLinesStandWhereTheirNamesSay) {
  // No origin is set: laying out a setup needs only the two spacings, and works in the crew's own
  // numbers.
  CrewGrid grid;
  grid.station_spacing = 25;
  grid.line_spacing = 100;
  struct Case {
    const char* what;
    std::int64_t a, b, line_from, line_to;
    Side side;
  };
  // A and B swap places to turn the setup round, while the station and line ranges stay in rising
  // order. The side is seen from A towards B, so the same northern lines are left of an eastward
  // setup and right of a westward one.
  for (const Case& c : {Case{"eastward, lines both sides", 8600, 10400, 9800, 10200, Side::both},
                        Case{"westward, lines both sides", 10400, 8600, 9800, 10200, Side::both},
                        Case{"eastward, lines north", 8600, 10400, 10000, 10300, Side::left},
                        Case{"westward, lines north", 10400, 8600, 10000, 10300, Side::right},
                        Case{"eastward, lines south", 8600, 10400, 9700, 10000, Side::right}}) {
    SetupPlan plan;
    plan.id = "S1";
    plan.a = {c.a, 10000};
    plan.b = {c.b, 10000};
    plan.mn = 25;
    plan.station_from = 9100;
    plan.station_to = 9900;
    plan.line_from = c.line_from;
    plan.line_to = c.line_to;
    SetupFrame frame;
    ASSERT_EQ(frame.lay_out(grid, plan), "") << c.what;
    EXPECT_EQ(frame.placement().side, c.side) << c.what;
    EXPECT_EQ(frame.layout().ab, 1800.0f) << c.what;
    TableShape shape{};
    // The shape must be planned from the frame's layout before the grid is built from both.
    ASSERT_EQ(plan_table(frame.layout(), shape), Status::ok) << c.what;
    const Grid g(frame.layout(), shape, frame.placement());
    // The sign that turns crew numbers into distances from A. Station 9100 is 9100 - 8600 = 500 m
    // from A eastward; westward, with A at 10400, it is -(9100 - 10400) = 1300 m.
    const double toward_b = c.b > c.a ? 1.0 : -1.0;
    for (std::int64_t x = 9100; x <= 9900; x += 25) {
      const std::optional<std::int64_t> station = frame.station_of(x);
      ASSERT_TRUE(station) << c.what << " " << x;
      EXPECT_EQ(frame.x_of(*station), x);
      EXPECT_DOUBLE_EQ(g.x(*station), toward_b * static_cast<double>(x - c.a)) << c.what;
    }
    // 9110 lies between two stations; 9925 is a whole step of 25 but past the last one, 9900.
    // Neither may be rounded to a neighbour.
    EXPECT_FALSE(frame.station_of(9110));
    EXPECT_FALSE(frame.station_of(9925));
    for (std::int64_t y = c.line_from; y <= c.line_to; y += 100) {
      const std::optional<std::int64_t> line = frame.line_of(y);
      ASSERT_TRUE(line) << c.what << " " << y;
      EXPECT_EQ(frame.y_of(*line), y);
      // North of an eastward setup is its left; of a westward one its right.
      EXPECT_DOUBLE_EQ(g.y(*line), toward_b * static_cast<double>(y - 10000)) << c.what;
    }
    EXPECT_FALSE(frame.line_of(c.line_to + 100)) << c.what;
    EXPECT_FALSE(frame.line_of(c.line_from + 50)) << c.what;
  }
}

// Each plan below mends the fault before it and brings in the next, so that every message comes
// from one fault alone.
TEST(SetupFrame, WhatNoLayoutCanBeIsSaid) {
  CrewGrid grid;
  grid.station_spacing = 25;
  grid.line_spacing = 100;
  SetupPlan plan;
  plan.id = "S2";
  plan.a = {8600, 10000};
  plan.b = {10400, 10050};
  plan.mn = 25;
  plan.station_from = 9100;
  plan.station_to = 9900;
  plan.line_from = 9800;
  plan.line_to = 10200;
  SetupFrame frame;
  EXPECT_EQ(frame.lay_out(grid, plan),
            "setup S2: A and B stand on two lines (10000 and 10050); a gradient setup has them "
            "on one line");
  plan.b = {8600, 10000};
  EXPECT_EQ(frame.lay_out(grid, plan), "setup S2: A and B stand at one place");
  plan.b = {10400, 10000};
  // 10250 is 250 from the line of A and B, two and a half spacings; the first line, 9800, is a
  // whole two away and passes.
  plan.line_to = 10250;
  EXPECT_EQ(frame.lay_out(grid, plan),
            "setup S2: its last line 10250 is no whole number of line spacings (100) from the "
            "line of A and B (10000)");
}

}  // namespace
}  // namespace rhofac::tools
