/*
 * Turns blocks of table records into one row per station and line and passes each row to a
 * RowWriter, with the plan's cells when there is a plan. Both ways through the table meet in
 * emit(). A format that isn't line-major gets its rows as the blocks arrive. A line-major one gets
 * a group of lines per pass: the first line goes out at once, the others wait in held_ until
 * needs_replay() writes them and moves on to the next group, so that call has to follow each
 * complete pass once.
 */
#include "formats/grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "numbers/numbers.hpp"
#include "survey/record.hpp"

namespace rhofac::tools {

// The order is the one in which emit() fills cells_ by index: 0 to 2 for these three, 3 and 4 for
// the IP pair.
std::vector<Column> plan_columns(bool ip) {
  std::vector<Column> columns = {
      {"dv", "u", "DV"}, {"useful", "useful", "USEFUL"}, {"readable", "readable", "READABLE"}};
  if (ip) {
    // Not in udf: its loaders take ip for a chargeability.
    columns.push_back({"dv_ip", "", "DV_IP", false});
    columns.push_back({"ip_readable", "", "IP_READABLE", false});
  }
  return columns;
}

namespace {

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
      // With 4194304 held values and 1000000 stations a group is 4 lines, cut to the grid's line
      // count if that is smaller. Only 3 of them need room in held_, since the first is written
      // directly. The inner max avoids a division by zero for a table without stations, and a
      // group is at least one line even when a line exceeds held_values.
      group_ = std::clamp<std::int64_t>(held_values / std::max<std::int64_t>(stations_, 1), 1,
                                        grid.line_count());
      held_.resize(static_cast<std::size_t>((group_ - 1) * stations_));
    }
  }

  void begin(const float*) override { rows_->begin(description_, stations_ * grid_.line_count()); }

  void records(std::int64_t first_record, const float* values, std::int64_t count) override {
    take(first_record, values, count);
  }
  // The same records come round again, but group_first_ has moved on, so take() picks other lines
  // from them.
  void replay(std::int64_t first_record, const float* values, std::int64_t count) override {
    take(first_record, values, count);
  }

  // After each pass of a line-major format: the held lines of the group
  // are written, and another pass is wanted while lines remain.
  bool needs_replay() override {
    // Every line was already written during the first pass.
    if (!rows_->line_major()) return false;
    for (std::int64_t g = 1; g < group_ && line_at(g) <= grid_.last_line(); ++g) {
      const float* held = held_.data() + (g - 1) * stations_;
      for (std::int64_t r = 1; r <= stations_; ++r) emit(r, line_at(g), held[r - 1]);
    }
    // On lines -3 to 3 in groups of 3, the passes start at -3, 0 and 3. The last group holds one
    // line only, which is why the loops also test last_line(), and the next start, 6, ends the
    // replays.
    group_first_ += group_;
    return group_first_ <= grid_.last_line();
  }

  void end() override {
    std::string error;
    if (!rows_->end(error)) error_ = error;
  }
  std::string error() const override { return error_; }
  std::vector<std::string> left_out() const override { return rows_->left_out(); }

 private:
  std::int64_t line_at(std::int64_t g) const { return group_first_ + g; }

  void take(std::int64_t first_record, const float* values, std::int64_t count) {
    const std::int64_t fields = shape_.fields;
    if (!rows_->line_major()) {
      for (std::int64_t r = 0; r < count; ++r) {
        const float* record = values + r * fields;
        for (std::int64_t line = grid_.first_line(); line <= grid_.last_line(); ++line) {
          emit(first_record + r, line, record_k(record, line));
        }
      }
      return;
    }
    for (std::int64_t r = 0; r < count; ++r) {
      const float* record = values + r * fields;
      // Rows of the group's first line go out while the pass runs, so all of them precede the held
      // lines.
      emit(first_record + r, group_first_, record_k(record, group_first_));
      for (std::int64_t g = 1; g < group_ && line_at(g) <= grid_.last_line(); ++g) {
        // Records count from 1 and held lines from g = 1: with 1000 stations, record 5 of line g =
        // 2 lands at 1000 + 5 - 1 = 1004.
        held_[static_cast<std::size_t>((g - 1) * stations_ + first_record + r - 1)] =
            record_k(record, line_at(g));
      }
    }
  }

  void emit(std::int64_t record, std::int64_t line, float k) {
    const std::int64_t station = grid_.station(record);
    const Position at = grid_.position(station, line);
    if (plan_ != nullptr) {
      const PlanPoint point = plan_->observe(station, line, at.x, at.y, k);
      cells_.resize(3);
      // The cell only views text_, which the next row overwrites, so the row must be handed on
      // before then. The IP voltage has a buffer of its own because both views are in use at once.
      cells_[0] =
          point.expected.has_dv
              ? Cell{Cell::Kind::number,
                     std::string_view(
                         text_, static_cast<std::size_t>(plain_text(point.expected.dv, text_))),
                     false}
              : Cell{};
      expected_dv_ = point.expected.dv;
      cells_[1] = Cell{Cell::Kind::flag, {}, point.useful};
      cells_[2] = Cell{Cell::Kind::flag, {}, point.expected.readable};
      if (plan_->settings().chargeability) {
        cells_.resize(5);
        cells_[3] = point.expected.has_dv
                        ? Cell{Cell::Kind::number,
                               std::string_view(ip_text_, static_cast<std::size_t>(plain_text(
                                                              point.expected.ip_dv, ip_text_))),
                               false}
                        : Cell{};
        cells_[4] = Cell{Cell::Kind::flag, {}, point.expected.ip_readable};
      }
    }
    double resistance = std::numeric_limits<double>::quiet_NaN();
    // expected_dv_ is set even when the point has no voltage, so the kind of the first cell
    // decides whether it counts. Otherwise the resistance stays NaN.
    if (plan_ != nullptr && !cells_.empty() && cells_[0].kind == Cell::Kind::number) {
      resistance = expected_dv_ / plan_->settings().current;
    }
    const double current =
        plan_ != nullptr ? plan_->settings().current : std::numeric_limits<double>::quiet_NaN();
    rows_->row(Row{record, station, line, at, k, cells_, resistance, false, current});
  }

  std::unique_ptr<RowWriter> rows_;
  // The shape, the grid and the plan are not owned and must outlive the writer.
  const TableShape& shape_;
  const Grid& grid_;
  std::string description_;
  PlanFigures* plan_;
  double expected_dv_ = 0.0;
  std::int64_t stations_;
  std::int64_t group_ = 1;
  // This initializer reads grid_, so grid_ has to stay declared before it.
  std::int64_t group_first_ = grid_.first_line();
  std::vector<float> held_;
  std::vector<Cell> cells_;
  char text_[plain_text_max];
  char ip_text_[plain_text_max];
  std::string error_;
};

}  // namespace

std::unique_ptr<TableWriter> make_grid_writer(std::unique_ptr<RowWriter> rows,
                                              const TableShape& shape, const Grid& grid,
                                              std::string description, PlanFigures* plan,
                                              std::int64_t held_values) {
  return std::make_unique<GridWriter>(std::move(rows), shape, grid, std::move(description), plan,
                                      held_values);
}

}  // namespace rhofac::tools
