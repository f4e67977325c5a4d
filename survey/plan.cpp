/*
 * Works out the voltage expected at each station and line and sums up the grid as the rows pass.
 * Each row goes once through observe(), which marks it as inside the useful area or not, tests the
 * voltages against the receiver's limit and updates the running counts and extremes. The summaries
 * only read those totals, so they are right only after the last row. They come in two wordings,
 * with exact figures or with rounded and grouped ones, and both follow the same order of lines.
 */
#include "survey/plan.hpp"

#include <cmath>

#include "numbers/numbers.hpp"
#include "survey/units.hpp"

namespace rhofac::tools {

Expected PlanSettings::expected(float k) const {
  // A K that is zero or not finite returns the defaults: no voltage and nothing readable, so
  // observe() counts the row as below the limit.
  if (!is_finite(k) || is_zero(k)) return {};
  const double value = dv(k);
  // The voltage keeps the sign of K and only its size is compared with the limit. With rho 100, 1
  // A and K = 500000 it is 0.0002 V, readable at a limit of 0.0001 V.
  Expected e{true, value, std::fabs(value) >= min_voltage};
  if (chargeability) {
    // Dividing by 1000 turns mV/V into a plain ratio: 10 mV/V of 0.0002 V is 0.000002 V, which
    // that same limit rejects.
    e.ip_dv = value * (*chargeability / 1000.0);
    e.ip_readable = std::fabs(e.ip_dv) >= min_voltage;
  }
  return e;
}

// The useful area is fixed here from the grid, so observe() needs only coordinates.
PlanFigures::PlanFigures(const Grid& grid, const PlanSettings& settings)
    : settings_(settings),
      area_(useful_area(grid, settings.useful_length, settings.useful_width)) {}

PlanPoint PlanFigures::observe(std::int64_t station, std::int64_t line, double x, double y,
                               float k) {
  ++rows_;
  PlanPoint point;
  // The edges count as inside, and without a half width y is not tested. A NaN coordinate fails
  // the comparisons it enters.
  point.useful = x >= area_.x_from && x <= area_.x_to &&
                 (!area_.half_width || std::fabs(y) <= *area_.half_width);
  useful_ += point.useful;
  point.expected = settings_.expected(k);
  if (!point.expected.readable) {
    ++below_;
    below_useful_ += point.useful;
  }
  if (settings_.chargeability && !point.expected.ip_readable) {
    ++ip_below_;
    ip_below_useful_ += point.useful;
  }
  // The return stands after the counters on purpose: a row without a usable K counts as unreadable
  // but must not touch the K range or the smallest voltage.
  if (!point.expected.has_dv) return point;
  const double kd = k;
  // The range is of signed values, so with negative factors the minimum is the most negative K,
  // not the smallest in size.
  if (!k_min_ || kd < *k_min_) k_min_ = kd;
  if (!k_max_ || kd > *k_max_) k_max_ = kd;
  const double magnitude = std::fabs(point.expected.dv);
  // The strict comparison keeps the first station seen among equals, so the order of the rows
  // decides which one is named.
  if (point.useful && (!dv_min_ || magnitude < *dv_min_)) {
    dv_min_ = magnitude;
    dv_station_ = station;
    dv_line_ = line;
  }
  return point;
}

std::vector<std::string> PlanFigures::summary_for_reading(const Grid& grid) const {
  const Placement& placement = grid.placement();
  std::vector<std::string> lines;
  lines.push_back(grouped(grid.stations()) + " stations on " + grouped(grid.line_count()) +
                  " lines, " + grouped(rows_) + " readings to take; " + grouped(useful_) +
                  " inside the useful area (" + area_.description() + ")");
  // observe() sets both ends of the range together, so k_max_ holds a value whenever k_min_ does.
  if (k_min_) {
    lines.push_back("K from " + rounded_text(*k_min_) + " to " +
                    with_length_unit(rounded_text(*k_max_), placement) +
                    " (finite, nonzero values)");
  } else {
    lines.push_back("no finite nonzero K anywhere");
  }
  auto volts = [](double v) {
    // The unit is chosen from the size alone; the value scaled by its power of ten keeps its sign.
    const VoltUnit unit = volt_unit(std::fabs(v));
    return rounded_text(v * std::pow(10.0, unit.power)) + " " + unit.name;
  };
  if (dv_min_) {
    lines.push_back("smallest expected |\u0394V| inside the useful area: " + volts(*dv_min_) +
                    " at station " + std::to_string(dv_station_) + ", line " +
                    std::to_string(dv_line_) + " (\u03c1 " + plain_string(settings_.rho) + " " +
                    resistivity_unit + ", current " + plain_string(settings_.current) + " A)");
  } else {
    lines.push_back("no station with a finite K inside the useful area");
  }
  lines.push_back(grouped(below_) + " readings below the receiver limit of " +
                  volts(settings_.min_voltage) + " (or with no finite nonzero K), " +
                  grouped(below_useful_) + " of them inside the useful area");
  if (settings_.chargeability) lines.push_back(ip_summary(true));
  return lines;
}

// The readings whose secondary voltage the receiver cannot read.
std::string PlanFigures::ip_summary(bool for_reading) const {
  // Dereferences the chargeability unchecked, so callers must first make sure that it is set, as
  // both summaries do.
  const std::string m = plain_string(*settings_.chargeability);
  const std::string count = for_reading ? grouped(ip_below_) : std::to_string(ip_below_);
  const std::string useful =
      for_reading ? grouped(ip_below_useful_) : std::to_string(ip_below_useful_);
  return count + " readings whose IP voltage (" + m + " mV/V of " +
         (for_reading ? "\u0394V" : "dV") + ") is below " +
         (for_reading ? "the receiver limit" : "--min-voltage") +
         " (or with no finite nonzero K), " + useful + " of them inside the useful area";
}

// Numbers here go through plain_string and to_string without grouping, and the voltages stay in
// volts. A change to one wording usually has to be made in summary_for_reading() too.
std::vector<std::string> PlanFigures::summary(const Grid& grid, bool for_reading) const {
  auto t = [](double v) { return plain_string(v); };
  if (for_reading) return summary_for_reading(grid);
  std::vector<std::string> lines;
  const std::string area = area_.description();
  lines.push_back(std::to_string(grid.stations()) + " stations on " +
                  std::to_string(grid.line_count()) + " lines, " + std::to_string(rows_) +
                  " readings to take; " + std::to_string(useful_) + " inside the useful area (" +
                  area + ")");
  if (k_min_) {
    lines.push_back("K from " + t(*k_min_) + " to " + t(*k_max_) + " (finite, nonzero values)");
  } else {
    lines.push_back("no finite nonzero K anywhere");
  }
  if (dv_min_) {
    lines.push_back("smallest expected |dV| inside the useful area: " + t(*dv_min_) +
                    " V at station " + std::to_string(dv_station_) + ", line " +
                    std::to_string(dv_line_) + " (rho " + t(settings_.rho) + " " +
                    resistivity_unit + ", current " + t(settings_.current) + " A)");
  } else {
    lines.push_back("no station with a finite K inside the useful area");
  }
  lines.push_back(std::to_string(below_) + " readings below --min-voltage " +
                  t(settings_.min_voltage) + " V (or with no finite nonzero K), " +
                  std::to_string(below_useful_) + " of them inside the useful area");
  if (settings_.chargeability) lines.push_back(ip_summary(false));
  return lines;
}

}  // namespace rhofac::tools
