// rhofac apparent: field readings in, apparent resistivity out, one row per
// reading: rho_a = K * V / I in double, from the float K of the table.
// The readings stream through: memory holds a piece of the table and one
// bit per station and line of the layout (for repeated and missing
// readings), never the readings themselves.
//
// The run is a sequence of steps: check the layout, read the header and
// choose the columns, open the outputs, stream the readings a batch at a
// time (taken from the file in turn; worked out side by side on several
// threads: check, K, rho_a and the rows of CSV; committed in the file's
// order: findings, figures, the rows), then the summary and the commit.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "commands/commands.hpp"
#include "commands/level_pass.hpp"
#include "commands/positions.hpp"
#include "figures/outputs.hpp"
#include "figures/report_decays.hpp"
#include "formats/rows.hpp"
#include "io/fields.hpp"
#include "io/output_files.hpp"
#include "io/pipeline.hpp"
#include "io/readings.hpp"
#include "io/text.hpp"
#include "io/write_behind.hpp"
#include "numbers/numbers.hpp"
#include "survey/decay.hpp"
#include "survey/k_lookup.hpp"
#include "survey/layout_checks.hpp"
#include "survey/position_rows.hpp"
#include "survey/quality.hpp"
#include "survey/reading_loop.hpp"
#include "survey/reading_rows.hpp"
#include "survey/readings.hpp"
#include "survey/units.hpp"
#include "survey/warnings.hpp"

namespace rhofac::tools {
namespace {

// A run of the file's lines, from their bytes as read to their rows:
// taken from the file in order, worked out on whichever thread took them,
// then committed in order. Each thread keeps its batch for the whole run.
struct StationBatch {
  // Bytes of lines a batch takes at the most, apart from its first line.
  static constexpr std::size_t bytes_max = std::size_t{128} << 10;
  TakenLines taken;
  // This thread's reader of rows (with its piece of the table and the
  // current it read last), made at its first batch.
  std::optional<ReadingRows> rows_in;
  std::vector<std::string_view> fields;
  // Worked out: the readings with their texts, the bad rows.
  ReadingBatch readings;
  BadRows bad;
  // The cells of the row at hand, and passed decimals with their comma
  // made a point.
  std::vector<Cell> cells;
  std::vector<std::string> comma_texts;
  // The derived figures' texts: M/rho_a, 1000 M/rho_a, and the decay's.
  std::array<std::array<char, plain_text_max>, 5> derived_texts{};
  std::vector<DecayFlag> flags;  // each reading's decay, where judged
  // The rows as CSV, where the work puts them together (each CSV row is
  // its own; the other formats' rows follow from those before them, and
  // the commit writes them).
  std::vector<char> rows;
  std::unique_ptr<OutputStream> rows_out;
  std::unique_ptr<RowWriter> csv;
  bool ended = false;  // on one thread: the file has ended with this batch
};

class ApparentRun {
 public:
  explicit ApparentRun(const ApparentRequest& request)
      : request_(request), layout_(request.layout) {}

  int run();

 private:
  int check_layout_step();
  int read_header();
  int open_outputs();
  int stream_readings();
  int finish();

  void work(StationBatch& batch);
  void put_cells(StationBatch& batch, std::size_t i) const;
  void find(const ReadingBatch& readings, std::size_t i);
  Row row_of(const Reading& r, std::span<const Cell> cells) const;
  int bad_rows_found();
  bool commit(StationBatch& batch);
  void say_found();
  std::vector<std::string> summary_warnings();
  void add_derived_columns();
  Report report(const std::vector<std::string>& warnings) const;

  const ApparentRequest& request_;
  const Layout& layout_;
  TableShape shape_;
  std::optional<Grid> grid_;
  std::int64_t stations_ = 0;
  std::vector<std::string> layout_warnings_;
  std::string file_;
  InputFile input_;
  std::optional<CsvReader> reader_;
  std::vector<std::string> names_;
  ReadingColumns in_;
  PositionColumns positions_;
  int voltage_shift_ = 0, current_shift_ = 0;  // the units read in
  std::vector<Column> columns_;
  std::size_t own_columns_ = 0;
  // A reading's texts: its own columns' and the passed ones' (the derived
  // figures follow them in the rows, worked out, where derived_).
  std::size_t text_columns_ = 0;
  bool derived_ = false;
  // With three or more IP windows and their widths, each reading's decay
  // (m_windows, decay_b, decay_rms, decay_flag) after those figures; the
  // passed place of each of the file's columns, and the decays flagged.
  bool decay_ = false;
  std::vector<std::ptrdiff_t> passed_at_;
  PlaceTally decay_flagged_;
  // A reading's IP windows and their decay, from its passed texts.
  template <typename TextCell>
  DecayWindows windows_of(const TextCell& text_cell) const {
    return passed_windows(in_, passed_at_, delimiter_,
                          [&](std::size_t j) { return text_cell(own_columns_ + j); });
  }
  // Judged against the file's master decay too, with --master-decay.
  template <typename TextCell>
  DecayFit decay_of(const TextCell& text_cell) const {
    DecayFit fit = passed_decay(in_, passed_at_, delimiter_,
                                [&](std::size_t j) { return text_cell(own_columns_ + j); });
    if (request_.master_decay) {
      judge_against_master(windows_of(text_cell).values(), masters_.medians(0), fit);
    }
    return fit;
  }
  SetupIds master_ids_;
  MasterDecays masters_;
  int fit_master_first();
  // The report's master decay, and the first flagged decays over it.
  ReportDecays decays_;
  template <typename TextCell>
  void add_decay(const Reading& r, const TextCell& text_cell);
  // M / rho_a of a reading (NaN where either is none), from its
  // chargeability's text.
  double normalised(const Reading& r, std::string_view chargeability) const {
    if (!r.has_rhoa) return std::numeric_limits<double>::quiet_NaN();
    return field_real(chargeability, delimiter_)
               .value_or(std::numeric_limits<double>::quiet_NaN()) /
           r.rhoa;
  }
  std::size_t reading_cells_ = 0;
  std::string quantity_;
  std::ptrdiff_t quantity_at_ = 0;
  bool quantity_needs_k_ = false;
  // A column's value of a reading, by its place among those the map could
  // show (0 rho_a, 1 K, then the reading's own, then the passed ones).
  template <typename TextCell>
  double value_at(const Reading& r, std::ptrdiff_t at, const TextCell& text_cell) const;
  std::vector<std::string> field_names_;  // the vector files' fields
  std::vector<double> field_values_;
  char delimiter_ = ',';

  OutputSet outputs_;
  OutputStream* out_ = nullptr;
  FigureOutputs figure_outputs_;
  MapQuantity map_as_;
  MapSampler* map_ = nullptr;
  PlotSampler* plot_ = nullptr;
  GisOutputs* gis_ = nullptr;
  std::optional<Electrodes> electrodes_;
  std::unique_ptr<RowWriter> rows_;
  std::string error_;

  // The whole table where it is small, for every thread's reader.
  std::vector<float> whole_k_;
  bool rows_csv_ = false;    // the work puts the rows together
  bool one_thread_ = false;  // and writes them out at once

  // What the commits keep.
  BadRows bad_;
  std::optional<ReadingFindings> findings_;
  std::optional<WriteBehind> write_behind_;
  std::optional<ReadingQuality> quality_;  // for the report, and the repeats' errors
  // udf and protocol: the errors of data without their own, found once
  // the readings are in.
  DataErrors data_errors_;
  std::size_t chargeability_cell_ = 0;  // 0: no chargeability column
  // The stacking deviations' cells, of rho_a and of the chargeability (0:
  // none), and the readings found above their limits.
  std::array<std::size_t, 2> deviation_cells_{};
  std::optional<DeviationFindings> deviations_;
  std::string chargeability_name_;
  std::vector<std::string> found_;  // said as found, with --verbose
  // udf takes the passed fields that are numbers as numbers, read as the
  // readings are (a decimal comma where commas do not part the columns;
  // the deviation from percent to a fraction).
  std::vector<int> passed_shifts_;
  std::optional<PassedNumbers> passed_numbers_;
  std::string fault_;  // the one that ended the readings
};

int ApparentRun::run() {
  if (const int status = check_layout_step(); status != 0) return status;
  if (const int status = read_header(); status != 0) return status;
  if (!request_.reference_setup.empty() && !request_.level) {
    return fail("--reference-setup is the reference of --level; give both", exit_usage);
  }
  if (positions_.any()) {
    return run_positions({request_, *reader_, names_, in_, positions_, file_, reader_->delimiter(),
                          voltage_shift_, current_shift_});
  }
  if (request_.level) {
    return fail(file_ +
                    ": --level takes readings at surveyed positions (xa ... yn) of several "
                    "setups; readings by station and line are of the layout's one A and B",
                exit_usage);
  }
  if (const int status = fit_master_first(); status != 0) return status;
  if (const int status = open_outputs(); status != 0) return status;
  if (const int status = stream_readings(); status != 0) return status;
  return finish();
}

// With --master-decay, the file's master decay from a first reading.
int ApparentRun::fit_master_first() {
  if (!request_.master_decay) return 0;
  if (!decay_) {
    return fail(file_ +
                    ": --master-decay: the readings have no IP windows (three or more, with "
                    "their widths) to judge decays by",
                exit_usage);
  }
  if (request_.readings == "-") {
    return fail(
        "--master-decay reads the readings twice, first for the master decay: give them as a "
        "file, not standard input",
        exit_usage);
  }
  const MasterPassInput pass{request_.readings, file_, in_,
                             delimiter_,        -1,    reading_threads(request_)};
  if (const std::string problem = master_pass(pass, master_ids_, masters_); !problem.empty()) {
    return fail(problem, exit_usage);
  }
  return 0;
}

int ApparentRun::check_layout_step() {
  if (const int status = check_layout(layout_, request_.max_values, shape_); status != 0) {
    return status;
  }
  grid_.emplace(layout_, shape_, request_.placement);
  if (request_.figures.any()) {
    if (const std::string problem = picture_problem(*grid_); !problem.empty()) {
      return fail(problem, exit_usage);
    }
  }
  stations_ = shape_.records - 1;
  // One bit a station and line notes which were read: refused before it is
  // allocated when it would not fit a modest machine.
  constexpr std::int64_t max_seen_bits = std::int64_t{1} << 33;
  if (const std::int64_t cells = stations_ * grid_->line_count(); cells > max_seen_bits) {
    return fail("the layout has " + grouped(cells) +
                    " stations and lines; noting which were read would take " +
                    grouped(cells / 8 / 1'000'000) + " MB, more than the " +
                    grouped(max_seen_bits / 8 / 1'000'000) + " MB the tool allows",
                exit_usage);
  }
  if (const int status =
          check_exchange(request_.format, stations_, request_.placement, request_.output);
      status != 0) {
    return status;
  }
  layout_warnings_ = layout_warnings(layout_, shape_);
  if (!request_.quiet) {
    for (const std::string& warning : layout_warnings_) say("warning: " + warning);
  }
  return 0;
}

// Opens the readings, reads the header and chooses the columns: the
// reading's own, rho_a, and every other passed through.
// The figures derived from a reading's chargeability and windows, after
// its passed columns.
void ApparentRun::add_derived_columns() {
  // With a chargeability in mV/V, the figures derived from it and rho_a
  // (not in udf, whose loaders would take them for data).
  derived_ = chargeability_cell_ != 0 && !in_.chargeability_ms;
  if (derived_) {
    columns_.push_back({"m_normalised", "", "M_NORMALISED", false});
    columns_.push_back({"metal_factor", "", "METAL_FACTOR", false});
  }
  decay_ = judges_decays(in_);
  if (decay_) {
    passed_at_.assign(names_.size(), -1);
    for (std::size_t j = 0; j < in_.passed.size(); ++j) {
      passed_at_[in_.passed[j]] = static_cast<std::ptrdiff_t>(j);
    }
    std::vector<const char*> names = {"m_windows", "decay_b", "decay_rms"};
    if (request_.master_decay) names.push_back("decay_deviation");
    names.push_back("decay_flag");
    for (const char* name : names) {
      std::string token = name;
      for (char& c : token) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      columns_.push_back({name, "", token, false});
    }
  }
}

int ApparentRun::read_header() {
  file_ = request_.readings == "-" ? "standard input" : request_.readings;
  if (!input_.open(request_.readings, error_)) return fail("--readings " + error_, exit_usage);
  reader_.emplace(input_, file_);
  if (!reader_->header(names_, error_)) return fail(error_, exit_usage);
  positions_ = find_position_columns(names_);
  if (const std::string problem =
          choose_reading_columns(names_, request_.columns, in_, &positions_);
      !problem.empty()) {
    return fail(reader_->where() + problem, exit_usage);
  }
  // A unit in the header stands unless an option says otherwise, and then
  // the two must agree.
  if (const std::string problem = reading_units(
          in_, names_, {request_.voltage_shift, request_.voltage_unit_given, "--voltage-unit"},
          {request_.current_shift, request_.current_unit_given, "--current-unit"}, voltage_shift_,
          current_shift_);
      !problem.empty()) {
    return fail(reader_->where() + problem, exit_usage);
  }
  delimiter_ = reader_->delimiter();
  if (positions_.any()) return 0;
  if (in_.by_resistance) {
    columns_.push_back({"resistance", "r", ""});
  } else {
    columns_.push_back({"voltage", "u", ""});
    columns_.push_back({"current", "i", ""});
  }
  columns_.push_back({"rhoa", "rhoa", "RHOA"});
  own_columns_ = columns_.size();
  reading_cells_ = own_columns_ - 1;
  add_passed_columns(in_, columns_, passed_shifts_);
  for (std::size_t j = 0; j < in_.passed.size(); ++j) {
    const auto column = static_cast<std::ptrdiff_t>(in_.passed[j]);
    if (column == in_.chargeability) {
      chargeability_cell_ = own_columns_ + j;
      chargeability_name_ = in_.passed_names[j];
    }
    if (column == in_.deviation) deviation_cells_[0] = own_columns_ + j;
    if (column == in_.deviation_m) deviation_cells_[1] = own_columns_ + j;
  }
  passed_numbers_.emplace(passed_shifts_, delimiter_);
  text_columns_ = columns_.size();
  add_derived_columns();
  make_tokens_unique(columns_);

  // The map's and the profiles' quantity: any column with numbers.
  std::vector<std::string> numeric = {"rhoa", "k"};
  for (std::size_t c = 0; c + 1 < own_columns_; ++c) numeric.push_back(columns_[c].name);
  for (const std::string& name : in_.passed_names) numeric.push_back(name);
  if (derived_) {
    numeric.emplace_back("m_normalised");
    numeric.emplace_back("metal_factor");
  }
  if (decay_) {
    for (const char* name : {"m_windows", "decay_b", "decay_rms"}) numeric.emplace_back(name);
    if (request_.master_decay) numeric.emplace_back("decay_deviation");
  }
  // The chargeability by its role's name too, whatever its column's.
  const bool charge_alias = chargeability_cell_ != 0 && std::find(numeric.begin(), numeric.end(),
                                                                  "chargeability") == numeric.end();
  if (charge_alias) numeric.emplace_back("chargeability");
  if (const std::string problem =
          choose_map_quantity(request_.figures.map_quantity, numeric, quantity_);
      !problem.empty()) {
    return fail(problem, exit_usage);
  }
  quantity_at_ = static_cast<std::ptrdiff_t>(std::find(numeric.begin(), numeric.end(), quantity_) -
                                             numeric.begin());
  if (charge_alias && quantity_ == "chargeability") {
    quantity_at_ = static_cast<std::ptrdiff_t>(chargeability_cell_) + 1;  // its passed column's
  }
  quantity_needs_k_ = quantity_at_ < 2;
  // The vector files take every column the map could show (the alias of
  // the chargeability is its passed column already).
  field_names_ = numeric;
  if (charge_alias) field_names_.pop_back();
  return 0;
}

int ApparentRun::open_outputs() {
  // The readings are never an output, by whatever name.
  outputs_.add_input("--readings", request_.readings);
  if (!request_.survey.empty()) outputs_.add_input("--survey", request_.survey);
  outputs_.force(request_.force);
  out_ = outputs_.open("-o", request_.output, error_, true);
  OutputStream* out = out_;
  if (out == nullptr || !figure_outputs_.open(outputs_, request_.figures, error_)) {
    return open_failed(outputs_, error_);
  }
  say_notices(outputs_);
  map_as_ = figure_outputs_.start_readings(
      layout_, *grid_, quantity_, request_.figures.plot_x,
      quantity_ == "chargeability" && in_.chargeability_ms ? "ms" : "");
  map_ = figure_outputs_.map();
  plot_ = figure_outputs_.plot();
  gis_ = figure_outputs_.gis();
  if (gis_ != nullptr) gis_->fields(field_names_);
  OutputStream* electrode_file = nullptr;
  if (request_.format == RowFormat::protocol) {
    electrode_file = outputs_.open("-o", protocol_electrode_file(request_.output), error_, true);
    if (electrode_file == nullptr) return open_failed(outputs_, error_);
  }
  if (request_.format == RowFormat::udf || request_.format == RowFormat::protocol) {
    electrodes_.emplace(layout_, shape_, *grid_);
  }
  const char* kind = request_.exact_dipole ? "exact dipole" : "point dipole";
  rows_ = make_row_writer(request_.format, *out, layout_, *grid_,
                          electrodes_ ? &*electrodes_ : nullptr, "k", columns_, electrode_file);
  data_errors_.phase_factor = request_.phase_factor;
  rows_->errors(&data_errors_);
  rows_->begin("apparent resistivity from " + file_ + " (" + kind + " K)", std::nullopt);
  return 0;
}

int ApparentRun::stream_readings() {
  whole_k_ = KLookup::whole_table(layout_, shape_, request_.exact_dipole);
  rows_csv_ = request_.format == RowFormat::csv;
  const std::size_t threads = reading_threads(request_);
  one_thread_ = threads == 1 || !pipeline_threads;
  findings_.emplace(*grid_, stations_);
  deviations_.emplace(request_.deviation_limits, delimiter_);
  const bool exchange = request_.format == RowFormat::udf || request_.format == RowFormat::protocol;
  if (figure_outputs_.wants_report() || exchange) quality_.emplace(*grid_);
  // On one thread the work reads its rows from the reader itself, with
  // nothing taken apart: the last batch's commit ends the run.
  auto take = [this](StationBatch& batch) {
    return one_thread_ ||
           batch.taken.take(*reader_, ReadingBatch::readings_max, StationBatch::bytes_max);
  };
  auto work = [this](StationBatch& batch) { this->work(batch); };
  auto commit = [this](StationBatch& batch) { return this->commit(batch); };
  // The CSV rows the work put together, written behind the commits.
  if (rows_csv_ && !one_thread_) write_behind_.emplace(*out_, 2 * threads);
  run_ordered<StationBatch>(threads, take, work, commit);
  write_behind_.reset();  // every row written: the output is the run's own again
  if (!fault_.empty()) return fail(fault_, exit_usage);
  if (const int status = bad_rows_found(); status != 0) return status;
  data_errors_ = repeat_errors(request_, quality_ ? &*quality_ : nullptr);
  if (!rows_->end(error_)) return fail("-o " + request_.output + ": " + error_, exit_output);
  return 0;
}

// Every bad row at once: the first few and how many more. They end the
// run (nothing written), or with --skip-bad-rows are warnings said at the
// end while the good rows are written.
int ApparentRun::bad_rows_found() {
  if (bad_.count == 0 || request_.skip_bad_rows) return 0;
  for (const std::string& message : bad_.said()) say(message);
  return fail(
      bad_rows_total(bad_, file_) + "; nothing written (--skip-bad-rows writes the good ones)",
      exit_usage);
}

// Working out: split and check the rows, each reading's own numbers read
// once with their texts, K and rho_a; the rows too where they are CSV.
// Nothing here touches what another batch's thread does.
void ApparentRun::work(StationBatch& batch) {
  if (!batch.rows_in) {
    RowRules rules{in_, names_.size(), voltage_shift_, current_shift_, delimiter_, request_.strict};
    batch.rows_in.emplace(std::move(rules), layout_, shape_, *grid_, request_.exact_dipole,
                          &whole_k_);
    batch.cells.resize(columns_.size());
    batch.comma_texts.resize(in_.passed.size());
    if (rows_csv_) {
      // On one thread each batch is worked out and committed in turn, so
      // its rows can go to the output at once; else to memory, for the
      // commit.
      OutputStream* rows_to = out_;
      if (!one_thread_) {
        batch.rows_out = std::make_unique<OutputStream>(batch.rows);
        rows_to = batch.rows_out.get();
      }
      batch.csv =
          make_row_writer(RowFormat::csv, *rows_to, layout_, *grid_, nullptr, "k", columns_);
    }
  }
  batch.readings.clear();
  batch.bad = BadRows{};
  batch.rows.clear();
  auto take = [&](const std::vector<std::string_view>& fields, std::int64_t line, RowFault& fault) {
    return batch.rows_in->take(fields, line, batch.readings, fault);
  };
  if (one_thread_) {
    // In turns, the readings come in the file's order here: the findings
    // are noted while each reading is at hand.
    auto keep = [&] { find(batch.readings, batch.readings.readings.size() - 1); };
    auto full = [&] { return batch.readings.readings.size() >= ReadingBatch::readings_max; };
    batch.ended = take_readings(*reader_, batch.fields, batch.taken.error, batch.bad, take, keep,
                                full) == LoopEnd::end;
  } else {
    TakenRows lines(batch.taken);
    std::string error;  // taken lines end without one
    take_readings(
        lines, batch.fields, error, batch.bad, take, [] {}, [] { return false; });
  }
  if (decay_) batch.flags.assign(batch.readings.readings.size(), DecayFlag::none);
  if (!batch.csv) return;
  for (std::size_t i = 0; i < batch.readings.readings.size(); ++i) {
    put_cells(batch, i);
    batch.csv->row(row_of(batch.readings.readings[i], batch.cells));
  }
  if (batch.rows_out) batch.rows_out->flush();
}

// The cells of the batch's reading i, from its texts.
void ApparentRun::put_cells(StationBatch& batch, std::size_t i) const {
  const Reading& r = batch.readings.readings[i];
  const std::size_t texts = text_columns_;  // a reading's texts in its batch, one a cell
  std::vector<Cell>& cells = batch.cells;
  for (std::size_t c = 0; c < own_columns_; ++c) {
    cells[c] = Cell{Cell::Kind::number, batch.readings.cell(i * texts + c), false};
  }
  for (std::size_t p = own_columns_; p < texts; ++p) {
    cells[p] = Cell{Cell::Kind::text, batch.readings.cell(i * texts + p), false};
    // A decimal comma (in a file of semicolons or tabs) is a number in
    // every format, written with a point.
    std::string& converted = batch.comma_texts[p - own_columns_];
    if (delimiter_ != ',' && cells[p].text.find(',') != std::string_view::npos &&
        comma_decimal(cells[p].text, delimiter_, converted)) {
      cells[p].text = converted;
    }
  }
  if (!r.has_rhoa) cells[own_columns_ - 1] = Cell{};
  std::size_t at = texts;  // the next derived cell
  auto number = [&](double v) {
    char* text = batch.derived_texts[at - texts].data();
    cells[at++] =
        is_finite(v)
            ? Cell{Cell::Kind::number, {text, static_cast<std::size_t>(plain_text(v, text))}, false}
            : Cell{};
  };
  if (derived_) {
    const double m_rho = normalised(r, batch.readings.cell(i * texts + chargeability_cell_));
    number(m_rho);
    number(1000.0 * m_rho);
  }
  if (decay_) {
    const DecayFit fit =
        decay_of([&](std::size_t c) { return batch.readings.cell(i * texts + c); });
    number(fit.m_windows);
    number(fit.b);
    number(fit.rms);
    if (request_.master_decay) number(fit.deviation);
    const std::string_view flag = decay_flag_name(fit.flag);
    cells[at++] = flag.empty() ? Cell{} : Cell{Cell::Kind::text, flag, false};
    batch.flags[i] = fit.flag;
  }
  if (!r.taken) {
    for (std::size_t c = 0; c < own_columns_; ++c) {
      if (cells[c].text.empty()) cells[c] = Cell{};
    }
  }
}

Row ApparentRun::row_of(const Reading& r, std::span<const Cell> cells) const {
  const double resistance = !r.taken            ? std::numeric_limits<double>::quiet_NaN()
                            : in_.by_resistance ? r.first
                                                : r.first / r.second;
  return Row{r.record, r.station, r.line,     grid_->position(r.station, r.line),
             r.k,      cells,     resistance, true};
}

// The findings of the batch's reading i, in the file's order.
void ApparentRun::find(const ReadingBatch& readings, std::size_t i) {
  const Reading& r = readings.readings[i];
  const std::size_t texts = text_columns_;
  auto text_cell = [&](std::size_t c) { return readings.cell(i * texts + c); };
  findings_->add(r, request_.verbose, found_);
  if (!found_.empty()) say_found();
  if (deviation_cells_[0] != 0 || deviation_cells_[1] != 0) {
    auto cell = [&](std::size_t c) { return c == 0 ? std::string_view() : text_cell(c); };
    deviations_->add(cell(deviation_cells_[0]), cell(deviation_cells_[1]), [&] {
      return "station " + std::to_string(r.station) + " line " + std::to_string(r.line) +
             " (file line " + std::to_string(r.source_line) + ")";
    });
  }
}

template <typename TextCell>
double ApparentRun::value_at(const Reading& r, std::ptrdiff_t at, const TextCell& text_cell) const {
  if (at == 0) return r.rhoa;
  if (at == 1) return r.k;
  const std::size_t c = static_cast<std::size_t>(at) - 2;
  if (c < reading_cells_) return c == 0 ? r.first : r.second;
  if (c + 1 >= text_columns_) {
    // A derived figure: M / rho_a and 1000 times it, then the decay's.
    std::size_t d = c + 1 - text_columns_;
    if (derived_) {
      const double m_rho = normalised(r, text_cell(chargeability_cell_));
      if (d < 2) return d == 0 ? m_rho : 1000.0 * m_rho;
      d -= 2;
    }
    const DecayFit fit = decay_of(text_cell);
    return d == 0 ? fit.m_windows : d == 1 ? fit.b : d == 2 ? fit.rms : fit.deviation;
  }
  return field_real(text_cell(c + 1), delimiter_)
      .value_or(std::numeric_limits<double>::quiet_NaN());
}

template <typename TextCell>
void ApparentRun::add_decay(const Reading& r, const TextCell& text_cell) {
  const DecayWindows w = windows_of(text_cell);
  const DecayFit fit = decay_of(text_cell);
  decays_.add(w, fit, [&] {
    return "station " + std::to_string(r.station) + " line " + std::to_string(r.line);
  });
}

// Committing, in the file's order: the bad rows, the findings, the rows
// (written here unless the work put them together) and the pictures.
bool ApparentRun::commit(StationBatch& batch) {
  bad_.add_all(batch.bad);
  const ReadingBatch& readings = batch.readings;
  const std::size_t texts = text_columns_;
  const bool exchange = request_.format == RowFormat::udf || request_.format == RowFormat::protocol;
  for (std::size_t i = 0; i < readings.readings.size(); ++i) {
    const Reading& r = readings.readings[i];
    auto text_cell = [&](std::size_t c) { return readings.cell(i * texts + c); };
    if (!one_thread_) find(readings, i);
    if (!batch.csv) {
      put_cells(batch, i);
      if (exchange) {
        passed_numbers_->put([&](std::size_t j) { return text_cell(own_columns_ + j); },
                             std::span<Cell>(batch.cells).subspan(own_columns_));
      }
      // A reading not taken is no datum of the exchange format.
      if (r.taken || !exchange) rows_->row(row_of(r, batch.cells));
    }
    if (decay_ && r.taken && batch.flags[i] != DecayFlag::none) {
      decay_flagged_.found(
          [&] {
            return "station " + std::to_string(r.station) + " line " + std::to_string(r.line) +
                   " (" + std::string(decay_flag_name(batch.flags[i])) + ")";
          },
          false);
    }
    if (quality_) {
      std::optional<double> m;
      if (chargeability_cell_ != 0) m = field_real(text_cell(chargeability_cell_), delimiter_);
      quality_->add(r, m);
      if (decay_ && r.taken) add_decay(r, text_cell);
    }
    if (r.taken && (map_ != nullptr || plot_ != nullptr || gis_ != nullptr)) {
      const double value = value_at(r, quantity_at_, text_cell);
      const bool no_k_here = quantity_needs_k_ && !r.has_k;
      if (map_ != nullptr) map_->add(r.record, r.line, value, no_k_here, false);
      if (gis_ != nullptr && !no_k_here) {
        field_values_.clear();
        if (gis_->wants_fields()) {
          for (std::size_t j = 0; j < field_names_.size(); ++j) {
            field_values_.push_back(value_at(r, static_cast<std::ptrdiff_t>(j), text_cell));
            // A passed cell that is no number is kept as its text.
            const std::size_t c = j + 1 - 2;  // its text's column, for a passed one
            if (j < 2 + reading_cells_ || c >= text_columns_ || !std::isnan(field_values_.back())) {
              continue;
            }
            const std::string_view text = trimmed(text_cell(c));
            if (!text.empty() && !is_missing(text)) gis_->field_text(j, text);
          }
        }
        gis_->add(r.record, r.line, value, field_values_);
      }
      if (plot_ != nullptr) plot_->add(r.record, r.line, no_k_here ? r.rhoa : value);
    }
  }
  if (batch.rows_out) {
    if (write_behind_) {
      write_behind_->write(batch.rows, batch.rows.size());
    } else {
      out_->put(std::string_view(batch.rows.data(), batch.rows.size()));
    }
  }
  if (!batch.taken.error.empty()) fault_ = batch.taken.error;
  // The first failed write ends the reading too: the rest could go nowhere.
  return (write_behind_ ? !write_behind_->failed() : out_->error() == 0) && !batch.ended;
}

void ApparentRun::say_found() {
  for (const std::string& text : found_) say("warning: " + text);
  found_.clear();
}

// The layout's warnings (said already, before the readings) and the
// readings' own.
std::vector<std::string> ApparentRun::summary_warnings() {
  if (!request_.quiet || figure_outputs_.wants_report()) {
    findings_->look_for_unread(request_.verbose, found_);
    say_found();
  }
  std::vector<std::string> warnings = findings_->warnings(bad_, file_);
  deviations_->warnings(warnings);
  if (std::string line = reading_warning(ReadingFinding::decay_flagged, decay_flagged_, 0);
      !line.empty()) {
    warnings.push_back(std::move(line));
  }
  for (std::string& line : rows_->left_out()) warnings.push_back(std::move(line));
  return warnings;
}

Report ApparentRun::report(const std::vector<std::string>& warnings) const {
  Report report;
  if (!figure_outputs_.wants_report()) return report;
  const Grid& grid = *grid_;
  report.title = "Apparent resistivity from " + file_name_of(file_);
  report.command_line = request_.command_line;
  report.settings.push_back({"readings", file_});
  if (in_.by_resistance) {
    report.settings.push_back({"resistance column", std::string(resistance_unit) + " (V/A)"});
  } else {
    report.settings.push_back(
        {"voltage and current columns", std::string(voltage_shift_ == 6   ? "\u00b5V"
                                                    : voltage_shift_ == 3 ? "mV"
                                                                          : "V") +
                                            " and " + (current_shift_ == 3 ? "mA" : "A")});
  }
  report.settings.push_back({"K", request_.exact_dipole
                                      ? "exact dipole (M and N at their true positions)"
                                      : "point dipole"});
  report.summary.push_back(grouped(findings_->readings()) + " readings of " +
                           grouped(stations_ * grid.line_count()) + " stations and lines (" +
                           grouped(stations_) + " stations on " + grouped(grid.line_count()) +
                           " lines)");
  if (quality_ && quality_->rhoa_min()) {
    report.summary.push_back("\u03c1a from " + rounded_text(*quality_->rhoa_min()) + " to " +
                             rounded_text(*quality_->rhoa_max()) + " " + resistivity_unit);
  }
  report.quality = quality_ ? &*quality_ : nullptr;
  if (decays_.readings() > 0) report.sections.push_back(decays_.section(decay_flagged_.count()));
  report.counts = findings_->counts();
  report.skipped = bad_.count;
  report.chargeability = chargeability_name_;
  report.warnings = layout_warnings_;
  report.warnings.insert(report.warnings.end(), warnings.begin(), warnings.end());
  return report;
}

int ApparentRun::finish() {
  const std::vector<std::string> warnings = summary_warnings();
  std::string shown = map_as_.label + " from " + file_name_of(file_);
  shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
  if (const std::string problem =
          figure_outputs_.finish(shown, shown, report(warnings), layout_, *grid_);
      !problem.empty()) {
    return fail(problem, exit_usage);
  }
  if (!outputs_.commit(error_)) return commit_failed(outputs_, error_);
  if (!request_.quiet) {
    for (const std::string& warning : warnings) say("warning: " + warning);
  }
  return 0;
}

}  // namespace

int run_apparent(const ApparentRequest& request) {
  // (Not required of the parse: a survey of setups names its readings.)
  if (request.readings.empty()) {
    say("--readings is required");
    say("run 'rhofac --help' for the options");
    return exit_usage;
  }
  return ApparentRun(request).run();
}

}  // namespace rhofac::tools
