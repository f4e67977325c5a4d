// rhofac apparent: field readings in, apparent resistivity out, one row per
// reading: rho_a = K * V / I in double, from the float K of the table.
// The readings stream through: memory holds a piece of the table and one
// bit per station and line of the layout (for repeated and missing
// readings), never the readings themselves.
//
// The run is a sequence of steps: check the layout, read the header and
// choose the columns, open the outputs, stream the readings through two
// stages (filling: read, check, K and rho_a; draining: rows, findings,
// figures), then the summary and the commit.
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
#include <tuple>

#include "commands/commands.hpp"
#include "commands/positions.hpp"
#include "figures/outputs.hpp"
#include "formats/rows.hpp"
#include "io/fields.hpp"
#include "io/output_files.hpp"
#include "io/pipeline.hpp"
#include "io/readings.hpp"
#include "io/text.hpp"
#include "numbers/numbers.hpp"
#include "survey/k_lookup.hpp"
#include "survey/layout_checks.hpp"
#include "survey/quality.hpp"
#include "survey/reading_loop.hpp"
#include "survey/reading_rows.hpp"
#include "survey/readings.hpp"
#include "survey/units.hpp"
#include "survey/warnings.hpp"

namespace rhofac::tools {
namespace {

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

  bool fill(ReadingBatch& batch);
  int bad_rows_found();
  bool drain(ReadingBatch& batch);
  void say_found();
  std::vector<std::string> summary_warnings();
  Report report(const std::vector<std::string>& warnings) const;

  const ApparentRequest& request_;
  const Layout& layout_;
  TableShape shape_;
  std::optional<Grid> grid_;
  std::int64_t stations_ = 0;
  std::vector<std::string> layout_warnings_;
  std::string file_;
  InputFile input_;
  std::optional<OwnLines<CsvReader>> reader_lines_;
  CsvReader* reader_ = nullptr;
  std::vector<std::string> names_;
  ReadingColumns in_;
  PositionColumns positions_;
  int voltage_shift_ = 0, current_shift_ = 0;  // the units read in
  std::vector<Column> columns_;
  std::size_t own_columns_ = 0;
  std::size_t reading_cells_ = 0;
  std::string quantity_;
  std::ptrdiff_t quantity_at_ = 0;
  bool quantity_needs_k_ = false;
  char delimiter_ = ',';

  OutputSet outputs_;
  OutputStream* out_ = nullptr;
  FigureOutputs figure_outputs_;
  MapQuantity map_as_;
  MapSampler* map_ = nullptr;
  PlotSampler* plot_ = nullptr;
  std::optional<Electrodes> electrodes_;
  std::unique_ptr<RowWriter> rows_;
  std::string error_;

  // What the filling stage writes at every row, on cache lines of its own
  // (see OwnLines).
  std::optional<OwnLines<ReadingRows>> rows_lines_;
  OwnLines<std::vector<std::string_view>> fields_lines_;
  OwnLines<BadRows> bad_lines_;

  // What the draining stage keeps.
  std::optional<ReadingFindings> findings_;
  std::optional<ReadingQuality> quality_;  // for the report
  std::size_t chargeability_cell_ = 0;     // 0: no chargeability column
  std::string chargeability_name_;
  std::vector<std::string> found_;  // said as found, with --verbose
  std::vector<Cell> cells_;
  // udf takes the passed fields that are numbers as numbers, read as the
  // readings are (a decimal comma where commas do not part the columns;
  // the deviation from percent to a fraction).
  std::vector<int> passed_shifts_;
  std::optional<PassedNumbers> passed_numbers_;
  std::vector<std::string> comma_texts_;  // passed decimals, a comma made a point
  std::string fault_;                     // the one that ended the readings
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
  if (const int status = open_outputs(); status != 0) return status;
  if (const int status = stream_readings(); status != 0) return status;
  return finish();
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
int ApparentRun::read_header() {
  file_ = request_.readings == "-" ? "standard input" : request_.readings;
  if (!input_.open(request_.readings, error_)) return fail("--readings " + error_, exit_usage);
  reader_ = &reader_lines_.emplace(OwnLines<CsvReader>{CsvReader(input_, file_)}).value;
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
    if (static_cast<std::ptrdiff_t>(in_.passed[j]) == in_.chargeability) {
      chargeability_cell_ = own_columns_ + j;
      chargeability_name_ = in_.passed_names[j];
    }
  }
  passed_numbers_.emplace(passed_shifts_, delimiter_);
  comma_texts_.resize(in_.passed.size());
  make_tokens_unique(columns_);

  // The map's and the profiles' quantity: any column with numbers.
  std::vector<std::string> numeric = {"rhoa", "k"};
  for (std::size_t c = 0; c + 1 < own_columns_; ++c) numeric.push_back(columns_[c].name);
  for (const std::string& name : in_.passed_names) numeric.push_back(name);
  if (const std::string problem =
          choose_map_quantity(request_.figures.map_quantity, numeric, quantity_);
      !problem.empty()) {
    return fail(problem, exit_usage);
  }
  quantity_at_ = static_cast<std::ptrdiff_t>(std::find(numeric.begin(), numeric.end(), quantity_) -
                                             numeric.begin());
  quantity_needs_k_ = quantity_at_ < 2;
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
  map_as_ = figure_outputs_.start_readings(layout_, *grid_, quantity_, request_.figures.plot_x);
  map_ = figure_outputs_.map();
  plot_ = figure_outputs_.plot();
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
  rows_->begin("apparent resistivity from " + file_ + " (" + kind + " K)", std::nullopt);
  return 0;
}

int ApparentRun::stream_readings() {
  RowRules rules{in_, names_.size(), voltage_shift_, current_shift_, delimiter_, request_.strict};
  rows_lines_.emplace(OwnLines<ReadingRows>{
      ReadingRows(std::move(rules), layout_, shape_, *grid_, request_.exact_dipole)});
  findings_.emplace(*grid_, stations_);
  if (figure_outputs_.wants_report()) quality_.emplace(*grid_);
  cells_.resize(columns_.size());
  auto fill = [this](ReadingBatch& batch) { return this->fill(batch); };
  auto drain = [this](ReadingBatch& batch) { return this->drain(batch); };
  if (request_.threads == 1) {
    run_in_turns<ReadingBatch>(fill, drain);
  } else {
    run_pipeline<ReadingBatch>(fill, drain);
  }
  if (!fault_.empty()) return fail(fault_, exit_usage);
  if (const int status = bad_rows_found(); status != 0) return status;
  if (!rows_->end(error_)) return fail("-o " + request_.output + ": " + error_, exit_output);
  return 0;
}

// Every bad row at once: the first few and how many more. They end the
// run (nothing written), or with --skip-bad-rows are warnings said at the
// end while the good rows are written.
int ApparentRun::bad_rows_found() {
  const BadRows& bad = bad_lines_.value;
  if (bad.count == 0 || request_.skip_bad_rows) return 0;
  for (const std::string& message : bad.said()) say(message);
  return fail(
      bad_rows_total(bad, file_) + "; nothing written (--skip-bad-rows writes the good ones)",
      exit_usage);
}

// Filling: read, split and check the rows, each reading's own numbers read
// once with their texts, every fault found here in file order; then K and
// rho_a, so that the writing stage only writes.
bool ApparentRun::fill(ReadingBatch& batch) {
  batch.clear();
  ReadingRows& rows = rows_lines_->value;
  auto take = [&](const std::vector<std::string_view>& fields, std::int64_t line, RowFault& fault) {
    return rows.take(fields, line, batch, fault);
  };
  // The findings are the reading stage's: the writing one has the heavier
  // load, and both see the readings in the file's order.
  auto keep = [&] {
    findings_->add(batch.readings.back(), request_.verbose, found_);
    if (!found_.empty()) say_found();
  };
  auto full = [&] {
    return batch.readings.size() >= ReadingBatch::readings_max ||
           batch.used >= ReadingBatch::text_max;
  };
  return take_readings(*reader_, fields_lines_.value, batch.error, bad_lines_.value, take, keep,
                       full) == LoopEnd::full;
}

// Draining: the findings and the rows, in the readings' order.
bool ApparentRun::drain(ReadingBatch& batch) {
  const char* const text = batch.text.data();
  const std::uint32_t* end = batch.ends.data();
  auto text_cell = [&](std::size_t i) {
    return std::string_view(text + end[i], end[i + 1] - end[i]);
  };
  const std::size_t texts = columns_.size();  // a reading's texts in its batch, one a cell
  const Grid& grid = *grid_;
  for (const Reading& r : batch.readings) {
    for (std::size_t c = 0; c < own_columns_; ++c) {
      cells_[c] = Cell{Cell::Kind::number, text_cell(c), false};
    }
    for (std::size_t p = own_columns_; p < texts; ++p) {
      cells_[p] = Cell{Cell::Kind::text, text_cell(p), false};
      // A decimal comma (in a file of semicolons or tabs) is a number in
      // every format, written with a point.
      if (delimiter_ != ',' && cells_[p].text.find(',') != std::string_view::npos &&
          comma_decimal(cells_[p].text, delimiter_, comma_texts_[p - own_columns_])) {
        cells_[p].text = comma_texts_[p - own_columns_];
      }
    }
    if (request_.format == RowFormat::udf || request_.format == RowFormat::protocol) {
      passed_numbers_->put([&](std::size_t j) { return text_cell(own_columns_ + j); },
                           std::span<Cell>(cells_).subspan(own_columns_));
    }
    if (!r.has_rhoa) cells_[own_columns_ - 1] = Cell{};
    if (!r.taken) {
      for (std::size_t c = 0; c < own_columns_; ++c) {
        if (cells_[c].text.empty()) cells_[c] = Cell{};
      }
    }
    if (quality_) {
      std::optional<double> m;
      if (chargeability_cell_ != 0) m = field_real(text_cell(chargeability_cell_), delimiter_);
      quality_->add(r, m);
    }
    // A reading not taken is no datum of the exchange format.
    if (r.taken || (request_.format != RowFormat::udf && request_.format != RowFormat::protocol)) {
      const double resistance = !r.taken            ? std::numeric_limits<double>::quiet_NaN()
                                : in_.by_resistance ? r.first
                                                    : r.first / r.second;
      rows_->row(Row{r.record, r.station, r.line, grid.position(r.station, r.line), r.k, cells_,
                     resistance, true});
    }
    if (r.taken && (map_ != nullptr || plot_ != nullptr)) {
      double value = r.rhoa;
      if (quantity_at_ == 1) {
        value = r.k;
      } else if (quantity_at_ >= 2) {
        const std::size_t c = static_cast<std::size_t>(quantity_at_) - 2;
        value = c < reading_cells_ ? (c == 0 ? r.first : r.second)
                                   : field_real(text_cell(c + 1), delimiter_)
                                         .value_or(std::numeric_limits<double>::quiet_NaN());
      }
      const bool no_k_here = quantity_needs_k_ && !r.has_k;
      if (map_ != nullptr) map_->add(r.record, r.line, value, no_k_here, false);
      if (plot_ != nullptr) plot_->add(r.record, r.line, no_k_here ? r.rhoa : value);
    }
    end += texts;
  }
  if (!batch.error.empty()) fault_ = batch.error;
  // The first failed write ends the reading too: the rest could go nowhere.
  return out_->error() == 0;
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
  std::vector<std::string> warnings = findings_->warnings(bad_lines_.value, file_);
  for (std::string& line : rows_->left_out()) warnings.push_back(std::move(line));
  return warnings;
}

Report ApparentRun::report(const std::vector<std::string>& warnings) const {
  Report report;
  if (!figure_outputs_.wants_report()) return report;
  const Grid& grid = *grid_;
  report.title = "Apparent resistivity from " + file_;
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
  report.counts = findings_->counts();
  report.skipped = bad_lines_.value.count;
  report.chargeability = chargeability_name_;
  report.warnings = layout_warnings_;
  report.warnings.insert(report.warnings.end(), warnings.begin(), warnings.end());
  return report;
}

int ApparentRun::finish() {
  const std::vector<std::string> warnings = summary_warnings();
  std::string shown = map_as_.label + " from " + file_;
  shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
  figure_outputs_.finish(shown, shown, report(warnings), layout_, *grid_);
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
