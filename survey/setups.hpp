// A block surveyed by several setups, as its crew names it: a grid of
// lines and stations named by their grid coordinates (line 10100N lies
// 10,100 m north of the grid's origin, station 9500E 9,500 m east), placed
// on the ground, and setups whose A and B stand on that grid. Each setup
// is a layout of the table of its own (A at position 0, line 0 through A
// and B); here a grid point is turned into its station and line and back.
#ifndef RHOFAC_SURVEY_SETUPS_HPP
#define RHOFAC_SURVEY_SETUPS_HPP

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rhofac/rhofac.hpp"
#include "survey/placement.hpp"

namespace rhofac::tools {

// How the crew writes one axis of the grid: a whole number, and the letter
// of its direction after it (10100N; 200S is -200, 0N and 0S alike), or a
// plain whole number where the letters are none.
struct NameRule {
  char positive = 0, negative = 0;  // 'N' and 'S', 'E' and 'W'; 0: plain numbers
};

// The grid coordinate a name gives; none, with why not in problem ("10100X
// is no line name: lines are named as 10100N or 200S").
std::optional<std::int64_t> name_value(std::string_view name, const NameRule& rule,
                                       const char* what, std::string& problem);
// The name of a grid coordinate; written into out (name_size bytes), its
// length.
std::string name_text(std::int64_t value, const NameRule& rule);
constexpr std::size_t name_size = 24;
std::size_t name_chars(std::int64_t value, const NameRule& rule, char* out);

// The crew's grid: stations along grid x, lines along grid y, and where the
// grid lies on the ground (grid x along the azimuth, y to its left), where
// it has an origin.
struct CrewGrid {
  NameRule stations{'E', 'W'};
  NameRule lines{'N', 'S'};
  double station_spacing = 0, line_spacing = 0;
  bool has_origin = false;
  double easting0 = 0, northing0 = 0;  // of grid point (0, 0)
  double azimuth = 90;                 // of grid x, degrees clockwise from grid north
  // The coordinate reference system of the eastings and northings, and the
  // unit of the grid's lengths, as the crew names them (for labels).
  std::string crs, length_unit;
  // The easting and northing of a grid point, and back.
  std::array<double, 2> ground(double x, double y) const;
  std::array<double, 2> grid(double easting, double northing) const;
};

// A setup as the survey file gives it, in grid coordinates.
struct SetupPlan {
  std::string id;
  std::array<std::int64_t, 2> a{}, b{};  // x, y
  double mn = 0;
  std::int64_t station_from = 0, station_to = 0;  // grid x of the stations it reads
  std::int64_t line_from = 0, line_to = 0;        // grid y of its lines
  std::vector<std::string> readings;
  std::optional<double> min_voltage, current;
  bool reference = false;  // the one --level keeps as it is
};

// A setup as a layout of the table.
class SetupFrame {
 public:
  // The layout of plan on grid; empty, or what is wrong (A and B on two
  // lines, a line or station off the grid's spacing from A).
  std::string lay_out(const CrewGrid& grid, const SetupPlan& plan);
  const Layout& layout() const { return layout_; }
  const Placement& placement() const { return placement_; }
  const SetupPlan& plan() const { return plan_; }
  // The layout's station and line of a grid point; none off the layout's
  // stations and lines.
  std::optional<std::int64_t> station_of(std::int64_t x) const;
  std::optional<std::int64_t> line_of(std::int64_t y) const;
  // The grid point of a layout's station and line.
  std::int64_t x_of(std::int64_t station) const { return direction_ * station; }
  std::int64_t y_of(std::int64_t line) const;

 private:
  Layout layout_{};
  Placement placement_{};
  SetupPlan plan_;
  std::int64_t direction_ = 1;  // +1: A to B along grid x; -1 against it
  std::int64_t line_step_ = 1;  // grid y between lines
};

}  // namespace rhofac::tools

#endif  // RHOFAC_SURVEY_SETUPS_HPP
