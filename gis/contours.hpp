// Contour lines of a grid (GDAL's contour generator): at round levels,
// logarithmic for a quantity that spans decades (rho_a), or at a given
// interval.
#ifndef RHOFAC_GIS_CONTOURS_HPP
#define RHOFAC_GIS_CONTOURS_HPP

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "gis/gridding.hpp"

namespace rhofac::tools {

// --contours: "auto", "count:N" (about N round levels) or an interval.
struct ContourRule {
  enum class Kind { automatic, count, interval } kind = Kind::automatic;
  double value = 10.0;  // the count or the interval
};
// The most levels a map takes: more make a black smear.
inline constexpr std::size_t contour_levels_max = 200;

// The levels between lo and hi: at multiples of the interval, or about
// the count at round steps (1, 2 or 5 times a power of ten); with log,
// counts take round values of each decade (1, 2, 5, 10, 20, ...).
std::vector<double> contour_levels(const ContourRule& rule, double lo, double hi, bool log);

struct ContourLine {
  double level = 0.0;
  std::vector<std::array<double, 2>> points;  // in the grid's frame
};

// The lines of each level through the grid's nodes (interpolated in log10
// with log), or false with GDAL's reason.
bool contour_lines(const Gridded& grid, const std::vector<double>& levels, bool log,
                   std::vector<ContourLine>& lines, std::string& error);

}  // namespace rhofac::tools

#endif  // RHOFAC_GIS_CONTOURS_HPP
