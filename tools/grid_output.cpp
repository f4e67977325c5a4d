/*
 * Turns blocks of table records into one output row per station and line, and gathers planning
 * figures on the way. Blocks reach the writer through records and replay, and each row passes
 * through emit, which lets the optional PlanFigures fill the extra cells before the row goes out.
 * Formats that want stations in turn are served in a single pass. Line-major formats take several
 * passes, each writing one group of lines, with needs_replay closing a group and asking for the
 * next. The summary is complete only after the last row.
 */
#include "grid_output.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "numbers.hpp"

namespace rhofac::tools {

PlanFigures::PlanFigures(const Layout& layout, const PlanSettings& settings)
    : settings_(settings),
      area_(useful_area(layout, settings.useful_length, settings.useful_width)) {}

// The order must match the indices that cells fills: 0 for the voltage, 1 for useful, 2 for
// readable.
std::vector<Column> PlanFigures::columns() {
  return {{"dv", "u", "DV"}, {"useful", "useful", "USEFUL"}, {"readable", "readable", "READABLE"}};
}

// Counts the row as useful before looking at K, so the useful total includes stations without a
// usable K. Such a K gets an empty voltage cell, counts as below the limit and returns early,
// which avoids a division by zero and keeps it out of the extremes. With rho 100, current 2 and K
// 400000 the voltage is 0.0005 V, readable at a limit of 0.0001 V.
void PlanFigures::cells(std::int64_t station, std::int64_t line, double x, double y, float k,
                        std::vector<Cell>& cells) {
  ++rows_;
  const double kd = k;
  const bool useful = x >= area_.x_from && x <= area_.x_to &&
                      (!area_.half_width || std::fabs(y) <= *area_.half_width);
  useful_ += useful;
  cells.resize(3);
  cells[1] = Cell{Cell::Kind::flag, {}, useful};
  if (!is_finite(k) || is_zero(k)) {
    cells[0] = Cell{};
    cells[2] = Cell{Cell::Kind::flag, {}, false};
    ++below_;
    below_useful_ += useful;
    return;
  }
  if (!k_min_ || kd < *k_min_) k_min_ = kd;
  if (!k_max_ || kd > *k_max_) k_max_ = kd;
  const double dv = settings_.dv(k);
  const bool readable = std::fabs(dv) >= settings_.min_voltage;
  if (!readable) {
    ++below_;
    below_useful_ += useful;
  }
  // The strict comparison keeps the first station written when several share the smallest
  // magnitude.
  if (useful && (!dv_min_ || std::fabs(dv) < *dv_min_)) {
    dv_min_ = std::fabs(dv);
    dv_station_ = station;
    dv_line_ = line;
  }
  // The cell only views text_, which the next call overwrites, so the row has to be written out
  // before cells is called again.
  cells[0] = Cell{Cell::Kind::number,
                  std::string_view(text_, static_cast<std::size_t>(plain_text(dv, text_))), false};
  cells[2] = Cell{Cell::Kind::flag, {}, readable};
}

std::vector<std::string> PlanFigures::summary(const Grid& grid) const {
  auto t = [](double v) { return plain_string(v); };
  std::vector<std::string> lines;
  const std::string area = area_.description();
  lines.push_back(std::to_string(grid.stations()) +
                  " stations on " + std::to_string(grid.line_count()) + " lines, " +
                  std::to_string(rows_) + " readings to take; " + std::to_string(useful_) +
                  " inside the useful area (" + area + ")");
  // The range is signed: with negative K present, the lower end is the most negative value, not
  // the smallest magnitude.
  if (k_min_) {
    lines.push_back("K from " + t(*k_min_) + " to " + t(*k_max_) + " (finite, nonzero values)");
  } else {
    lines.push_back("no finite nonzero K anywhere");
  }
  if (dv_min_) {
    lines.push_back("smallest expected |dV| inside the useful area: " + t(*dv_min_) +
                    " V at station " + std::to_string(dv_station_) + ", line " +
                    std::to_string(dv_line_) + " (rho " + t(settings_.rho) + " ohm-m, current " +
                    t(settings_.current) + " A)");
  } else {
    lines.push_back("no station with a finite K inside the useful area");
  }
  lines.push_back(std::to_string(below_) + " readings below --min-voltage " +
                  t(settings_.min_voltage) + " V (or with no finite nonzero K), " +
                  std::to_string(below_useful_) + " of them inside the useful area");
  return lines;
}

namespace {

// Keeps references to the shape and the grid and a bare pointer to the plan, so all three must
// outlive the writer.
class GridWriter final : public TableWriter {
 public:
  GridWriter(std::unique_ptr<RowWriter> rows, const TableShape& shape, const Grid& grid,
             std::string description, PlanFigures* plan, std::int64_t held_values)
      : rows_(std::move(rows)),
        shape_(shape),
        grid_(grid),
        description_(std::move(description)),
        plan_(plan),
        stations_(std::max<std::int64_t>(shape.records - 1, 0)) {
    if (rows_->line_major()) {
      // The first line of a group is written straight from the blocks, so only group_ - 1 lines
      // need storage. With 4194304 held values and 1000000 stations the group is 4 lines and held_
      // has room for 3. However small the limit, one line per pass still works and holds nothing.
      group_ = std::clamp<std::int64_t>(held_values / std::max<std::int64_t>(stations_, 1), 1,
                                        grid.line_count());
      held_.resize(static_cast<std::size_t>((group_ - 1) * stations_));
    }
  }

  void begin(const float*) override {
    rows_->begin(description_, stations_ * grid_.line_count());
  }

  void records(std::int64_t first_record, const float* values, std::int64_t count) override {
    take(first_record, values, count);
  }
  void replay(std::int64_t first_record, const float* values, std::int64_t count) override {
    take(first_record, values, count);
  }

  // After each pass of a line-major format: the held lines of the group
  // are written, and another pass is wanted while lines remain.
  bool needs_replay() override {
    if (!rows_->line_major()) return false;
    for (std::int64_t g = 1; g < group_ && line_at(g) <= grid_.last_line(); ++g) {
      const float* held = held_.data() + (g - 1) * stations_;
      for (std::int64_t r = 1; r <= stations_; ++r) emit(r, line_at(g), held[r - 1]);
    }
    group_first_ += group_;
    return group_first_ <= grid_.last_line();
  }

  void end() override {
    std::string error;
    if (!rows_->end(error)) error_ = error;
  }
  std::string error() const override { return error_; }

 private:
  std::int64_t line_at(std::int64_t g) const { return group_first_ + g; }

  void take(std::int64_t first_record, const float* values, std::int64_t count) {
    const std::int64_t fields = shape_.fields;
    if (!rows_->line_major()) {
      for (std::int64_t r = 0; r < count; ++r) {
        const float* record = values + r * fields;
        for (std::int64_t line = grid_.first_line(); line <= grid_.last_line(); ++line) {
          emit(first_record + r, line, record[2 + std::abs(line)]);
        }
      }
      return;
    }
    for (std::int64_t r = 0; r < count; ++r) {
      const float* record = values + r * fields;
      emit(first_record + r, group_first_, record[2 + std::abs(group_first_)]);
      for (std::int64_t g = 1; g < group_ && line_at(g) <= grid_.last_line(); ++g) {
        // Slot of a record within its line, counted from 0, as needs_replay reads it back. With
        // 100 stations, record 7 of the line at g = 2 goes to 106.
        held_[static_cast<std::size_t>((g - 1) * stations_ + first_record + r - 1)] =
            record[2 + std::abs(line_at(g))];
      }
    }
  }

  void emit(std::int64_t record, std::int64_t line, float k) {
    const std::int64_t station = grid_.station(record);
    // The plan has to fill cells_ before the row is handed on. Without a plan cells_ stays empty
    // and the row carries K alone.
    if (plan_ != nullptr) {
      plan_->cells(station, line, grid_.x(station), grid_.y(line), k, cells_);
    }
    rows_->row(Row{record, station, line, k, cells_});
  }

  std::unique_ptr<RowWriter> rows_;
  const TableShape& shape_;
  const Grid& grid_;
  std::string description_;
  PlanFigures* plan_;
  std::int64_t stations_;
  std::int64_t group_ = 1;
  std::int64_t group_first_ = grid_.first_line();
  std::vector<float> held_;
  std::vector<Cell> cells_;
  std::string error_;
};

}  // namespace

std::unique_ptr<TableWriter> make_grid_writer(std::unique_ptr<RowWriter> rows,
                                              const TableShape& shape, const Grid& grid,
                                              std::string description, PlanFigures* plan,
                                              std::int64_t held_values) {
  return std::make_unique<GridWriter>(std::move(rows), shape, grid, std::move(description),
                                      plan, held_values);
}

}  // namespace rhofac::tools
