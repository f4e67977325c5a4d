// rhofac apparent for readings at surveyed electrode positions: no station
// and line, but where A, B, M and N stood. K is worked out per reading from
// those positions, in double, and rho_a = K * V / I. One row a reading, in
// the file's order; nothing held but the row at hand and the findings.
#include "cli/positions.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "figures/outputs.hpp"
#include "formats/rows.hpp"
#include "io/fields.hpp"
#include "io/numbers.hpp"
#include "io/output_files.hpp"
#include "io/pipeline.hpp"
#include "io/text.hpp"
#include "survey/k_lookup.hpp"
#include "survey/own_grid.hpp"
#include "survey/placement.hpp"
#include "survey/position_rows.hpp"

namespace rhofac::tools {
namespace {

constexpr const char* electrode_names = "ABMN";

// Readings handed from the reading stage to the writing one at a time,
// their texts (numbers as read, fields passed through, as UTF-8) kept in
// the batch. The text buffer is never moved while readings point into it.
struct PositionBatch {
  static constexpr std::size_t readings_max = 1024;
  // Made once and used again batch after batch; the first count hold this
  // batch's readings.
  std::vector<PositionReading> readings = std::vector<PositionReading>(readings_max);
  std::size_t count = 0;
  std::vector<std::string_view> passed;  // a reading's fields passed through, in turn
  // Room for a full batch's numbers at their longest.
  std::vector<char> text = std::vector<char>(readings_max * PositionRows::text_room);
  std::size_t used = 0;
  std::string error;  // the fault that ended the readings, else empty

  void clear() {
    count = 0;
    passed.clear();
    used = 0;
    error.clear();
  }
  // Room for n more bytes: false when the batch is full (a batch still
  // empty grows to hold what one row needs).
  bool room(std::size_t n) {
    if (text.size() - used >= n) return true;
    if (count > 0) return false;
    text.resize(2 * n);
    return true;
  }
  std::string_view keep(std::string_view bytes) {
    char* at = text.data() + used;
    std::memcpy(at, bytes.data(), bytes.size());
    used += bytes.size();
    return {at, bytes.size()};
  }
};

class PositionsRun {
 public:
  explicit PositionsRun(const PositionsInput& in)
      : in_(in), request_(in.request), findings_(in.request.max_k) {}
  int run();

 private:
  int check();
  int open_outputs();
  int read_rows();
  bool fill(PositionBatch& batch);
  bool drain(PositionBatch& batch);
  void write(const PositionReading& r, std::span<const std::string_view> passed);
  void write_udf(const PositionReading& r, std::span<const std::string_view> passed);
  void snapped(const PositionReading& r);
  void begin(const PositionReading& first);
  // The text of a number, kept for the row at hand.
  std::string_view number_text(double value);
  int finish();

  const PositionsInput& in_;
  const ApparentRequest& request_;
  std::optional<PositionRows> rows_in_;
  PositionFindings findings_;
  bool has_ground_ = false;  // eastings and northings: decided at the first row
  OutputSet outputs_;
  OutputStream* out_ = nullptr;
  std::unique_ptr<FreeRowWriter> rows_;
  std::unique_ptr<PlacedUdfWriter> udf_;
  std::vector<int> passed_shifts_;  // udf: the deviation from percent to a fraction
  // --snap: the layout's grid and its K, and the readings far from theirs;
  // the map, profiles and report drawn on that grid.
  FigureOutputs figure_outputs_;
  MapQuantity map_as_;
  std::string quantity_;
  MapSampler* map_ = nullptr;
  PlotSampler* plot_ = nullptr;
  TableShape shape_;
  std::optional<Grid> grid_;
  std::optional<KLookup> lookup_;
  // Without --snap: the readings on a grid of their own, for the pictures.
  std::optional<OwnGrid> own_;
  std::ptrdiff_t line_id_at_ = -1;  // a line-id column among the passed ones
  Layout own_layout_{};
  int draw_on_own_grid();
  PlaceTally off_station_;
  // The row at hand's cells: room for every column is made once, and
  // cells are set in place.
  std::vector<Cell> cells_;
  std::size_t cell_count_ = 0;
  void add_cell(const Cell& cell) { cells_[cell_count_++] = cell; }
  std::span<const Cell> row_cells() const { return {cells_.data(), cell_count_}; }
  std::array<char, 64 * plain_text_max> texts_{};
  std::vector<std::string_view> fields_;  // of the row at hand, in the reading stage
  std::string fault_;                     // the one that ended the readings
  bool pending_ = false;                  // fields_ holds a row not yet taken
  std::size_t texts_used_ = 0;
  BadRows bad_;
  std::string error_;
};

int PositionsRun::run() {
  if (const int status = check(); status != 0) return status;
  if (const int status = open_outputs(); status != 0) return status;
  if (const int status = read_rows(); status != 0) return status;
  return finish();
}

int PositionsRun::check() {
  if (request_.format == RowFormat::protocol) {
    return fail(in_.file +
                    ": readings at surveyed positions are written as csv, json, xyz or udf; "
                    "protocol takes readings by station and line",
                exit_usage);
  }
  if (request_.figures.any() && !request_.snap) {
    // Without a layout the pictures take a grid of the readings' own.
    if (const std::string problem =
            choose_map_quantity(request_.figures.map_quantity, {"rhoa", "k"}, quantity_);
        !problem.empty()) {
      return fail(problem, exit_usage);
    }
    own_.emplace();
    for (std::size_t j = 0; j < in_.columns.passed.size(); ++j) {
      std::string name(trimmed(in_.names[in_.columns.passed[j]]));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "line" || name == "ln" || name == "profile" || name == "line id" ||
          name == "line_id") {
        line_id_at_ = static_cast<std::ptrdiff_t>(j);
        break;
      }
    }
  }
  PositionRules rules{
      in_.columns,         in_.positions,
      in_.names.size(),    in_.voltage_shift,
      in_.current_shift,   in_.delimiter,
      request_.strict,     request_.a_position,
      request_.b_position, request_.k_distances_3d ? KDistances::three_d : KDistances::horizontal};
  if (const std::string problem = position_problem(rules, "--a-position", "--b-position");
      !problem.empty()) {
    return fail(in_.file + ": " + problem, exit_usage);
  }
  rows_in_.emplace(std::move(rules));
  if (request_.snap) {
    if (request_.format == RowFormat::udf) {
      return fail(
          "--snap: udf takes the electrodes where they stood; give --format csv or json "
          "for the stations beside them",
          exit_usage);
    }
    if (const int status = check_layout(request_.layout, request_.max_values, shape_);
        status != 0) {
      return status;
    }
    grid_.emplace(request_.layout, shape_, request_.placement);
    lookup_.emplace(request_.layout, shape_, request_.exact_dipole);
    if (const std::string problem =
            choose_map_quantity(request_.figures.map_quantity, {"rhoa", "k"}, quantity_);
        !problem.empty()) {
      return fail(problem, exit_usage);
    }
  }
  return 0;
}

int PositionsRun::open_outputs() {
  outputs_.add_input("--readings", request_.readings);
  outputs_.force(request_.force);
  out_ = outputs_.open("-o", request_.output, error_, true);
  if (out_ == nullptr || !figure_outputs_.open(outputs_, request_.figures, error_)) {
    return open_failed(outputs_, error_);
  }
  if (grid_) {
    // Each reading drawn in the cell of the station and line it is snapped
    // to, with the K of its own positions.
    map_as_ =
        figure_outputs_.start_readings(request_.layout, *grid_, quantity_, request_.figures.plot_x);
    map_ = figure_outputs_.map();
    plot_ = figure_outputs_.plot();
  }
  if (request_.format == RowFormat::udf) {
    // The reading, rho_a, the chargeability as ip and a stacking deviation
    // as err: numbers every datum needs; the rest where all are numbers.
    const ReadingColumns& c = in_.columns;
    std::vector<Column> columns;
    if (c.by_resistance) {
      columns.push_back({"resistance", "r", ""});
    } else {
      columns.push_back({"voltage", "u", ""});
      columns.push_back({"current", "i", ""});
    }
    columns.push_back({"rhoa", "rhoa", ""});
    for (std::size_t j = 0; j < c.passed.size(); ++j) {
      Column column = passed_column(c.passed_names[j]);
      const auto at = static_cast<std::ptrdiff_t>(c.passed[j]);
      if (at == c.chargeability || at == c.deviation) {
        column.udf = at == c.chargeability ? "ip" : "err";
        column.required = true;
      }
      passed_shifts_.push_back(at == c.deviation ? 2 : 0);
      columns.push_back(std::move(column));
    }
    make_tokens_unique(columns);
    udf_ = std::make_unique<PlacedUdfWriter>(*out_, std::move(columns));
    if (!udf_->begin(error_)) return fail("-o " + request_.output + ": " + error_, exit_output);
  }
  return 0;
}

std::string_view PositionsRun::number_text(double value) {
  char* at = texts_.data() + texts_used_;
  const auto length = static_cast<std::size_t>(plain_text(value, at));
  texts_used_ += length;
  return {at, length};
}

// The readings are read, checked and worked out on a thread of their own
// while the rows are written, as readings by station and line are.
int PositionsRun::read_rows() {
  // The most a row has: the positions, the middle, the ground position, K,
  // the station, line and table K, the reading, rho_a, the file's K and
  // rho_a, and the passed columns.
  cells_.assign(32 + in_.columns.passed.size(), Cell{});
  auto fill = [this](PositionBatch& batch) { return this->fill(batch); };
  auto drain = [this](PositionBatch& batch) { return this->drain(batch); };
  if (request_.threads == 1) {
    run_in_turns<PositionBatch>(fill, drain);
  } else {
    run_pipeline<PositionBatch>(fill, drain);
  }
  if (!fault_.empty()) return fail(fault_, exit_usage);
  if (bad_.count > 0 && !request_.skip_bad_rows) {
    for (const std::string& message : bad_.said()) say(message);
    return fail(grouped(bad_.count) + " bad row" + (bad_.count == 1 ? "" : "s") + " in " +
                    in_.file + "; nothing written (--skip-bad-rows writes the good ones)",
                exit_usage);
  }
  return 0;
}

// Reading: rows into the batch, each bad one into the bad rows.
bool PositionsRun::fill(PositionBatch& batch) {
  batch.clear();
  RowFault fault;
  const std::vector<std::size_t>& passed = in_.columns.passed;
  while (batch.count < PositionBatch::readings_max) {
    // A row that found the last batch full is the first of this one.
    const int got = pending_ ? 1 : in_.reader.row(fields_, batch.error);
    pending_ = false;
    if (got == CsvReader::bad_row) {
      bad_.add(std::move(batch.error));
      batch.error.clear();
      continue;
    }
    if (got <= 0) return false;
    // A field that is not UTF-8 is read as Windows-1252: three bytes a byte
    // at the most.
    std::size_t need = PositionRows::text_room;
    for (const std::size_t column : passed) {
      if (column < fields_.size()) need += 3 * fields_[column].size();
    }
    if (!batch.room(need)) {
      pending_ = true;  // its fields stay valid until the reader reads on
      return true;
    }
    PositionReading& r = batch.readings[batch.count];
    if (!rows_in_->take(fields_, in_.reader.line_number(), r, fault,
                        batch.text.data() + batch.used)) {
      bad_.add(in_.reader.where(fault.column) + fault.what);
      continue;
    }
    ++batch.count;
    for (const std::string_view text : r.texts) batch.used += text.size();
    for (const std::size_t column : passed) {
      const std::string_view text = fields_[column];
      batch.passed.push_back(is_utf8(text) ? batch.keep(text) : batch.keep(to_utf8(text)));
    }
  }
  return true;
}

// Writing: the rows and the findings, in the file's order.
bool PositionsRun::drain(PositionBatch& batch) {
  const std::size_t per = in_.columns.passed.size();
  for (std::size_t i = 0; i < batch.count; ++i) {
    const PositionReading& r = batch.readings[i];
    const std::span<const std::string_view> passed(batch.passed.data() + i * per, per);
    findings_.add(r);
    if (own_ && r.taken) {
      own_->add(r, quantity_ == "k" ? r.k : r.rhoa, std::isnan(r.k),
                line_id_at_ >= 0 ? trimmed(passed[static_cast<std::size_t>(line_id_at_)])
                                 : std::string_view());
    }
    if (udf_) {
      write_udf(r, passed);
    } else {
      write(r, passed);
    }
  }
  if (!batch.error.empty()) fault_ = batch.error;
  // The first failed write ends the reading too: the rest could go nowhere.
  return out_->error() == 0;
}

// The columns, once the first reading shows whether the global positions
// are real ones: an instrument writes zeros where it has none.
void PositionsRun::begin(const PositionReading& first) {
  has_ground_ = first.global_mn && std::any_of(first.global_mn->begin(), first.global_mn->end(),
                                               [](double v) { return v != 0.0; });
  const PositionColumns& p = in_.positions;
  std::vector<std::string> names;
  for (std::size_t e = 0; e < 4; ++e) {
    for (const char axis : {'x', 'y', 'z'}) {
      names.push_back(std::string{axis, static_cast<char>(std::tolower(electrode_names[e]))});
    }
  }
  for (const char* name : {"x", "y"}) names.emplace_back(name);
  if (has_ground_) {
    names.emplace_back("easting");
    names.emplace_back("northing");
  }
  names.emplace_back("k");
  if (grid_) {
    names.emplace_back("station");
    names.emplace_back("line");
    names.emplace_back("table_k");
  }
  if (in_.columns.by_resistance) {
    names.emplace_back("resistance");
  } else {
    names.emplace_back("voltage");
    names.emplace_back("current");
  }
  names.emplace_back("rhoa");
  if (p.file_k >= 0) names.emplace_back("file_k");
  if (p.file_rhoa >= 0) names.emplace_back("file_rhoa");
  const std::size_t own = names.size();
  for (const std::string& name : in_.columns.passed_names) names.push_back(name);
  rows_ = make_free_row_writer(request_.format, *out_, std::move(names), own);
  const char* how = request_.k_distances_3d ? "3-D" : "horizontal";
  rows_->begin("apparent resistivity from " + in_.file + " (K of the electrodes' positions, " +
               how + " distances)");
}

void PositionsRun::write(const PositionReading& r, std::span<const std::string_view> passed) {
  if (!rows_) begin(r);
  const PositionColumns& p = in_.positions;
  texts_used_ = 0;
  cell_count_ = 0;
  auto number = [&](double value) {
    add_cell(is_finite(value) ? Cell{Cell::Kind::number, number_text(value), false} : Cell{});
  };
  constexpr double none = std::numeric_limits<double>::quiet_NaN();
  // The positions and the reading as read, their texts from the reading.
  for (std::size_t i = 0; i < 12; ++i) add_cell(Cell{Cell::Kind::number, r.texts[i], false});
  for (std::size_t axis = 0; axis < 2; ++axis) {
    char* at = texts_.data() + texts_used_;
    const std::string_view text = middle_of(r, axis, at);
    texts_used_ += text.size();
    add_cell(Cell{Cell::Kind::number, text, false});
  }
  if (has_ground_) {
    number(r.global_mn ? ((*r.global_mn)[0] + (*r.global_mn)[2]) / 2 : none);
    number(r.global_mn ? ((*r.global_mn)[1] + (*r.global_mn)[3]) / 2 : none);
  }
  number(r.k);
  if (grid_) snapped(r);
  auto reading = [&](double value, std::size_t slot) {
    add_cell(is_finite(value) ? Cell{Cell::Kind::number, r.texts[slot], false} : Cell{});
  };
  reading(r.first, 12);
  if (!in_.columns.by_resistance) reading(r.second, 13);
  number(r.rhoa);
  if (p.file_k >= 0) number(r.file_k.value_or(none));
  if (p.file_rhoa >= 0) number(r.file_rhoa.value_or(none));
  for (const std::string_view text : passed) add_cell(Cell{Cell::Kind::text, text, false});
  rows_->row(row_cells());
}

// The station and line nearest the reading and the table's K there; a
// reading further than MN/2 from them is said.
void PositionsRun::snapped(const PositionReading& r) {
  const double x = (r.at[2].x + r.at[3].x) / 2, y = (r.at[2].y + r.at[3].y) / 2;
  const std::optional<Grid::Nearest> near = grid_->nearest(x, y);
  if (!near) {
    for (int i = 0; i < 3; ++i) add_cell(Cell{});
    return;
  }
  const std::int64_t record = grid_->record_of(near->station);
  const float k = lookup_->k(record, near->line);
  if (r.taken) {
    const double value = quantity_ == "k" ? r.k : r.rhoa;
    if (map_ != nullptr) map_->add(record, near->line, value, std::isnan(r.k), false);
    if (plot_ != nullptr) plot_->add(record, near->line, value);
  }
  add_cell(Cell{Cell::Kind::number, number_text(static_cast<double>(near->station)), false});
  add_cell(Cell{Cell::Kind::number, number_text(static_cast<double>(near->line)), false});
  char* at = texts_.data() + texts_used_;
  const auto length = static_cast<std::size_t>(plain_text(k, at));
  texts_used_ += length;
  add_cell(is_finite(k) ? Cell{Cell::Kind::number, {at, length}, false} : Cell{});
  const double half = std::fabs(static_cast<double>(request_.layout.mn)) / 2;
  if (std::hypot(x - grid_->x(near->station), y - grid_->y(near->line)) > half) {
    off_station_.found(
        [&] {
          return "file line " + std::to_string(r.source_line) + " (station " +
                 std::to_string(near->station) + " line " + std::to_string(near->line) + ")";
        },
        false);
  }
}

void PositionsRun::write_udf(const PositionReading& r, std::span<const std::string_view> passed) {
  texts_used_ = 0;
  cell_count_ = 0;
  auto reading = [&](double value, std::size_t slot) {
    add_cell(is_finite(value) ? Cell{Cell::Kind::number, r.texts[slot], false} : Cell{});
  };
  reading(r.first, 12);
  if (!in_.columns.by_resistance) reading(r.second, 13);
  add_cell(is_finite(r.rhoa) ? Cell{Cell::Kind::number, number_text(r.rhoa), false} : Cell{});
  for (std::size_t j = 0; j < in_.columns.passed.size(); ++j) {
    const std::string_view text = passed[j];
    if (is_missing(text)) {
      add_cell(Cell{});
    } else if (const std::optional<double> value =
                   field_real(text, in_.delimiter, passed_shifts_[j])) {
      add_cell(Cell{Cell::Kind::number, number_text(*value), false});
    } else {
      add_cell(Cell{Cell::Kind::text, text, false});
    }
  }
  udf_->datum(r.at, r.k, row_cells());
}

// The pictures on the readings' own grid, once every reading is in: each
// reading in the cell of its MN midpoint.
int PositionsRun::draw_on_own_grid() {
  Placement placement = request_.placement;
  if (const std::string problem = own_->lay_out(own_layout_, placement); !problem.empty()) {
    return fail(in_.file + ": --map, --plot, --report: " + problem, exit_usage);
  }
  if (const int status = check_layout(own_layout_, request_.max_values, shape_); status != 0) {
    return status;
  }
  grid_.emplace(own_layout_, shape_, placement);
  map_as_ = figure_outputs_.start_readings(own_layout_, *grid_, quantity_, request_.figures.plot_x);
  MapSampler* map = figure_outputs_.map();
  PlotSampler* plot = figure_outputs_.plot();
  own_->each([&](const OwnGrid::Placed& p) {
    const std::int64_t record = grid_->record_of(p.station);
    if (record < 0) return;
    if (map != nullptr) map->add(record, p.line, p.value, p.no_k, false);
    if (plot != nullptr) plot->add(record, p.line, p.value);
  });
  return 0;
}

int PositionsRun::finish() {
  if (udf_) {
    if (!udf_->end(error_)) return fail("-o " + request_.output + ": " + error_, exit_output);
    std::vector<std::string> warnings = findings_.warnings(bad_, in_.file);
    for (std::string& line : udf_->left_out()) warnings.push_back(std::move(line));
    if (!outputs_.commit(error_)) return commit_failed(outputs_, error_);
    if (!request_.quiet) {
      for (const std::string& warning : warnings) say("warning: " + warning);
    }
    return 0;
  }
  if (!rows_) {
    // No reading at all: the columns still say what a row would hold.
    rows_ = make_free_row_writer(request_.format, *out_, {"x", "y", "k", "rhoa"}, 4);
    rows_->begin("apparent resistivity from " + in_.file);
  }
  rows_->end();
  std::vector<std::string> warnings = findings_.warnings(bad_, in_.file);
  if (std::string line = reading_warning(ReadingFinding::off_station, off_station_, 0);
      !line.empty()) {
    warnings.push_back(std::move(line));
  }
  if (own_) {
    if (const int status = draw_on_own_grid(); status != 0) return status;
  }
  if (grid_) {
    Report report;
    if (figure_outputs_.wants_report()) {
      report.title = "Apparent resistivity from " + in_.file + ", at surveyed positions";
      report.command_line = request_.command_line;
      report.settings.push_back({"readings", in_.file});
      report.settings.push_back({"K", std::string("of the electrodes' positions, ") +
                                          (request_.k_distances_3d ? "3-D" : "horizontal") +
                                          " distances"});
      report.settings.push_back(
          {"drawn", own_ ? "each reading at the middle of MN, on a grid of the readings' own "
                           "median spacing along and across the lines (" +
                               rounded_text(own_->station_spacing()) + " and " +
                               rounded_text(own_->line_spacing()) + ")"
                         : std::string("each reading at the station and line nearest it")});
      report.summary.push_back(grouped(findings_.readings()) + " readings");
      report.warnings = warnings;
    }
    std::string shown = map_as_.label + " from " + in_.file;
    shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
    figure_outputs_.finish(shown, shown, report, own_ ? own_layout_ : request_.layout, *grid_);
  }
  if (!outputs_.commit(error_)) return commit_failed(outputs_, error_);
  if (!request_.quiet) {
    for (const std::string& warning : warnings) say("warning: " + warning);
  }
  return 0;
}

}  // namespace

int run_positions(const PositionsInput& input) { return PositionsRun(input).run(); }

}  // namespace rhofac::tools
