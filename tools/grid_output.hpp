// The table as one row per station and line (--format long, udf, xyz) and
// the survey plan, which adds the expected voltage and where it can be read.
// Rows come from the table's record blocks; a format that needs whole
// survey lines in turn (xyz) gets them from further passes over the table,
// a group of lines a pass, so memory stays bounded whatever the layout.
#ifndef RHOFAC_TOOLS_GRID_OUTPUT_HPP
#define RHOFAC_TOOLS_GRID_OUTPUT_HPP

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "placement.hpp"
#include "rows.hpp"
#include "table_output.hpp"

namespace rhofac::tools {

// What plan adds: a uniform half-space and the receiver's limit.
struct PlanSettings {
  double current = 0.0;             // A
  double rho = 0.0;                 // ohm-m
  double min_voltage = 1e-4;        // V
  double useful_length = 1.0 / 3.0;  // fraction of AB, centred between A and B
  std::optional<double> useful_width;  // |y| limit; none: every line

  // The expected voltage where K is k (finite and nonzero).
  double dv(float k) const { return rho * current / static_cast<double>(k); }
};

// The planning figures, gathered while the rows are written.
class PlanFigures {
 public:
  PlanFigures(const Layout& layout, const PlanSettings& settings);
  // The plan's columns after k.
  static std::vector<Column> columns();
  // Fills cells (three of them) for a row of K k at x, y.
  void cells(std::int64_t station, std::int64_t line, double x, double y, float k,
             std::vector<Cell>& cells);
  // The summary lines for standard error.
  std::vector<std::string> summary(const Grid& grid) const;
  const UsefulArea& useful() const { return area_; }

 private:
  PlanSettings settings_;
  UsefulArea area_;
  char text_[48];
  std::int64_t rows_ = 0, useful_ = 0, below_ = 0, below_useful_ = 0;
  std::optional<double> k_min_, k_max_;
  std::optional<double> dv_min_;  // smallest |dV| inside the useful area
  std::int64_t dv_station_ = 0, dv_line_ = 0;
};

// Floats a line-major writer holds for the lines of a pass that wait for
// its first line: 16 MB.
inline constexpr std::int64_t default_held_values = std::int64_t{1} << 22;

// Adapts the table's record blocks to rows. plan, when given, adds its
// columns and is told every row.
std::unique_ptr<TableWriter> make_grid_writer(std::unique_ptr<RowWriter> rows,
                                              const TableShape& shape, const Grid& grid,
                                              std::string description, PlanFigures* plan,
                                              std::int64_t held_values = default_held_values);

}  // namespace rhofac::tools

#endif  // RHOFAC_TOOLS_GRID_OUTPUT_HPP
