// Rows of one station and line: the long table, the plan and the apparent
// resistivities, written as CSV, JSON, or the two exchange formats:
//   udf: electrodes (A, B, every M and N; shared where they coincide) with
//        their positions, then one datum per row with 1-based electrode
//        numbers, then 0 (no topography);
//   xyz: '/' comment lines with the layout and the column names, a
//        "Line N" header wherever the survey line changes, then X Y K and
//        the other columns, '*' where a value is missing.
// A row's columns: station, line, x, y, [easting, northing], k, then the
// command's own (Column), each naming itself per format.
#ifndef RHOFAC_TOOLS_ROWS_HPP
#define RHOFAC_TOOLS_ROWS_HPP

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output_files.hpp"
#include "placement.hpp"
#include "rhofac/rhofac.hpp"

namespace rhofac::tools {

enum class RowFormat { csv, json, udf, xyz };

// A column after k. An empty udf or xyz name leaves it out of that format.
struct Column {
  std::string name;
  std::string udf;
  std::string xyz;
};

// A value: a number already in its text form, a yes/no, text passed through
// from the input unchanged, or nothing.
struct Cell {
  enum class Kind { number, flag, text, empty };
  Kind kind = Kind::empty;
  std::string_view text;
  bool flag = false;
};

struct Row {
  std::int64_t record;   // station record, 1 ... records - 1
  std::int64_t station;  // its exact station number
  std::int64_t line;
  float k;
  std::span<const Cell> cells;  // one per Column
};

// The M and N electrodes of every station, numbered along a line in the
// order of position with coinciding ones shared; on line 0 those that fall
// on A or B are A and B. Holds two numbers per station of one line.
class Electrodes {
 public:
  Electrodes(const Layout& layout, const TableShape& shape, const Grid& grid);
  // Electrodes in all: A, B and every line's.
  std::int64_t count() const;
  // The 1-based numbers of the M and N of a station record on a line.
  std::pair<std::int64_t, std::int64_t> mn(std::int64_t record, std::int64_t line) const;
  // Calls put(x, y) for every electrode in number order.
  template <typename Put>
  void each(Put put) const;

  // Stations per line the index can hold.
  static constexpr std::int64_t max_stations = std::int64_t{1} << 22;

 private:
  bool on_line_zero(std::int64_t line) const { return line == 0 || zero_spacing_; }
  std::int64_t local(std::int32_t index, bool zero_line) const;
  std::int64_t base(std::int64_t line) const;
  template <typename Visit>
  void merge(Visit visit) const;
  const Grid& grid_;
  double ab_;
  double half_;  // MN / 2
  bool zero_spacing_;
  std::vector<std::int32_t> m_, n_;     // numbers along a line, from 0
  std::int32_t at_a_ = -1, at_b_ = -1;  // the number standing on A or B
  std::int64_t per_line_ = 0;
  std::int64_t per_zero_line_ = 0;
};

class RowWriter {
 public:
  virtual ~RowWriter() = default;
  // description: one line for the comments of formats that have them.
  // rows: the number of rows when known before the first, for udf.
  virtual void begin(const std::string& description, std::optional<std::int64_t> rows) = 0;
  virtual void row(const Row& row) = 0;
  // False, with a message, when the end could not be written (udf spools
  // its rows when their count is not known).
  virtual bool end(std::string& error) = 0;
  // Whether rows must arrive line by line (all of one survey line, then the
  // next) rather than station by station.
  virtual bool line_major() const { return false; }
};

// k_name is the name of the K column ("k", or "dk" for a difference).
// electrodes: needed for udf, else may be null.
std::unique_ptr<RowWriter> make_row_writer(RowFormat format, OutputStream& out,
                                           const Layout& layout, const Grid& grid,
                                           const Electrodes* electrodes, std::string k_name,
                                           std::vector<Column> columns);

}  // namespace rhofac::tools

#endif  // RHOFAC_TOOLS_ROWS_HPP
