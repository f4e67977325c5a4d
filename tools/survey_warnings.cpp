/*
 * Scans the K values of a finished table line by line and words a warning for each suspicious
 * stretch. For every line it reports non-finite K, then sign changes, then magnitudes above a
 * limit. Record 0 of the table holds the y of each line and the readings start at record 1, with
 * the K of a line in field 2 + line.
 */
#include "survey_warnings.hpp"

#include <cmath>
#include <cstdint>
#include <functional>

#include "table_output.hpp"

namespace rhofac::tools {
namespace {

std::string line_name(const Table& table, std::int64_t line) {
  return "line " + std::to_string(line) + " (y = " + shortest_text(table.at(0, 2 + line)) + ")";
}

std::string stations(std::int64_t first, std::int64_t last) {
  if (first == last) return "station " + std::to_string(first);
  return "stations " + std::to_string(first) + " to " + std::to_string(last);
}

}  // namespace

double default_max_k(const Layout& layout) {
  const double ck = 2.0 * 3.1415926 / layout.mn;
  const double half = layout.ab / 2.0, h = layout.mn / 2.0;
  const double midpoint = ck * (half * half - h * h) / 2.0;
  return std::isfinite(midpoint) ? 10.0 * std::fabs(midpoint) : 0.0;
}

std::vector<std::string> survey_warnings(const Layout& layout, const Table& table, double max_k) {
  std::vector<std::string> warnings;
  const std::int64_t lines = table.shape.fields - 2;
  auto station_of = [&](std::int64_t record) {
    return std::int64_t{layout.first} + (record - 1) * table.shape.step;
  };
  // Reports each run of consecutive records for which flagged() holds.
  auto report_runs = [&](std::int64_t line, const std::function<bool(float)>& flagged,
                         const std::string& what) {
    std::int64_t run_start = 0;
    // One step past the last record closes a run that reaches the end of the line; the bound is
    // tested first so the table is not read there.
    for (std::int64_t r = 1; r <= table.shape.records; ++r) {
      const bool on = r < table.shape.records && flagged(table.at(r, 2 + line));
      if (on && run_start == 0) run_start = r;
      if (!on && run_start != 0) {
        warnings.push_back(line_name(table, line) + ": " + what + " at " +
                           stations(station_of(run_start), station_of(r - 1)));
        run_start = 0;
      }
    }
  };

  for (std::int64_t line = 0; line < lines; ++line) {
    report_runs(
        line, [](float k) { return !std::isfinite(k); }, "K is infinite or NaN");

    std::int64_t last_record = 0;
    for (std::int64_t r = 1; r < table.shape.records; ++r) {
      const float k = table.at(r, 2 + line);
      // Infinite, NaN and zero values are stepped over, so K of 50, infinity and -40 at stations
      // 7, 8 and 9 is reported as a change between 7 and 9.
      if (!std::isfinite(k) || k == 0.0f) continue;
      if (last_record != 0 && (k < 0.0f) != (table.at(last_record, 2 + line) < 0.0f)) {
        warnings.push_back(line_name(table, line) + ": K changes sign between station " +
                           std::to_string(station_of(last_record)) + " and station " +
                           std::to_string(station_of(r)));
      }
      last_record = r;
    }

    if (max_k > 0.0) {
      report_runs(
          line, [max_k](float k) { return std::isfinite(k) && std::fabs(k) > max_k; },
          "|K| exceeds " + shortest_text(static_cast<float>(max_k)));
    }
  }
  return warnings;
}

}  // namespace rhofac::tools
