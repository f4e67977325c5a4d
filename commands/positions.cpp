// rhofac apparent for readings at surveyed electrode positions: no station
// and line, but where A, B, M and N stood. K is worked out per reading from
// those positions, in double, and rho_a = K * V / I. One row a reading, in
// the file's order; nothing held but a batch of lines for each thread and
// the findings.
#include "commands/positions.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "commands/level_pass.hpp"
#include "figures/outputs.hpp"
#include "figures/report_decays.hpp"
#include "figures/svg_histogram.hpp"
#include "formats/placed_rows.hpp"
#include "formats/rows.hpp"
#include "io/fields.hpp"
#include "io/output_files.hpp"
#include "io/pipeline.hpp"
#include "io/text.hpp"
#include "io/write_behind.hpp"
#include "numbers/numbers.hpp"
#include "survey/k_lookup.hpp"
#include "survey/own_grid.hpp"
#include "survey/placement.hpp"
#include "survey/position_rows.hpp"
#include "survey/quality.hpp"
#include "survey/reading_loop.hpp"
#include "survey/units.hpp"

namespace rhofac::tools {
namespace {

// A run of the file's lines, from their bytes as read to their readings:
// taken from the file in order, worked out on whichever thread took them,
// then written in order.
struct PositionBatch {
  static constexpr std::size_t readings_max = 1024;
  // Bytes of lines a batch takes at the most, apart from its first line.
  static constexpr std::size_t bytes_max = std::size_t{128} << 10;
  // Taken: the lines, as read.
  TakenLines taken;
  // Worked out: the readings (made once and used again batch after batch;
  // the first count hold this batch's), their fields passed through, in
  // turn, and the bad rows.
  std::vector<std::string_view> fields;  // of the line at hand
  std::vector<PositionReading> readings = std::vector<PositionReading>(readings_max);
  std::size_t count = 0;
  std::vector<std::string_view> passed;
  std::string converted;  // a passed decimal, its comma made a point
  // The numbers' texts, and passed fields that are not the lines' own
  // bytes (converted to UTF-8, or unquoted), with 16 bytes to spare at the
  // end. Never moved while readings point into it.
  std::vector<char> text;
  std::size_t used = 0;
  BadRows bad;
  // The rows, where the work could put them together (CSV, once the
  // columns are known); else the commit writes them from their cells.
  RowCells cells;
  std::vector<char> rows;
  std::size_t rows_used = 0;
  bool has_rows = false;

  std::string_view keep(std::string_view field) {
    char* at = text.data() + used;
    std::memcpy(at, field.data(), field.size());
    used += field.size();
    return {at, field.size()};
  }
};

class PositionsRun {
 public:
  explicit PositionsRun(const PositionsInput& in)
      : in_(in),
        request_(in.request),
        findings_(in.request.max_k),
        placed_(in.columns, in.positions, in.request.snap, in.delimiter) {}
  int run();

 private:
  int check();
  int check_levels();
  int fit_levels_first();
  std::vector<std::string> level_said() const;
  void mark_setups();
  int open_outputs();
  int read_rows();
  bool take(PositionBatch& batch);
  void work(PositionBatch& batch);
  bool commit(PositionBatch& batch);
  // With --snap: the station and line nearest the reading, the reading
  // drawn there.
  std::optional<PlacedSnap> snap_of(const PositionReading& r,
                                    std::span<const std::string_view> passed);
  // What the map and profiles draw: rho_a, levelled or not, or K.
  std::vector<std::string> mapped() const;
  int choose_quantity();
  // The report's quality control: the findings' counts, rho_a and the
  // chargeability on histograms, gathered as the readings are committed.
  void quality_sections(Report& report) const;
  LogHistogram rhoa_bins_;
  LinearHistogram m_bins_;
  // The decays: each column's place among the passed fields (-1: none),
  // the master decay, and the first flagged readings' decays.
  std::vector<std::ptrdiff_t> passed_at_;
  ReportDecays decays_;
  void add_decay(const PositionReading& r, std::span<const std::string_view> passed);
  // --master-decay: each setup's master decay (the file's without
  // setups), the setups numbered as the first reading met them.
  SetupIds master_ids_;
  MasterDecays masters_;
  void judge_decay(PositionReading& r, std::span<const std::string_view> passed) const;
  // The pictures' unit where the readings give it: a chargeability in ms.
  std::string quantity_unit() const {
    return quantity_ == "chargeability" && in_.columns.chargeability_ms ? "ms" : "";
  }
  std::ptrdiff_t quantity_passed_ = -1;  // the passed field the pictures show
  double map_value(const PositionReading& r, std::span<const std::string_view> passed) const;
  // A column's value (passed_at: its place among the passed fields, or -1
  // for the run's own: rho_a, K, the levelled and derived figures).
  double value_of(const PositionReading& r, std::span<const std::string_view> passed,
                  std::ptrdiff_t passed_at, const std::string& column) const;
  // The vector files' fields: every column the map could show, each's
  // passed field, and a reading's values of them.
  std::vector<std::string> field_names_;
  std::vector<std::ptrdiff_t> field_passed_;
  std::vector<double> field_values_;
  std::ptrdiff_t passed_of(const std::string& column) const;
  void begin(const PositionReading& first);
  int finish();

  const PositionsInput& in_;
  const ApparentRequest& request_;
  std::optional<PositionRows> rows_in_;
  PositionFindings findings_;
  PlacedRows placed_;  // the rows' columns and cells
  OutputSet outputs_;
  OutputStream* out_ = nullptr;
  std::unique_ptr<FreeRowWriter> rows_;
  std::unique_ptr<PlacedUdfWriter> udf_;
  // The CSV rows the work put together, written behind the commits on
  // several threads.
  std::optional<WriteBehind> write_behind_;
  DataErrors data_errors_;  // of data without their own: the repeats', else as stated
  // The same four electrodes read again, for the report and the errors.
  std::optional<RepeatedReadings> repeats_;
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
  // --level: the setup and chargeability columns among the passed ones,
  // the setups and their levels.
  std::ptrdiff_t setup_at_ = -1, chargeability_at_ = -1;
  // The stacking deviations among the passed fields, of rho_a and of the
  // chargeability (-1: none), and the readings found above their limits.
  std::array<std::ptrdiff_t, 2> deviation_at_{-1, -1};
  DeviationFindings deviations_{request_.deviation_limits, in_.delimiter};
  LevelPassFound levelled_;
  const SetupIds& setup_ids_ = levelled_.ids;
  const Levels& levels_ = levelled_.levels;
  // xyz: the line the rows are of (see line_of).
  void line_of(const PositionReading& r, std::span<const std::string_view> passed);
  bool line_started_ = false;
  std::string line_id_;
  double line_across_ = 0.0;
  std::array<double, 4> frame_{};  // A's x and y, the unit vector A->B
  Layout own_layout_{};
  int draw_on_own_grid();
  // The report's map of the normalised chargeability M / rho_a, on the
  // readings' own grid, where the readings have a chargeability in mV/V.
  bool mn_wanted_ = false;
  std::optional<MapSampler> mn_map_;
  // The frame the readings are gridded in, from the first one.
  enum class GisFrame { ground, local };
  std::optional<GisFrame> gis_frame_;
  void grid_at(GisOutputs& gis, const PositionReading& r, std::span<const std::string_view> passed,
               double value);
  PlaceTally off_station_;
  // CSV rows are put together by the work of a batch, not its commit, once
  // the first commit has set the columns (see begin()): rows_csv_ says
  // whether they can be, columns_set_ when they are.
  bool rows_csv_ = false;
  std::atomic<bool> columns_set_ = false;
  std::size_t cells_most_ = 0;  // the most cells a row has
  std::string fault_;           // the one that ended the readings
  BadRows bad_;
  std::string error_;
};

int PositionsRun::run() {
  if (const int status = check(); status != 0) return status;
  if (request_.level) {
    if (const int status = fit_levels_first(); status != 0) return status;
  }
  if (request_.master_decay) {
    const MasterPassInput pass{request_.readings, in_.file,          in_.columns,
                               in_.delimiter,     in_.columns.setup, reading_threads(request_)};
    if (const std::string problem = master_pass(pass, master_ids_, masters_); !problem.empty()) {
      return fail(problem, exit_usage);
    }
  }
  if (const int status = open_outputs(); status != 0) return status;
  if (const int status = read_rows(); status != 0) return status;
  return finish();
}

// With --master-decay, a reading's decay against its setup's master.
void PositionsRun::judge_decay(PositionReading& r, std::span<const std::string_view> passed) const {
  std::size_t group = 0;
  if (setup_at_ >= 0) {
    const std::optional<std::size_t> found =
        master_ids_.find(passed[static_cast<std::size_t>(setup_at_)]);
    if (!found) return;
    group = *found;
  }
  const DecayWindows w = passed_windows(in_.columns, passed_at_, in_.delimiter,
                                        [&](std::size_t j) { return passed[j]; });
  judge_against_master(w.values(), masters_.medians(group), r.decay);
}

int PositionsRun::check() {
  if (request_.format == RowFormat::protocol) {
    return fail(in_.file +
                    ": readings at surveyed positions are written as csv, json, xyz or udf; "
                    "protocol takes readings by station and line",
                exit_usage);
  }
  passed_at_.assign(in_.names.size(), -1);
  for (std::size_t j = 0; j < in_.columns.passed.size(); ++j) {
    const auto column = static_cast<std::ptrdiff_t>(in_.columns.passed[j]);
    if (column == in_.columns.line_id) line_id_at_ = static_cast<std::ptrdiff_t>(j);
    if (column == in_.columns.setup) setup_at_ = static_cast<std::ptrdiff_t>(j);
    if (column == in_.columns.chargeability) chargeability_at_ = static_cast<std::ptrdiff_t>(j);
    if (column == in_.columns.deviation) deviation_at_[0] = static_cast<std::ptrdiff_t>(j);
    if (column == in_.columns.deviation_m) deviation_at_[1] = static_cast<std::ptrdiff_t>(j);
    passed_at_[in_.columns.passed[j]] = static_cast<std::ptrdiff_t>(j);
  }
  if (request_.figures.any() && !request_.snap) {
    // Without a layout the pictures take a grid of the readings' own.
    if (const int status = choose_quantity(); status != 0) return status;
    own_.emplace();
    // The report maps the normalised chargeability beside the quantity.
    if (!request_.figures.report.empty() && chargeability_at_ >= 0 &&
        !in_.columns.chargeability_ms && quantity_ != "m_normalised") {
      own_->keep_second();
      mn_wanted_ = true;
    }
  }
  if (const int status = check_levels(); status != 0) return status;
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
  placed_.decay(rows_in_->has_decay());
  if (request_.master_decay) {
    if (!rows_in_->has_decay()) {
      return fail(in_.file +
                      ": --master-decay: the readings have no IP windows (three or more, with "
                      "their widths) to judge decays by",
                  exit_usage);
    }
    if (request_.readings == "-") {
      return fail(
          "--master-decay reads the readings twice, first for the master decays: give them "
          "as a file, not standard input",
          exit_usage);
    }
    placed_.master(true);
  }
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
    if (request_.figures.any()) {
      if (const std::string problem = picture_problem(*grid_); !problem.empty()) {
        return fail(problem, exit_usage);
      }
    }
    lookup_.emplace(request_.layout, shape_, request_.exact_dipole);
    if (const int status = choose_quantity(); status != 0) return status;
  }
  return 0;
}

int PositionsRun::check_levels() {
  if (!request_.level) return 0;
  if (setup_at_ < 0) {
    return fail(in_.file +
                    ": --level: no 'setup' column says which setup each reading is of "
                    "(--column setup=NAME names another)",
                exit_usage);
  }
  if (request_.readings == "-") {
    return fail(
        "--level reads the readings twice, first to fit the levels: give them as a "
        "file, not standard input",
        exit_usage);
  }
  if (request_.format == RowFormat::udf) {
    return fail(
        "--level: udf takes the readings as measured; the levelled ones are written "
        "as csv, json or xyz",
        exit_usage);
  }
  return 0;
}

// The levels, from a reading of the whole file before the one that writes
// the rows; said as found.
int PositionsRun::fit_levels_first() {
  const LevelPassInput pass{
      request_.readings,
      in_.file,
      *rows_in_,
      in_.columns.setup >= 0 ? static_cast<std::size_t>(in_.columns.setup) : 0,
      in_.columns.chargeability,
      in_.delimiter,
      request_.reference_setup};
  if (const std::string problem = level_pass(pass, levelled_); !problem.empty()) {
    return fail(problem, exit_usage);
  }
  placed_.level({&levels_, &setup_ids_, static_cast<std::size_t>(setup_at_), chargeability_at_});
  return 0;
}

int PositionsRun::open_outputs() {
  outputs_.add_input("--readings", request_.readings);
  if (!request_.survey.empty()) outputs_.add_input("--survey", request_.survey);
  outputs_.force(request_.force);
  out_ = outputs_.open("-o", request_.output, error_, true);
  if (out_ == nullptr || !figure_outputs_.open(outputs_, request_.figures, error_)) {
    return open_failed(outputs_, error_);
  }
  if (GisOutputs* gis = figure_outputs_.gis()) gis->fields(field_names_);
  say_notices(outputs_);
  if (grid_) {
    // Each reading drawn in the cell of the station and line it is snapped
    // to, with the K of its own positions.
    map_as_ = figure_outputs_.start_readings(request_.layout, *grid_, quantity_,
                                             request_.figures.plot_x, quantity_unit());
    map_ = figure_outputs_.map();
    plot_ = figure_outputs_.plot();
  }
  if (figure_outputs_.wants_report() || request_.format == RowFormat::udf) repeats_.emplace();
  if (request_.format == RowFormat::udf) {
    // The reading, rho_a, the chargeability as ip and a stacking deviation
    // as err: numbers every datum needs; the rest where all are numbers.
    std::vector<Column> columns = placed_.udf_columns();
    udf_ = std::make_unique<PlacedUdfWriter>(*out_, std::move(columns));
    data_errors_ = stated_errors(request_);
    udf_->errors(&data_errors_);
    if (!udf_->begin(error_)) return fail("-o " + request_.output + ": " + error_, exit_output);
  }
  return 0;
}

// The lines are read from the file one batch at a time, in turn; each
// batch's readings are worked out and written by the thread that took it,
// so that the cores share the work and a batch's data stays with one.
int PositionsRun::read_rows() {
  // The most a row has: the positions, the middle, the ground position, K,
  // the station, line and table K, the reading, rho_a, the file's K and
  // rho_a, and the passed columns.
  cells_most_ = placed_.cells_most();
  rows_csv_ = request_.format == RowFormat::csv && !grid_ && !udf_;
  const std::size_t threads = reading_threads(request_);
  if (rows_csv_ && threads > 1) write_behind_.emplace(*out_, 2 * threads);
  auto take = [this](PositionBatch& batch) { return this->take(batch); };
  auto work = [this](PositionBatch& batch) { this->work(batch); };
  auto commit = [this](PositionBatch& batch) { return this->commit(batch); };
  run_ordered<PositionBatch>(threads, take, work, commit);
  write_behind_.reset();  // every row written: the output is the commits' own again
  if (!fault_.empty()) return fail(fault_, exit_usage);
  if (bad_.count > 0 && !request_.skip_bad_rows) {
    for (const std::string& message : bad_.said()) say(message);
    return fail(
        bad_rows_total(bad_, in_.file) + "; nothing written (--skip-bad-rows writes the good ones)",
        exit_usage);
  }
  return 0;
}

// Taking: the next lines' bytes, copied out of the reader's buffer.
bool PositionsRun::take(PositionBatch& batch) {
  return batch.taken.take(in_.reader, PositionBatch::readings_max, PositionBatch::bytes_max);
}

// Working out: each line's fields, checked and read into a reading; each
// bad one into the batch's bad rows.
void PositionsRun::work(PositionBatch& batch) {
  batch.count = 0;
  batch.passed.clear();
  batch.used = 0;
  batch.bad = BadRows{};
  batch.rows_used = 0;
  batch.has_rows = false;
  if (batch.taken.size() == 0) return;
  // Room for every row's numbers at their longest, and for every passed
  // field that is not the line's own bytes: at most three bytes a byte (a
  // field that is not UTF-8 is read as Windows-1252).
  const std::size_t room =
      batch.taken.size() * PositionRows::text_room + 3 * batch.taken.bytes.size() + 16;
  if (batch.text.size() < room) batch.text.resize(room);
  const std::vector<std::size_t>& passed = in_.columns.passed;
  TakenRows lines(batch.taken);
  std::string error;
  auto take = [&](const std::vector<std::string_view>& fields, std::int64_t number,
                  RowFault& fault) {
    return rows_in_->take(fields, number, batch.readings[batch.count], fault,
                          batch.text.data() + batch.used);
  };
  auto keep = [&] {
    PositionReading& r = batch.readings[batch.count++];
    for (const std::string_view text : r.texts) batch.used += text.size();
    const std::size_t first_passed = batch.passed.size();
    for (const std::size_t column : passed) {
      const std::string_view text = batch.fields[column];
      // A decimal comma (in a file of semicolons or tabs) is a number in
      // every format, written with a point.
      if (in_.delimiter != ',' && text.find(',') != std::string_view::npos &&
          comma_decimal(text, in_.delimiter, batch.converted)) {
        batch.passed.push_back(batch.keep(batch.converted));
        continue;
      }
      batch.passed.push_back(!is_utf8(text)            ? batch.keep(to_utf8(text))
                             : batch.taken.holds(text) ? text
                                                       : batch.keep(text));
    }
    if (request_.master_decay) {
      judge_decay(r, std::span<const std::string_view>(batch.passed).subspan(first_passed));
    }
  };
  take_readings(lines, batch.fields, error, batch.bad, take, keep, [] { return false; });
  // The rows of CSV too, where the columns are known (they are set by the
  // first commit; only the batches worked out beside it leave their rows
  // to their commit). Nothing here touches what other batches write.
  if (!rows_csv_ || !columns_set_.load(std::memory_order_acquire)) return;
  const std::size_t per = in_.columns.passed.size();
  for (std::size_t i = 0; i < batch.count; ++i) {
    const std::span<const std::string_view> fields(batch.passed.data() + i * per, per);
    PlacedCsvLine line(batch.rows, batch.rows_used, placed_.csv_most(fields));
    placed_.put(batch.readings[i], fields, std::nullopt, line);
    line.end();
  }
  batch.has_rows = true;
}

// Committing, in the file's order: the bad rows, then the rows and the
// findings.
bool PositionsRun::commit(PositionBatch& batch) {
  bad_.add_all(batch.bad);
  // Rows written here follow those written behind.
  if (write_behind_ && !batch.has_rows) write_behind_->drain();
  const std::size_t per = in_.columns.passed.size();
  for (std::size_t i = 0; i < batch.count; ++i) {
    const PositionReading& r = batch.readings[i];
    const std::span<const std::string_view> passed(batch.passed.data() + i * per, per);
    findings_.add(r);
    if (repeats_ && r.taken) {
      repeats_->add(quadrupole_key({{{r.at[0].x, r.at[0].y, r.at[0].z},
                                     {r.at[1].x, r.at[1].y, r.at[1].z},
                                     {r.at[2].x, r.at[2].y, r.at[2].z},
                                     {r.at[3].x, r.at[3].y, r.at[3].z}}}),
                    r.rhoa, r.m, r.source_line);
    }
    if (figure_outputs_.wants_report() && r.taken) {
      if (r.rhoa > 0.0 && std::isfinite(r.rhoa)) rhoa_bins_.add(r.rhoa);
      if (std::isfinite(r.m)) m_bins_.add(r.m);
      if (rows_in_->has_decay()) add_decay(r, passed);
    }
    if (deviation_at_[0] >= 0 || deviation_at_[1] >= 0) {
      auto cell = [&](std::ptrdiff_t j) {
        return j < 0 ? std::string_view() : passed[static_cast<std::size_t>(j)];
      };
      deviations_.add(cell(deviation_at_[0]), cell(deviation_at_[1]),
                      [&] { return "file line " + std::to_string(r.source_line); });
    }
    if (own_ && r.taken) {
      const double value = map_value(r, passed);
      own_->add(r, value, std::isnan(r.k),
                line_id_at_ >= 0 ? trimmed(passed[static_cast<std::size_t>(line_id_at_)])
                                 : std::string_view(),
                mn_wanted_ ? r.m / r.rhoa : 0.0);
      if (GisOutputs* gis = figure_outputs_.gis()) grid_at(*gis, r, passed, value);
    }
    if (udf_) {
      placed_.put_udf(r, passed, batch.cells);
      udf_->datum(r.at, r.k, batch.cells.row());
    } else if (!batch.has_rows) {
      if (!rows_) begin(r);
      if (request_.format == RowFormat::xyz) line_of(r, passed);
      batch.cells.begin(cells_most_);
      placed_.put(r, passed, grid_ ? snap_of(r, passed) : std::nullopt, batch.cells);
      rows_->row(batch.cells.row());
    }
  }
  if (batch.has_rows) {
    if (write_behind_) {
      write_behind_->write(batch.rows, batch.rows_used);
    } else {
      out_->put({batch.rows.data(), batch.rows_used});
    }
  }
  if (!batch.taken.error.empty()) fault_ = batch.taken.error;
  // The first failed write ends the reading too: the rest could go nowhere.
  return write_behind_ ? !write_behind_->failed() : out_->error() == 0;
}

// The survey line a reading is of, for the xyz headers: by the file's line
// id where it has one, else by where the middle of MN lies across A->B (of
// the first reading): a new line where that moves by more than half the
// dipole's length, named by that distance rounded to a whole unit.
void PositionsRun::line_of(const PositionReading& r, std::span<const std::string_view> passed) {
  if (line_id_at_ >= 0) {
    const std::string_view id = trimmed(passed[static_cast<std::size_t>(line_id_at_)]);
    if (!line_started_ || id != line_id_) {
      line_id_.assign(id);
      line_started_ = true;
      rows_->line(line_id_);
    }
    return;
  }
  const Point3 &a = r.at[0], &b = r.at[1], &m = r.at[2], &n = r.at[3];
  if (!line_started_) {
    const double ab = std::hypot(b.x - a.x, b.y - a.y);
    frame_ = {a.x, a.y, ab > 0.0 && is_finite(ab) ? (b.x - a.x) / ab : 1.0,
              ab > 0.0 && is_finite(ab) ? (b.y - a.y) / ab : 0.0};
  }
  const double x = (m.x + n.x) / 2 - frame_[0], y = (m.y + n.y) / 2 - frame_[1];
  const double across = y * frame_[2] - x * frame_[3];
  const double half = std::hypot(n.x - m.x, n.y - m.y) / 2;
  if (!line_started_ || !(std::fabs(across - line_across_) <= half)) {
    line_started_ = true;
    line_across_ = across;
    line_id_ = is_finite(across) && std::fabs(across) < 1e15 ? std::to_string(std::llround(across))
                                                             : std::string("*");
    rows_->line(line_id_);
  }
}

// The columns, once the first reading shows whether the global positions
// are real ones: an instrument writes zeros where it has none.
void PositionsRun::begin(const PositionReading& first) {
  placed_.begin(first);
  rows_ = make_free_row_writer(request_.format, *out_, placed_.names(), placed_.own());
  const char* how = request_.k_distances_3d ? "3-D" : "horizontal";
  rows_->begin("apparent resistivity from " + in_.file + " (K of the electrodes' positions, " +
               how + " distances)");
  columns_set_.store(true, std::memory_order_release);
}

// What the pictures can show: rho_a, K, the levelled rho_a, any passed
// column (its numbers), and the chargeability by its role's name too.
// A reading's windows, normalised by its m_windows, into the master decay;
// the first few flagged kept whole.
void PositionsRun::add_decay(const PositionReading& r, std::span<const std::string_view> passed) {
  // The windows and the delay are passed fields.
  const DecayWindows w = passed_windows(in_.columns, passed_at_, in_.delimiter,
                                        [&](std::size_t j) { return passed[j]; });
  decays_.add(w, r.decay, [&] { return "file line " + std::to_string(r.source_line); });
}

void PositionsRun::quality_sections(Report& report) const {
  const PositionFindings::Counts n = findings_.counts();
  ReportSection section;
  section.heading = "Quality control";
  ReportTable table;
  table.head = {"", "readings"};
  auto row = [&](const std::string& what, std::int64_t count) {
    table.rows.push_back({what, grouped(count)});
  };
  row("all", findings_.readings());
  row("not taken (an empty or NA cell)", n.not_taken);
  row("without a usable K (two electrodes at one place)", n.no_k);
  row("with a negative \u03c1a", n.negative_rhoa);
  if (chargeability_at_ >= 0) row("with a negative chargeability", n.negative_chargeability);
  if (rows_in_->has_decay()) row("with a decay flagged (decay_flag)", n.decay_flagged);
  row("with a stacking deviation above its limit", deviations_.count());
  row("bad rows skipped (--skip-bad-rows)", bad_.count);
  section.tables.push_back(std::move(table));
  section.svg = histogram_svg(rhoa_bins_.bars(30), true, "Apparent resistivity, positive values",
                              std::string("\u03c1a (") + resistivity_unit + ")");
  report.sections.push_back(std::move(section));
  if (repeats_) {
    report.sections.push_back(repeated_readings_section(
        *repeats_, "the same four electrodes", in_.columns.chargeability_ms ? "ms" : "mV/V"));
  }
  if (chargeability_at_ >= 0) {
    ReportSection charge;
    charge.heading = "Chargeability";
    charge.text = "Each reading's chargeability, from the file's column " +
                  in_.columns.passed_names[static_cast<std::size_t>(chargeability_at_)] + ".";
    charge.svg =
        histogram_svg(m_bins_.bars(30), false, "Chargeability",
                      in_.columns.chargeability_ms ? "chargeability (ms)" : "chargeability (mV/V)");
    report.sections.push_back(std::move(charge));
  }
  if (decays_.readings() > 0) {
    report.sections.push_back(decays_.section(findings_.counts().decay_flagged));
  }
}

std::vector<std::string> PositionsRun::mapped() const {
  std::vector<std::string> names = {"rhoa", "k"};
  if (request_.level) names.emplace_back("rhoa_levelled");
  const std::vector<std::string>& passed = in_.columns.passed_names;
  names.insert(names.end(), passed.begin(), passed.end());
  if (chargeability_at_ >= 0 &&
      std::find(passed.begin(), passed.end(), "chargeability") == passed.end()) {
    names.emplace_back("chargeability");
  }
  if (placed_.derived()) {
    names.emplace_back("m_normalised");
    names.emplace_back("metal_factor");
  }
  if (judges_decays(in_.columns)) {
    for (const char* name : {"m_windows", "decay_b", "decay_rms"}) names.emplace_back(name);
    if (request_.master_decay) names.emplace_back("decay_deviation");
  }
  return names;
}

int PositionsRun::choose_quantity() {
  if (const std::string problem =
          choose_map_quantity(request_.figures.map_quantity, mapped(), quantity_);
      !problem.empty()) {
    return fail(problem, exit_usage);
  }
  quantity_passed_ = passed_of(quantity_);
  field_names_ = mapped();
  field_passed_.clear();
  for (const std::string& name : field_names_) field_passed_.push_back(passed_of(name));
  return 0;
}

std::ptrdiff_t PositionsRun::passed_of(const std::string& column) const {
  const std::vector<std::string>& passed = in_.columns.passed_names;
  const auto named = std::find(passed.begin(), passed.end(), column);
  return named != passed.end()       ? named - passed.begin()
         : column == "chargeability" ? chargeability_at_
                                     : -1;
}

double PositionsRun::map_value(const PositionReading& r,
                               std::span<const std::string_view> passed) const {
  return value_of(r, passed, quantity_passed_, quantity_);
}

double PositionsRun::value_of(const PositionReading& r, std::span<const std::string_view> passed,
                              std::ptrdiff_t passed_at, const std::string& column) const {
  if (passed_at >= 0) {
    return field_real(passed[static_cast<std::size_t>(passed_at)], in_.delimiter)
        .value_or(std::numeric_limits<double>::quiet_NaN());
  }
  if (column == "k") return r.k;
  if (column == "m_normalised") return r.m / r.rhoa;
  if (column == "metal_factor") return 1000.0 * r.m / r.rhoa;
  if (column == "m_windows") return r.decay.m_windows;
  if (column == "decay_b") return r.decay.b;
  if (column == "decay_rms") return r.decay.rms;
  if (column == "decay_deviation") return r.decay.deviation;
  if (column != "rhoa_levelled") return r.rhoa;
  const std::optional<std::size_t> setup =
      setup_ids_.find(passed[static_cast<std::size_t>(setup_at_)]);
  return setup ? r.rhoa * levels_.setups[*setup].factor : std::numeric_limits<double>::quiet_NaN();
}

// The station and line nearest the reading and the table's K there; a
// reading further than MN/2 from them is said.
std::optional<PlacedSnap> PositionsRun::snap_of(const PositionReading& r,
                                                std::span<const std::string_view> passed) {
  const double x = (r.at[2].x + r.at[3].x) / 2, y = (r.at[2].y + r.at[3].y) / 2;
  const std::optional<Grid::Nearest> near = grid_->nearest(x, y);
  if (!near) return std::nullopt;
  const std::int64_t record = grid_->record_of(near->station);
  const float k = lookup_->k(record, near->line);
  if (r.taken) {
    const double value = map_value(r, passed);
    if (map_ != nullptr) map_->add(record, near->line, value, std::isnan(r.k), false);
    if (GisOutputs* gis = figure_outputs_.gis(); gis != nullptr && !std::isnan(r.k)) {
      gis->add(record, near->line, value);
    }
    if (plot_ != nullptr) plot_->add(record, near->line, value);
  }
  const double half = std::fabs(static_cast<double>(request_.layout.mn)) / 2;
  if (std::hypot(x - grid_->x(near->station), y - grid_->y(near->line)) > half) {
    off_station_.found(
        [&] {
          return "file line " + std::to_string(r.source_line) + " (station " +
                 std::to_string(near->station) + " line " + std::to_string(near->line) + ")";
        },
        false);
  }
  return PlacedSnap{near->station, near->line, k};
}

// A reading to grid at the middle of its MN: on the ground (eastings and
// northings) where the first reading has a ground position, else in the
// file's own x and y; a reading without the frame's position is left out.
void PositionsRun::grid_at(GisOutputs& gis, const PositionReading& r,
                           std::span<const std::string_view> passed, double value) {
  if (!gis_frame_) gis_frame_ = has_ground_position(r) ? GisFrame::ground : GisFrame::local;
  field_values_.clear();
  if (gis.wants_fields()) {
    for (std::size_t j = 0; j < field_names_.size(); ++j) {
      field_values_.push_back(value_of(r, passed, field_passed_[j], field_names_[j]));
      // A passed cell that is no number is kept as its text.
      if (field_passed_[j] < 0 || !std::isnan(field_values_.back())) continue;
      const std::string_view text = trimmed(passed[static_cast<std::size_t>(field_passed_[j])]);
      if (!text.empty() && !is_missing(text)) gis.field_text(j, text);
    }
  }
  if (*gis_frame_ == GisFrame::ground) {
    if (!has_ground_position(r)) return;
    const std::array<double, 2> g = ground_middle(r);
    gis.add_at(g[0], g[1], value, r.source_line, field_values_);
    const std::array<double, 4>& mn = *r.global_mn;  // x and y of M, then of N
    gis.electrodes_at({mn[0], mn[1]}, {mn[2], mn[3]});
  } else {
    gis.add_at((r.at[2].x + r.at[3].x) / 2, (r.at[2].y + r.at[3].y) / 2, value, r.source_line,
               field_values_);
    gis.electrodes_at({r.at[2].x, r.at[2].y}, {r.at[3].x, r.at[3].y});
  }
}

// The pictures on the readings' own grid, once every reading is in: each
// reading in the cell of its MN midpoint.
int PositionsRun::draw_on_own_grid() {
  Placement placement = request_.placement;
  // Lengths in metres where the file's own positions say so ("xM (m)").
  if (placement.length_unit.empty()) {
    std::string name(trimmed(in_.names[static_cast<std::size_t>(in_.positions.local[2][0])]));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "(m)") == 0) {
      placement.length_unit = "m";
    }
  }
  if (const std::string problem = own_->lay_out(own_layout_, placement); !problem.empty()) {
    const std::string where =
        own_->problem_line() > 0 ? where_in(in_.file, own_->problem_line()) : in_.file + ": ";
    return fail(where + problem + " (--map, --plot, --report)", exit_usage);
  }
  if (const int status = check_layout(own_layout_, request_.max_values, shape_); status != 0) {
    return status;
  }
  grid_.emplace(own_layout_, shape_, placement);
  if (const std::string problem =
          picture_problem(*grid_, in_.file + ": the readings' eastings and northings");
      !problem.empty()) {
    return fail(problem + " (--map, --plot, --report)", exit_usage);
  }
  map_as_ = figure_outputs_.start_readings(own_layout_, *grid_, quantity_, request_.figures.plot_x,
                                           quantity_unit());
  if (GisOutputs* gis = figure_outputs_.gis(); gis != nullptr && gis_frame_ == GisFrame::local) {
    // The file's x and y to the grid's, by its turn and shift.
    const std::array<double, 2> o = own_->local(0, 0), u = own_->local(1, 0), v = own_->local(0, 1);
    gis->frame({u[0] - o[0], v[0] - o[0], o[0], u[1] - o[1], v[1] - o[1], o[1]});
  }
  MapSampler* map = figure_outputs_.map();
  PlotSampler* plot = figure_outputs_.plot();
  // The file numbers no stations: the grid's own are not shown as its.
  if (map != nullptr) map->station_numbers(false);
  if (mn_wanted_) {
    MapQuantity mn = map_quantity("m_normalised", grid_->placement());
    mn.readings = true;
    mn_map_.emplace(own_layout_, *grid_, mn, useful_area(*grid_, 1.0 / 3.0, std::nullopt));
    mn_map_->station_numbers(false);
  }
  own_->each([&](const OwnGrid::Placed& p) {
    const std::int64_t record = grid_->record_of(p.station);
    if (record < 0) return;
    if (map != nullptr) map->add(record, p.line, p.value, p.no_k, false);
    if (plot != nullptr) plot->add(record, p.line, p.value);
    if (mn_map_) mn_map_->add(record, p.line, p.second, p.no_k, false);
  });
  return 0;
}

int PositionsRun::finish() {
  std::vector<std::string> warnings = findings_.warnings(bad_, in_.file);
  deviations_.warnings(warnings);
  if (udf_) {
    data_errors_ = repeat_errors(request_, repeats_ ? &*repeats_ : nullptr);
    if (!udf_->end(error_)) return fail("-o " + request_.output + ": " + error_, exit_output);
    for (std::string& line : udf_->left_out()) warnings.push_back(std::move(line));
  } else {
    if (!rows_) {
      // No reading at all: the columns still say what a row would hold.
      rows_ = make_free_row_writer(request_.format, *out_, {"x", "y", "k", "rhoa"}, 4);
      rows_->begin("apparent resistivity from " + in_.file);
    }
    rows_->end();
  }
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
      report.title =
          "Apparent resistivity from " + file_name_of(in_.file) + ", at surveyed positions";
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
      quality_sections(report);
      if (mn_map_) {
        ReportSection mn;
        mn.heading = "Normalised chargeability";
        mn.text =
            "The chargeability over the apparent resistivity, M / \u03c1a in mS/m (mV/V over "
            "\u03a9\u00b7m), which takes out of the chargeability what comes of the ground's "
            "resistivity alone.";
        mn.svg = mn_map_->svg("Normalised chargeability M/\u03c1a from " + file_name_of(in_.file));
        report.sections.push_back(std::move(mn));
      }
      if (request_.level) report.sections.push_back(levelling_section(levelled_));
      report.warnings = warnings;
    }
    mark_setups();
    std::string shown = map_as_.label + " from " + file_name_of(in_.file);
    shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
    if (const std::string problem = figure_outputs_.finish(
            shown, shown, report, own_ ? own_layout_ : request_.layout, *grid_);
        !problem.empty()) {
      return fail(problem, exit_usage);
    }
  }
  if (!outputs_.commit(error_)) return commit_failed(outputs_, error_);
  if (!request_.quiet) {
    for (const std::string& line : level_said()) say(line);
    for (const std::string& warning : warnings) say("warning: " + warning);
  }
  return 0;
}

// With --level, the map shows every setup's A and B, in the frame it is
// drawn in: the readings' own grid's, or the layout's (the file's).
void PositionsRun::mark_setups() {
  if (!request_.level) return;
  std::vector<SetupMark> marks;
  for (std::size_t s = 0; s < setup_ids_.size(); ++s) {
    const std::array<double, 4>& ab = levelled_.ab[s];
    std::array<double, 2> a{ab[0], ab[1]}, b{ab[2], ab[3]};
    if (own_) {
      a = own_->local(a[0], a[1]);
      b = own_->local(b[0], b[1]);
    }
    marks.push_back({setup_ids_.id(s), a[0], a[1], b[0], b[1]});
  }
  figure_outputs_.mark_setups(marks, {});
}

// What levelling found: each setup's correction, then each overlap's.
std::vector<std::string> PositionsRun::level_said() const {
  if (!request_.level) return {};
  std::vector<std::string> lines = level_lines(levels_, setup_ids_);
  for (std::string& line : overlap_lines(levels_, setup_ids_)) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

int run_positions(const PositionsInput& input) { return PositionsRun(input).run(); }

}  // namespace rhofac::tools
