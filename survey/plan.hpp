// The survey plan: the voltage a uniform half-space gives at every station
// and line for a current, whether a receiver can read it, and the figures
// of the whole grid, gathered as the rows stream past.
#ifndef RHOFAC_SURVEY_PLAN_HPP
#define RHOFAC_SURVEY_PLAN_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rhofac/rhofac.hpp"
#include "survey/placement.hpp"

namespace rhofac::tools {

// What the expected voltage is where K is k.
struct Expected {
  bool has_dv = false;  // K finite and nonzero
  double dv = 0.0;      // V
  bool readable = false;
  // With a chargeability: the secondary (IP) voltage m * dV, and whether
  // the receiver reads it too.
  double ip_dv = 0.0;  // V
  bool ip_readable = false;
};

// What plan adds: a uniform half-space and the receiver's limit.
struct PlanSettings {
  double current = 0.0;                // A
  double rho = 0.0;                    // ohm-m
  double min_voltage = 1e-4;           // V
  double useful_length = 1.0 / 3.0;    // fraction of AB, centred between A and B
  std::optional<double> useful_width;  // |y| limit; none: every line
  // The ground's chargeability in mV/V, when the IP voltage is planned
  // too.
  std::optional<double> chargeability;

  // The expected voltage where K is k (finite and nonzero).
  double dv(float k) const { return rho * current / static_cast<double>(k); }
  // The expected voltage and whether it can be read, for any k.
  Expected expected(float k) const;
};

// One station and line of the plan.
struct PlanPoint {
  Expected expected;
  bool useful = false;  // inside the useful area
};

// The planning figures, gathered while the rows are written.
class PlanFigures {
 public:
  PlanFigures(const Grid& grid, const PlanSettings& settings);
  const PlanSettings& settings() const { return settings_; }
  // Counts a row of K k at x, y and returns its figures.
  PlanPoint observe(std::int64_t station, std::int64_t line, double x, double y, float k);
  // The summary lines for standard error.
  // Exact figures (the run's messages), or figures rounded for reading to
  // 4 significant digits with their units (the report).
  std::vector<std::string> summary(const Grid& grid, bool for_reading = false) const;
  const UsefulArea& useful() const { return area_; }

 private:
  std::vector<std::string> summary_for_reading(const Grid& grid) const;
  PlanSettings settings_;
  UsefulArea area_;
  std::int64_t rows_ = 0, useful_ = 0, below_ = 0, below_useful_ = 0;
  std::int64_t ip_below_ = 0, ip_below_useful_ = 0;  // IP voltage unreadable
  std::string ip_summary(bool for_reading) const;
  std::optional<double> k_min_, k_max_;
  std::optional<double> dv_min_;  // smallest |dV| inside the useful area
  std::int64_t dv_station_ = 0, dv_line_ = 0;
};

}  // namespace rhofac::tools

#endif  // RHOFAC_SURVEY_PLAN_HPP
