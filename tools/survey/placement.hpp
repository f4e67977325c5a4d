// Where the grid stands on the ground. Station s of line k is at
// x = (s - NA) * DUNIT along A->B and y = k * DLINE across it, y positive
// to the left of A->B (a right-handed x, y frame); --side right mirrors
// the lines and --side both gives lines -NLINE ... NLINE, K being the same
// on either side. With an origin (the ground position of A) and an azimuth
// (A->B, clockwise from grid north), every position also has an easting
// and a northing.
#ifndef RHOFAC_TOOLS_SURVEY_PLACEMENT_HPP
#define RHOFAC_TOOLS_SURVEY_PLACEMENT_HPP

#include <cstdint>
#include <optional>
#include <string>

#include "rhofac/rhofac.hpp"

namespace rhofac::tools {

enum class Side { left, right, both };

struct Placement {
  Side side = Side::left;
  bool has_origin = false;
  double easting0 = 0.0;
  double northing0 = 0.0;
  double azimuth = 0.0;  // degrees
  // Whether any of --side, --origin, --azimuth was given.
  bool given = false;
  // The unit of the layout's lengths as the user names it ("m"), or empty:
  // lengths are then labelled as the layout's own units.
  std::string length_unit;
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
  std::int64_t station(std::int64_t record) const {
    return first_ + (record - 1) * step_;
  }
  // The station record of a station number, or -1 when the layout has none.
  std::int64_t record_of(std::int64_t station) const;

  double x(std::int64_t station) const;
  double y(std::int64_t line) const;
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
  double unit_, line_spacing_;
  double sin_, cos_;
};

// The useful area: x from x_from to x_to along the lines, |y| up to
// half_width (every line when not given).
struct UsefulArea {
  double x_from, x_to;
  std::optional<double> half_width;
  // "x 800 to 1600, every line"
  std::string description() const;
};
// The middle fraction of AB, centred between A and B.
UsefulArea useful_area(const Layout& layout, double fraction, std::optional<double> half_width);

}  // namespace rhofac::tools

#endif  // RHOFAC_TOOLS_SURVEY_PLACEMENT_HPP
