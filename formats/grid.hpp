// The table as one row per station and line (--format long, udf, xyz) and
// the survey plan, which adds the expected voltage and where it can be read.
// Rows come from the table's record blocks; a format that needs whole
// survey lines in turn (xyz) gets them from further passes over the table,
// a group of lines a pass, so memory stays bounded whatever the layout.
#ifndef RHOFAC_FORMATS_GRID_HPP
#define RHOFAC_FORMATS_GRID_HPP

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/rows.hpp"
#include "formats/table.hpp"
#include "survey/placement.hpp"
#include "survey/plan.hpp"

namespace rhofac::tools {

// The plan's columns after k: dv, useful, readable; with ip, the IP
// voltage and whether it is read (dv_ip, ip_readable).
std::vector<Column> plan_columns(bool ip = false);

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

#endif  // RHOFAC_FORMATS_GRID_HPP
