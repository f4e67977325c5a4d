/*
 * Predicts the voltage of each planned reading and gathers the figures that describe the whole
 * plan. observe() takes one reading at a time, places it inside or outside the useful area, gets
 * its expected voltage from PlanSettings::expected() and updates the running counts and extremes.
 * summary() puts those totals into sentences, so it has to come after the last observe().
 */
#include "survey/plan.hpp"

#include <cmath>

#include "io/numbers.hpp"
#include "survey/units.hpp"

namespace rhofac::tools {

Expected PlanSettings::expected(float k) const {
  // Without a finite, nonzero K there is no voltage to predict, so the default result goes back
  // and dv() is not called.
  if (!is_finite(k) || is_zero(k)) return {};
  const double value = dv(k);
  return {true, value, std::fabs(value) >= min_voltage};
}

PlanFigures::PlanFigures(const Grid& grid, const PlanSettings& settings)
    : settings_(settings),
      area_(useful_area(grid, settings.useful_length, settings.useful_width)) {}

PlanPoint PlanFigures::observe(std::int64_t station, std::int64_t line, double x, double y,
                               float k) {
  ++rows_;
  PlanPoint point;
  point.useful = x >= area_.x_from && x <= area_.x_to &&
                 (!area_.half_width || std::fabs(y) <= *area_.half_width);
  useful_ += point.useful;
  point.expected = settings_.expected(k);
  if (!point.expected.readable) {
    ++below_;
    below_useful_ += point.useful;
  }
  if (!point.expected.has_dv) return point;
  const double kd = k;
  // The K range is signed and covers readings outside the useful area too: values of -5 and 3 give
  // "from -5 to 3".
  if (!k_min_ || kd < *k_min_) k_min_ = kd;
  if (!k_max_ || kd > *k_max_) k_max_ = kd;
  const double magnitude = std::fabs(point.expected.dv);
  // The strict comparison keeps the first station seen when several share the smallest magnitude.
  if (point.useful && (!dv_min_ || magnitude < *dv_min_)) {
    dv_min_ = magnitude;
    dv_station_ = station;
    dv_line_ = line;
  }
  return point;
}

std::vector<std::string> PlanFigures::summary(const Grid& grid) const {
  auto t = [](double v) { return plain_string(v); };
  std::vector<std::string> lines;
  const std::string area = area_.description();
  lines.push_back(std::to_string(grid.stations()) +
                  " stations on " + std::to_string(grid.line_count()) + " lines, " +
                  std::to_string(rows_) + " readings to take; " + std::to_string(useful_) +
                  " inside the useful area (" + area + ")");
  // k_min_ and k_max_ are set from the same first usable reading, so testing one covers both.
  if (k_min_) {
    lines.push_back("K from " + t(*k_min_) + " to " + t(*k_max_) + " (finite, nonzero values)");
  } else {
    lines.push_back("no finite nonzero K anywhere");
  }
  if (dv_min_) {
    lines.push_back("smallest expected |dV| inside the useful area: " + t(*dv_min_) +
                    " V at station " + std::to_string(dv_station_) + ", line " +
                    std::to_string(dv_line_) + " (rho " + t(settings_.rho) + " " + resistivity_unit + ", current " +
                    t(settings_.current) + " A)");
  } else {
    lines.push_back("no station with a finite K inside the useful area");
  }
  lines.push_back(std::to_string(below_) + " readings below --min-voltage " +
                  t(settings_.min_voltage) + " V (or with no finite nonzero K), " +
                  std::to_string(below_useful_) + " of them inside the useful area");
  return lines;
}

}  // namespace rhofac::tools
