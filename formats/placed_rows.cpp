/*
 * Names the columns of a row of readings and writes the cells for udf, while the row template in
 * the header fills the same columns for the other formats. The flags set through begin(), level(),
 * decay() and master() decide which columns exist, so they must be settled before names() is asked
 * and stay unchanged while rows are written. For udf, udf_columns() comes before the first
 * put_udf(), which reads the shifts it gathers.
 */
#include "formats/placed_rows.hpp"

#include <cctype>
#include <limits>

#include "formats/row_parts.hpp"
#include "io/fields.hpp"

namespace rhofac::tools {

// Both column sets are kept by reference, so they must outlive this object.
PlacedRows::PlacedRows(const ReadingColumns& columns, const PositionColumns& positions,
                       bool snapped, char delimiter)
    : columns_(columns), positions_(positions), snapped_(snapped), delimiter_(delimiter) {}

void PlacedRows::begin(const PositionReading& first) { has_ground_ = has_ground_position(first); }

// The order here must match put() cell for cell, under the same conditions: a column added to one
// alone shifts every later value under a wrong heading.
std::vector<std::string> PlacedRows::names() const {
  static const char electrodes[] = "abmn";
  std::vector<std::string> names;
  for (std::size_t e = 0; e < 4; ++e) {
    // Gives xa, ya, za, xb and so on to zn, the order of the first twelve texts of a reading.
    for (const char axis : {'x', 'y', 'z'}) names.push_back(std::string{axis, electrodes[e]});
  }
  for (const char* name : {"x", "y"}) names.emplace_back(name);
  if (has_ground_) {
    names.emplace_back("easting");
    names.emplace_back("northing");
  }
  names.emplace_back("k");
  if (snapped_) {
    names.emplace_back("station");
    names.emplace_back("line");
    names.emplace_back("table_k");
  }
  if (columns_.by_resistance) {
    names.emplace_back("resistance");
  } else {
    names.emplace_back("voltage");
    names.emplace_back("current");
  }
  names.emplace_back("rhoa");
  if (levels_.levels != nullptr) {
    names.emplace_back("rhoa_levelled");
    names.emplace_back("level_factor");
    if (levels_.chargeability >= 0) {
      names.emplace_back("chargeability_levelled");
      names.emplace_back("level_offset");
    }
  }
  if (derived()) {
    names.emplace_back("m_normalised");
    names.emplace_back("metal_factor");
  }
  if (decay_) {
    for (const char* name : {"m_windows", "decay_b", "decay_rms"}) names.emplace_back(name);
    if (master_) names.emplace_back("decay_deviation");
    names.emplace_back("decay_flag");
  }
  if (positions_.file_k >= 0) names.emplace_back("file_k");
  if (positions_.file_rhoa >= 0) names.emplace_back("file_rhoa");
  for (const std::string& name : columns_.passed_names) names.push_back(name);
  return names;
}

std::size_t PlacedRows::own() const { return names().size() - columns_.passed_names.size(); }

std::size_t PlacedRows::csv_most(std::span<const std::string_view> passed) const {
  // Every cell a number at its longest or a field quoted, and a comma.
  std::size_t most = cells_most() * (plain_text_max + 3) + 2;
  // A quoted field doubles its quotes, so in the worst case each of its bytes takes two.
  for (const std::string_view text : passed) most += 2 * text.size();
  return most;
}

std::vector<Column> PlacedRows::udf_columns() {
  // The resistance first: both loaders take r before working one out.
  std::vector<Column> columns;
  columns.push_back({"resistance", "r", ""});
  if (!columns_.by_resistance) {
    columns.push_back({"voltage", "u", ""});
    columns.push_back({"current", "i", ""});
  }
  columns.push_back({"rhoa", "rhoa", ""});
  passed_shifts_.clear();
  add_passed_columns(columns_, columns, passed_shifts_);
  make_tokens_unique(columns);
  return columns;
}

void PlacedRows::put_udf(const PositionReading& r, std::span<const std::string_view> passed,
                         RowCells& row) const {
  row.begin(cells_most());
  if (columns_.by_resistance) {
    reading(r, r.first, 12, row);
  } else {
    // The ratio is voltage over current, 0.5 over 0.25 giving 2; a zero current gives no finite
    // number and leaves the cell empty.
    number(r.first / r.second, row);
    reading(r, r.first, 12, row);
    reading(r, r.second, 13, row);
  }
  number(r.rhoa, row);
  for (std::size_t j = 0; j < columns_.passed.size(); ++j) {
    const std::string_view text = passed[j];
    if (is_missing(text)) {
      row.add_empty();
    } else if (const std::optional<double> value =
                   field_real(text, delimiter_, passed_shifts_[j])) {
      row.written(plain_text(*value, row.room()));
    } else {
      row.add_text(text);
    }
  }
}

void PlacedCsvLine::add_cells(std::span<const Cell> cells) {
  // Kept as an offset, since resizing may move the buffer and leave o_ dangling; a pointer from an
  // earlier room() is void after that too.
  const auto at = static_cast<std::size_t>(o_ - rows_.data());
  const std::size_t most = row_parts::csv_cells_most(cells) + 2;
  if (rows_.size() - at < most) {
    rows_.resize(std::max(2 * rows_.size(), at + most));
    o_ = rows_.data() + at;
  }
  // No comma leads the run, and one follows it as after any cell, because end() overwrites the
  // last comma.
  o_ = row_parts::put_csv_cells(cells, o_, true);
  *o_++ = ',';
}

}  // namespace rhofac::tools
