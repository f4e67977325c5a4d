// The rows of readings at surveyed positions, in every format: which
// columns a row has, and each reading's cells with its numbers written
// here. The command hands each reading over, with the station and line it
// is snapped to, and a row writer or the udf writer takes the cells.
#ifndef RHOFAC_FORMATS_PLACED_ROWS_HPP
#define RHOFAC_FORMATS_PLACED_ROWS_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/rows.hpp"
#include "io/fields.hpp"
#include "numbers/numbers.hpp"
#include "survey/levelling.hpp"
#include "survey/position_rows.hpp"
#include "survey/readings.hpp"

namespace rhofac::tools {

// A row's cells, for the writers of every format: room for every column
// made once, cells set in place, numbers' texts kept here. (PlacedCsvLine
// takes the same calls.) begin() takes the most cells the row can have,
// so that every number written in place has its room, however wide the
// file.
class RowCells {
 public:
  void begin(std::size_t cells) {
    if (cells_.size() < cells) cells_.resize(cells);
    if (texts_.size() < cells * plain_text_max) texts_.resize(cells * plain_text_max);
    count_ = 0;
    used_ = 0;
  }
  void add_number(std::string_view text) { add(Cell{Cell::Kind::number, text, false}); }
  void add_empty() { add(Cell{}); }
  void add_text(std::string_view text) { add(Cell{Cell::Kind::text, text, false}); }
  void add_flag(bool flag) { add(Cell{Cell::Kind::flag, {}, flag}); }
  // Where a number's text goes (plain_text_max bytes), then its length once
  // written there: the number's cell.
  char* room() { return texts_.data() + used_; }
  void written(int length) {
    add_number({texts_.data() + used_, static_cast<std::size_t>(length)});
    used_ += static_cast<std::size_t>(length);
  }
  std::span<const Cell> row() const { return {cells_.data(), count_}; }

 private:
  void add(const Cell& cell) { cells_[count_++] = cell; }
  std::vector<Cell> cells_;
  std::size_t count_ = 0;
  std::vector<char> texts_;
  std::size_t used_ = 0;
};

// A row straight into CSV text, as the CSV rows writer puts it, after the
// rows before it: the rows a batch of readings puts together on its own
// thread.
class PlacedCsvLine {
 public:
  // most: the most bytes the row can take, with room past each cell for
  // a number written in place (plain_text_max) or copied in a block.
  PlacedCsvLine(std::vector<char>& rows, std::size_t& used, std::size_t most)
      : rows_(rows), used_(used) {
    if (rows.size() - used < most) rows.resize(std::max(2 * rows.size(), used + most));
    o_ = rows.data() + used;
  }
  // A number's text from texts that have room past their end for a copy
  // of a fixed size (see PositionRows::text_room).
  void add_number(std::string_view text) {
    if (text.size() <= 16) {
      std::memcpy(o_, text.data(), 16);
    } else {
      std::memcpy(o_, text.data(), text.size());
    }
    o_ += text.size();
    *o_++ = ',';
  }
  void add_empty() { *o_++ = ','; }
  void add_text(std::string_view text) {
    o_ = put_csv_text(text, o_);
    *o_++ = ',';
  }
  // Cells of CSV already (a run of them, put together once and kept).
  void add_raw(std::string_view csv) {
    std::memcpy(o_, csv.data(), csv.size());
    o_ += csv.size();
    *o_++ = ',';
  }
  // Cells as the CSV rows writer puts them, with room made for them.
  void add_cells(std::span<const Cell> cells);
  char* room() { return o_; }
  void written(int length) {
    o_ += length;
    *o_++ = ',';
  }
  // The last comma becomes the line's end.
  void end() {
    o_[-1] = '\r';
    *o_++ = '\n';
    used_ = static_cast<std::size_t>(o_ - rows_.data());
  }

 private:
  std::vector<char>& rows_;
  std::size_t& used_;
  char* o_ = nullptr;
};

// The station and line a reading is snapped to, and the table's K there
// (NaN where it has none).
struct PlacedSnap {
  std::int64_t station = 0;
  std::int64_t line = 0;
  float table_k = 0.0f;
};

// Readings of several setups, levelled: where each reading's setup and
// chargeability stand among the passed fields, and every setup's
// correction.
struct PlacedLevels {
  const Levels* levels = nullptr;
  const SetupIds* ids = nullptr;
  std::size_t setup = 0;
  std::ptrdiff_t chargeability = -1;  // -1: none
};

class PlacedRows {
 public:
  // snapped: rows carry the station, line and table K of a layout.
  PlacedRows(const ReadingColumns& columns, const PositionColumns& positions, bool snapped,
             char delimiter);

  // The columns, once the first reading shows whether the global
  // positions are real ones (an instrument writes zeros where it has none).
  void begin(const PositionReading& first);
  // Rows with each reading's levelled rho_a and the factor (and the
  // chargeability's, where there is one) after rho_a.
  void level(const PlacedLevels& levels) { levels_ = levels; }
  // Rows with each reading's decay after rho_a (and the levels): m_windows,
  // decay_b, decay_rms, decay_flag.
  void decay(bool on) { decay_ = on; }
  // And each decay's deviation from its master, before decay_flag.
  void master(bool on) { master_ = on; }
  // Where the readings have a chargeability: the figures derived from it,
  // after rho_a (and the decay): the normalised chargeability M / rho_a
  // (m_normalised, mS/m) and the metal factor 1000 M / rho_a; none of a
  // chargeability in ms.
  bool derived() const { return columns_.chargeability >= 0 && !columns_.chargeability_ms; }
  std::vector<std::string> names() const;
  // How many of names() are the rows' own, before the passed columns.
  std::size_t own() const;
  // The most cells a row has.
  std::size_t cells_most() const { return 32 + columns_.passed.size(); }
  // The most bytes a row of PlacedCsvLine takes with these passed fields.
  std::size_t csv_most(std::span<const std::string_view> passed) const;

  // A reading's row: its positions and reading as read, the middle of MN,
  // its ground position, K, the snap (empty cells where snap is none),
  // rho_a, the file's K and rho_a, and the passed fields.
  template <typename Row>
  void put(const PositionReading& r, std::span<const std::string_view> passed,
           const std::optional<PlacedSnap>& snap, Row& row) const;

  // udf: the columns after k, with their tokens, and a datum's cells.
  std::vector<Column> udf_columns();
  void put_udf(const PositionReading& r, std::span<const std::string_view> passed,
               RowCells& row) const;

 private:
  template <typename Row>
  static void number(double value, Row& row) {
    if (is_finite(value)) {
      row.written(plain_text(value, row.room()));
    } else {
      row.add_empty();
    }
  }
  template <typename Row>
  static void reading(const PositionReading& r, double value, std::size_t slot, Row& row) {
    if (is_finite(value)) {
      row.add_number(r.texts[slot]);
    } else {
      row.add_empty();
    }
  }

  const ReadingColumns& columns_;
  const PositionColumns& positions_;
  bool snapped_;
  char delimiter_;
  bool has_ground_ = false;
  std::vector<int> passed_shifts_;  // udf: the deviation from percent to a fraction
  PlacedLevels levels_;
  bool decay_ = false, master_ = false;
  template <typename Row>
  void put_levels(const PositionReading& r, std::span<const std::string_view> passed,
                  Row& row) const;
};

template <typename Row>
void PlacedRows::put(const PositionReading& r, std::span<const std::string_view> passed,
                     const std::optional<PlacedSnap>& snap, Row& row) const {
  // The positions and the reading as read, their texts from the reading.
  for (std::size_t i = 0; i < 12; ++i) row.add_number(r.texts[i]);
  for (std::size_t axis = 0; axis < 2; ++axis) {
    row.written(static_cast<int>(middle_of(r, axis, row.room()).size()));
  }
  if (has_ground_) {
    const std::array<double, 2> ground = ground_middle(r);
    number(ground[0], row);
    number(ground[1], row);
  }
  number(r.k, row);
  if (snapped_) {
    if (snap) {
      row.written(plain_text(static_cast<double>(snap->station), row.room()));
      row.written(plain_text(static_cast<double>(snap->line), row.room()));
      if (is_finite(snap->table_k)) {
        row.written(plain_text(snap->table_k, row.room()));
      } else {
        row.add_empty();
      }
    } else {
      for (int i = 0; i < 3; ++i) row.add_empty();
    }
  }
  reading(r, r.first, 12, row);
  if (!columns_.by_resistance) reading(r, r.second, 13, row);
  number(r.rhoa, row);
  if (levels_.levels != nullptr) put_levels(r, passed, row);
  if (derived()) {
    const double normalised = r.m / r.rhoa;  // NaN where either is
    number(normalised, row);
    number(1000.0 * normalised, row);
  }
  if (decay_) {
    number(r.decay.m_windows, row);
    number(r.decay.b, row);
    number(r.decay.rms, row);
    if (master_) number(r.decay.deviation, row);
    const std::string_view flag = decay_flag_name(r.decay.flag);
    flag.empty() ? row.add_empty() : row.add_text(flag);
  }
  constexpr double none = std::numeric_limits<double>::quiet_NaN();
  if (positions_.file_k >= 0) number(r.file_k.value_or(none), row);
  if (positions_.file_rhoa >= 0) number(r.file_rhoa.value_or(none), row);
  for (const std::string_view text : passed) row.add_text(text);
}

template <typename Row>
void PlacedRows::put_levels(const PositionReading& r, std::span<const std::string_view> passed,
                            Row& row) const {
  const std::optional<std::size_t> setup = levels_.ids->find(passed[levels_.setup]);
  const SetupLevel* level = setup ? &levels_.levels->setups[*setup] : nullptr;
  constexpr double none = std::numeric_limits<double>::quiet_NaN();
  number(level != nullptr ? r.rhoa * level->factor : none, row);
  number(level != nullptr ? level->factor : none, row);
  if (levels_.chargeability < 0) return;
  const std::optional<double> m =
      field_real(passed[static_cast<std::size_t>(levels_.chargeability)], delimiter_);
  number(level != nullptr && m ? *m + level->offset : none, row);
  number(level != nullptr ? level->offset : none, row);
}

}  // namespace rhofac::tools

#endif  // RHOFAC_FORMATS_PLACED_ROWS_HPP
