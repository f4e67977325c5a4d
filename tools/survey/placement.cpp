/*
 * Turns station and line numbers into positions, first in the grid's own x, y frame and then on
 * the ground. The constructor fixes the sine and cosine of the azimuth once, and position() chains
 * x(), y() and, when the grid has an origin, ground(). record_of() goes from a station number back
 * to its table record, and useful_area() gives the x window that the plan tests its stations
 * against.
 */
#include "survey/placement.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "io/numbers.hpp"

namespace rhofac::tools {

Grid::Grid(const Layout& layout, const TableShape& shape, const Placement& placement)
    : placement_(placement),
      first_(layout.first),
      step_(shape.step),
      records_(shape.records),
      lines_(layout.lines),
      a_station_(layout.a_station),
      unit_(layout.unit),
      line_spacing_(layout.line_spacing) {
  // Whole quarter turns exactly, so that a grid laid north, east, south or
  // west has round coordinates.
  const double turns = std::fmod(placement.azimuth, 360.0);
  const double quarter = turns / 90.0;
  if (quarter == std::floor(quarter)) {
    static constexpr double sines[] = {0.0, 1.0, 0.0, -1.0};
    // Adding 4 brings negative turns into range before indexing: azimuth -90 gives quarter -1, so
    // q = 3, sine -1 and cosine 0, which is due west.
    const auto q = static_cast<int>(std::fmod(quarter + 4.0, 4.0));
    sin_ = sines[q];
    cos_ = sines[(q + 1) % 4];
  } else {
    const double radians = turns * std::numbers::pi / 180.0;
    sin_ = std::sin(radians);
    cos_ = std::cos(radians);
  }
}

std::int64_t Grid::record_of(std::int64_t station) const {
  // With first 10 and step 5, station 20 has offset 10 and is record 3, while station 22 leaves a
  // remainder and gives -1.
  const std::int64_t offset = station - first_;
  // Most surveys number every station: no division per reading then.
  if (step_ != 1 && offset % step_ != 0) return -1;
  const std::int64_t record = (step_ == 1 ? offset : offset / step_) + 1;
  return record >= 1 && record < records_ ? record : -1;
}

double Grid::x(std::int64_t station) const {
  return static_cast<double>(station - a_station_) * unit_;
}

double Grid::y(std::int64_t line) const {
  const double y = static_cast<double>(line) * line_spacing_;
  // Line 0 of a right-hand grid is at y = 0, not -0.
  return placement_.side == Side::right && y != 0.0 ? -y : y;
}

Ground Grid::ground(double x, double y) const {
  return {placement_.easting0 + x * sin_ - y * cos_, placement_.northing0 + x * cos_ + y * sin_};
}

Position Grid::position(std::int64_t station, std::int64_t line) const {
  Position at;
  at.x = x(station);
  at.y = y(line);
  if (has_origin()) at.ground = ground(at.x, at.y);
  return at;
}

const char* Grid::side_name(Side side) {
  switch (side) {
    case Side::left:
      return "left";
    case Side::right:
      return "right";
    case Side::both:
      return "both";
  }
  return "";
}

UsefulArea useful_area(const Layout& layout, double fraction, std::optional<double> half_width) {
  const double ab = layout.ab;
  const double half = fraction * ab / 2.0;
  // An ab of 2400 and a fraction of 1/3 give half = 400, so x runs from 800 to 1600. The min and
  // max keep x_from below x_to when ab is negative.
  return {std::min(ab / 2.0 - half, ab / 2.0 + half), std::max(ab / 2.0 - half, ab / 2.0 + half),
          half_width};
}

std::string UsefulArea::description() const {
  return "x " + plain_string(x_from) + " to " + plain_string(x_to) +
         (half_width ? ", |y| up to " + plain_string(*half_width) : std::string(", every line"));
}

}  // namespace rhofac::tools
