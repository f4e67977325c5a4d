/*
 * Grids scattered readings of a known smooth function and compares the nodes with that function,
 * then checks the contour levels and lines and the coordinate systems. Readings are collected in
 * GridPoints, and grid() turns them into a Gridded under one GridSettings, or returns an empty
 * optional and fills the error text. Contour lines are traced from such a grid and judged against
 * the same function. The tests of traced lines and of coordinate systems are skipped when
 * gis_built() is false; the others run either way.
 */
#include "gis/gridding.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "gis/contours.hpp"
#include "gis/crs.hpp"
#include "gis/sanitizer_hooks.hpp"
#ifdef RHOFAC_TEST_GIS_ENGINE
#include "gis/engine.hpp"
#endif

namespace rhofac::tools {
namespace {

#ifdef RHOFAC_TEST_GIS_ENGINE
// The engine linked in, rather than the module beside the tool.
const bool engine_linked = (use_gis_engine(&linked_gis_engine()), true);
#endif

// A smooth ground sampled every 20 along nine lines 50 apart, as a
// gradient survey reads it.
double ground(double x, double y) {
  // The values run from 150 far out to a peak of 210 at (600, 40), so they stay above zero and can
  // also be gridded by logarithm. The peak lies between the lines at 0 and 50, where no reading
  // touches it.
  return 150.0 + 60.0 * std::exp(-((x - 600) * (x - 600) + (y - 40) * (y - 40)) / 20000.0);
}

// Gives 9 lines of 21 readings over x 400 to 800 and y -200 to 200. The extent, blanking and
// contour checks below rest on these numbers.
GridPoints survey_points() {
  GridPoints points;
  for (int line = -4; line <= 4; ++line) {
    for (double x = 400; x <= 800; x += 20) points.add(x, 50.0 * line, ground(x, 50.0 * line));
  }
  return points;
}

TEST(Gridding, EveryMethodKeepsTheReadingsAtTheirNodes) {
  const GridPoints points = survey_points();
  struct Case {
    GridMethod method;
    bool log;
    // The surface method may miss a reading by one percent; the other two must return it to within
    // 1e-5, about 0.002 at a value of 200.
    double within;  // relative
  };
  for (const Case c :
       {Case{GridMethod::surface, true, 0.01}, Case{GridMethod::surface, false, 0.01},
        Case{GridMethod::inverse_distance, false, 1e-5}, Case{GridMethod::linear, true, 1e-5}}) {
    SCOPED_TRACE(grid_method_name(c.method));
    GridSettings settings;
    settings.cell = 10;
    settings.method = c.method;
    // Lines are 50 apart, so no node inside the survey is more than 60 from a reading and none is
    // blanked.
    settings.blank = 60;
    settings.log = c.log;
    std::string error;
    const std::optional<Gridded> grid = points.grid(settings, error);
    ASSERT_TRUE(grid) << error;
    // Nodes at multiples of the cell, from the westernmost reading to the
    // easternmost, the northernmost line to the southernmost.
    EXPECT_EQ(grid->columns, 41);
    EXPECT_EQ(grid->rows, 41);
    // The edges lie half a cell outside the outermost nodes: 400 - 5 and 200 + 5. The 400 spanned
    // each way at cell 10 gives 41 nodes.
    EXPECT_DOUBLE_EQ(grid->west, 395);
    EXPECT_DOUBLE_EQ(grid->north, 205);
    // Five rows are one line spacing and two columns one reading spacing, so each node visited
    // sits on a reading.
    for (std::int64_t r = 0; r < grid->rows; r += 5) {
      for (std::int64_t col = 0; col < grid->columns; col += 2) {
        const double truth = ground(grid->x(col), grid->y(r));
        EXPECT_NEAR(grid->at(col, r), truth, c.within * truth) << grid->x(col) << " " << grid->y(r);
      }
    }
    // Between the lines the value is interpolated, near the truth.
    const double between = grid->at(20, 22);
    // Column 20, row 22 is the node at x 600, y -20, between the lines at 0 and -50.
    EXPECT_NEAR(between, ground(grid->x(20), grid->y(22)), 0.05 * between);
  }
}

TEST(Gridding, TilesMeetWithoutSeams) {
  // 300 x 300 readings on every second node of 599 x 599: several tiles of
  // GDAL's gridding each way. Every node between the readings is filled,
  // near the truth, at the tiles' edges as inside them.
  GridPoints points;
  auto truth = [](double x, double y) { return 100 + 30 * std::sin(x / 90) * std::cos(y / 70); };
  for (int j = 0; j < 300; ++j) {
    for (int i = 0; i < 300; ++i) points.add(2.0 * i, 2.0 * j, truth(2.0 * i, 2.0 * j));
  }
  for (const GridMethod method : {GridMethod::linear, GridMethod::inverse_distance}) {
    SCOPED_TRACE(grid_method_name(method));
    GridSettings settings;
    settings.cell = 1;
    // The farthest node is 1.41 from a reading, the middle of a 2 by 2 square, so a blank of 3
    // leaves no holes.
    settings.blank = 3;
    settings.method = method;
    std::string error;
    const std::optional<Gridded> grid = points.grid(settings, error);
    ASSERT_TRUE(grid) << error;
    ASSERT_EQ(grid->columns, 599);
    // Misses are counted rather than reported singly, as there are 358801 nodes.
    std::int64_t off = 0;
    for (std::int64_t r = 0; r < grid->rows; ++r) {
      for (std::int64_t c = 0; c < grid->columns; ++c) {
        const float v = grid->at(c, r);
        const double t = truth(grid->x(c), grid->y(r));
        // The negated comparison also counts a blank node, since any comparison with NaN is false.
        if (!(std::fabs(v - t) <= 0.005 * t)) ++off;
      }
    }
    EXPECT_EQ(off, 0);
  }
}

TEST(Gridding, NodesFarFromEveryReadingAreBlank) {
  GridPoints points = survey_points();
  // A line of readings far to the north: the gap between is blank.
  for (double x = 400; x <= 800; x += 20) points.add(x, 600, 150);
  GridSettings settings;
  settings.cell = 10;
  settings.blank = 60;
  std::string error;
  const std::optional<Gridded> grid = points.grid(settings, error);
  ASSERT_TRUE(grid) << error;
  // Takes the cell holding a point. A node's centre is half a cell in from the edge, as (600 -
  // 395) / 10 = 20.5, so floor gives column 20 without a rounding risk.
  auto value_at = [&](double x, double y) {
    const auto col = static_cast<std::int64_t>(std::floor((x - grid->west) / grid->cell));
    const auto row = static_cast<std::int64_t>(std::floor((grid->north - y) / grid->cell));
    return grid->at(col, row);
  };
  EXPECT_TRUE(std::isnan(value_at(600, 400)));   // 200 from both
  EXPECT_TRUE(std::isnan(value_at(600, 270)));   // 70 from the last line
  // A node exactly at the blanking distance keeps its value.
  EXPECT_FALSE(std::isnan(value_at(600, 260)));  // 60
  EXPECT_FALSE(std::isnan(value_at(600, 600)));
  EXPECT_TRUE(std::isnan(value_at(600, 530)));   // 70 from the far line
  EXPECT_FALSE(std::isnan(value_at(600, 540)));  // 60
}

TEST(Gridding, RefusesWhatCannotBeGridded) {
  GridSettings settings;
  settings.cell = 10;
  settings.blank = 50;
  std::string error;
  GridPoints none;
  none.add(1, 2, std::nan(""));
  EXPECT_FALSE(none.grid(settings, error));
  EXPECT_EQ(error, "no reading has a value to grid");
  settings.log = true;
  GridPoints negative;
  negative.add(1, 2, -5);
  EXPECT_FALSE(negative.grid(settings, error));
  EXPECT_EQ(error, "no reading has a value above zero to grid");
  settings.log = false;
  // 400 / 0.001 is 400000 steps each way, some 1.6e11 nodes, which must be refused with advice.
  settings.cell = 1e-3;
  const GridPoints many = survey_points();
  EXPECT_FALSE(many.grid(settings, error));
  EXPECT_NE(error.find("give a larger --cell"), std::string::npos) << error;
}

TEST(Contours, LevelsAreRound) {
  using Kind = ContourRule::Kind;
  struct Case {
    ContourRule rule;
    double lo, hi;
    bool log;
    std::vector<double> levels;
  };
  // A count is a target, not a promise: 6 on the logarithmic range gives eight levels at 1, 2 and
  // 5 per decade, while 3 gives decades only. A range of no width has no levels, even at a
  // multiple of the interval.
  const Case cases[] = {
      {{Kind::interval, 25}, 140, 212, false, {150, 175, 200}},
      {{Kind::count, 4}, 140, 212, false, {140, 160, 180, 200}},
      {{Kind::automatic, 10}, 0.3, 0.9, false, {0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}},
      {{Kind::count, 6}, 8, 2500, true, {10, 20, 50, 100, 200, 500, 1000, 2000}},
      {{Kind::count, 3}, 8, 2500, true, {10, 100, 1000}},
      {{Kind::interval, 1}, 5, 5, false, {}},
  };
  for (const Case& c : cases) {
    const std::vector<double> levels = contour_levels(c.rule, c.lo, c.hi, c.log);
    // Stops before the loop could index past the shorter list.
    ASSERT_EQ(levels.size(), c.levels.size()) << c.lo << " " << c.hi;
    for (std::size_t i = 0; i < levels.size(); ++i) EXPECT_NEAR(levels[i], c.levels[i], 1e-9);
  }
}

TEST(Contours, LinesFollowTheLevel) {
  if (!gis_built()) GTEST_SKIP() << gis_lacks;
  GridSettings settings;
  settings.cell = 10;
  settings.blank = 60;
  settings.method = GridMethod::linear;
  std::string error;
  const std::optional<Gridded> grid = survey_points().grid(settings, error);
  ASSERT_TRUE(grid) << error;
  std::vector<ContourLine> lines;
  ASSERT_TRUE(contour_lines(*grid, {180, 200}, true, lines, error)) << error;
  // Without this an empty result would pass the loop unchecked.
  ASSERT_FALSE(lines.empty());
  for (const ContourLine& line : lines) {
    EXPECT_TRUE(line.level == 180 || line.level == 200) << line.level;
    // The ground's steepest slope is about 0.36 per unit, so 3.0 allows a line to stray some 8
    // units there, less than one cell.
    for (const auto& p : line.points) EXPECT_NEAR(ground(p[0], p[1]), line.level, 3.0);
  }
}

TEST(Crs, NamesAndTurnsAsProjDoes) {
  if (!gis_built()) GTEST_SKIP() << gis_lacks;
  std::string reason;
  const std::optional<Crs> utm = parse_crs("EPSG:32735", reason);
  ASSERT_TRUE(utm) << reason;
  EXPECT_EQ(utm->name, "WGS 84 / UTM zone 35S (EPSG:32735)");
  EXPECT_NE(utm->wkt_esri.find("PROJCS[\"WGS_1984_UTM_Zone_35S\""), std::string::npos);
  // Longitude first; cs2cs gives 27.133676263 -34.310568078 for it.
  std::vector<std::array<double, 2>> points = {{512299.61, 6203399.89}};
  // Converts the points in place.
  ASSERT_TRUE(to_longitude_latitude(*utm, points, reason)) << reason;
  EXPECT_NEAR(points[0][0], 27.133676263, 1e-9);
  EXPECT_NEAR(points[0][1], -34.310568078, 1e-9);
  const std::optional<Crs> string = parse_crs("+proj=utm +zone=35 +south +datum=WGS84", reason);
  ASSERT_TRUE(string) << reason;
  const std::optional<Crs> named = parse_crs("WGS 84 / UTM zone 35S", reason);
  ASSERT_TRUE(named) << reason;
  // A system found by its name alone must end up with the same display name, code included.
  EXPECT_EQ(named->name, utm->name);
  struct Refused {
    const char* text;
    const char* reason;
  };
  for (const Refused r : {Refused{"EPSG:4326", "is a system of degrees"},
                          Refused{"EPSG:99999", "PROJ knows no such system"},
                          Refused{"UTM 35S", "is no system's exact name"}}) {
    EXPECT_FALSE(parse_crs(r.text, reason)) << r.text;
    EXPECT_NE(reason.find(r.reason), std::string::npos) << reason;
  }
}

}  // namespace
}  // namespace rhofac::tools
