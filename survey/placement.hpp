// Where the grid stands on the ground. Station s of line k is at
// x = (s - NA) * DUNIT along A->B and y = k * DLINE across it, y positive
// to the left of A->B (a right-handed x, y frame); --side right mirrors
// the lines and --side both gives lines -NLINE ... NLINE, K being the same
// on either side. With an origin (the ground position of A) and an azimuth
// (A->B, clockwise from grid north), every position also has an easting
// and a northing.
#ifndef RHOFAC_SURVEY_PLACEMENT_HPP
#define RHOFAC_SURVEY_PLACEMENT_HPP

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "rhofac/rhofac.hpp"

namespace rhofac::tools {

enum class Side { left, right, both };

// A length as the user typed it, d * 10^e: multiples of it are worked out
// from the decimal and rounded once, so station 3 at a unit of 0.1 stands
// at 0.3, not at 3 times the double nearest 0.1 (0.30000000000000004), nor
// at 3 times the float the library takes (0.30000000447034836).
class Decimal {
 public:
  Decimal() = default;
  // The decimal of a double's shortest text, which is the text typed for
  // any decimal of up to 15 significant digits.
  explicit Decimal(double value);
  double value() const { return value_; }
  // a * this + b * other / 2, rounded once where the integers allow it,
  // else in double arithmetic.
  double sum(std::int64_t a, std::int64_t b, const Decimal& other) const;
  double times(std::int64_t a) const {
    // A whole length (20, 200): its multiples below 2^53 are exact doubles.
    if (whole_ && a < whole_limit_ && a > -whole_limit_) return static_cast<double>(a) * value_;
    return sum(a, 0, *this);
  }

 private:
  double value_ = 0.0;
  std::int64_t digits_ = 0;
  int exponent_ = 0;
  bool exact_ = false;            // digits_ and exponent_ name value_
  bool whole_ = false;            // value_ is a whole number below 2^53
  std::int64_t whole_limit_ = 0;  // |a| below this: a * value_ is exact
};

// The layout's lengths as typed, before they were rounded to the floats
// the library takes; where one was not typed, the float's own shortest
// decimal stands for it.
struct TypedLengths {
  std::optional<double> ab, mn, line_spacing, unit;
};

struct Placement {
  Side side = Side::left;
  bool has_origin = false;
  double easting0 = 0.0;
  double northing0 = 0.0;
  double azimuth = 0.0;  // degrees
  // The coordinate reference system of the origin's easting and northing,
  // as PROJ names it ("WGS 84 / UTM zone 33N (EPSG:32633)") where the
  // build has PROJ, for the pictures; empty when unsaid.
  std::string crs;
  // Whether any of --side, --origin, --azimuth was given.
  bool given = false;
  // The unit of the layout's lengths as the user names it ("m"), or empty:
  // lengths are then labelled as the layout's own units.
  std::string length_unit;
  TypedLengths typed;
  // Exchange files list electrodes at their eastings and northings rather
  // than at x and y from A (which the inversion packages are made for).
  bool udf_global = false;
};

struct Ground {
  double easting;
  double northing;
};

// Where a station of a line stands: x along A->B, y across it, and the
// easting and northing there when the grid has an origin (else zero).
struct Position {
  double x = 0.0;
  double y = 0.0;
  Ground ground{0.0, 0.0};
};

class Grid {
 public:
  Grid(const Layout& layout, const TableShape& shape, const Placement& placement);

  // The survey lines in output order: -NLINE ... NLINE with both sides,
  // 0 ... NLINE otherwise.
  std::int64_t first_line() const { return placement_.side == Side::both ? -lines_ : 0; }
  std::int64_t last_line() const { return lines_; }
  std::int64_t line_count() const { return last_line() - first_line() + 1; }
  bool has_line(std::int64_t line) const { return line >= first_line() && line <= last_line(); }

  std::int64_t stations() const { return records_ - 1; }
  // The exact station number of a station record (1 ... records - 1).
  std::int64_t station(std::int64_t record) const { return first_ + (record - 1) * step_; }
  // The station record of a station number, or -1 when the layout has none.
  std::int64_t record_of(std::int64_t station) const;

  double x(std::int64_t station) const;
  double y(std::int64_t line) const;
  // x of the end of a station's dipole: M (side -1) or N (side +1).
  double dipole_end(std::int64_t station, int side) const;
  // x of B.
  double b_x() const { return ab_.value(); }
  // The station and line nearest a point of the ground (x along A->B, y
  // across); none for a grid without stations.
  struct Nearest {
    std::int64_t station;
    std::int64_t line;
  };
  std::optional<Nearest> nearest(double x, double y) const;
  // Whether M or N of a station on line 0 lies outside the stretch from A
  // to B. K there is the four-electrode factor of signed differences, not
  // the factor of the electrodes' distances that software working from
  // electrode positions computes.
  bool beyond_a_or_b(std::int64_t station, std::int64_t line) const {
    if (line != 0) return false;
    const double m = dipole_end(station, -1), n = dipole_end(station, 1);
    return std::min(m, n) < 0.0 || std::max(m, n) > b_x();
  }
  Ground ground(double x, double y) const;
  // x, y and (with an origin) the ground position, worked out once.
  Position position(std::int64_t station, std::int64_t line) const;
  bool has_origin() const { return placement_.has_origin; }
  const Placement& placement() const { return placement_; }

  // "left", "right" or "both".
  static const char* side_name(Side side);

 private:
  Placement placement_;
  std::int64_t first_, step_, records_, lines_, a_station_;
  Decimal ab_, mn_, unit_, line_spacing_;
  double sin_, cos_;
};

// Why no picture can place the grid, or empty: the corners of the grid, A
// and B (on the ground, with an origin) must be finite, and its spacings
// must stand out from the rounding of those coordinates (at 1e20 a double
// holds no two stations 40 apart). The message names what is at fault:
// origin for the eastings and northings (where they came from), else the
// layout's options.
std::string picture_problem(const Grid& grid, const std::string& origin = "--origin");

// The useful area: x from x_from to x_to along the lines, |y| up to
// half_width (every line when not given).
struct UsefulArea {
  double x_from, x_to;
  std::optional<double> half_width;
  // "x 800 to 1600, every line"
  std::string description() const;
};
// The middle fraction of AB, centred between A and B.
UsefulArea useful_area(const Grid& grid, double fraction, std::optional<double> half_width);

}  // namespace rhofac::tools

#endif  // RHOFAC_SURVEY_PLACEMENT_HPP
