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

#include "cli/commands.hpp"
#include "figures/outputs.hpp"
#include "formats/rows.hpp"
#include "io/numbers.hpp"
#include "io/output_files.hpp"
#include "io/pipeline.hpp"
#include "io/readings.hpp"
#include "survey/k_lookup.hpp"
#include "survey/layout_checks.hpp"
#include "survey/readings.hpp"
#include "survey/warnings.hpp"
#include "survey/units.hpp"
#include "io/text.hpp"

namespace rhofac::tools {
namespace {

// A reading as the filling stage found it, with its K and rho_a; the texts
// of its cells (its own numbers as read, rho_a, then the fields passed
// through) are kept in its batch.
struct Reading {
  std::int64_t record;
  std::int64_t station;
  std::int64_t line;
  std::int64_t source_line;  // in the readings file
  double first;              // ohms, or volts
  double second;             // amperes
  double rhoa;               // NaN where there is none
  float k;
  bool has_k;  // K neither zero nor infinite nor NaN: rho_a is computed
  bool has_rhoa;  // and came out finite (V/I can be beyond the doubles)
  bool taken;     // false: an empty or NA reading cell, a reading not taken
};

// Readings handed from the filling stage to the writing one at a time.
struct ReadingBatch {
  static constexpr std::size_t readings_max = 4096;
  static constexpr std::size_t text_max = std::size_t{1} << 18;

  std::vector<Reading> readings;
  std::vector<char> text;
  std::size_t used = 0;  // of text
  // Where each text begins and the last ends: a reading's texts follow the
  // one before's.
  std::vector<std::uint32_t> ends;
  std::string error;  // the fault that ended the readings, else empty
};

// The transmitter's current is often the same for a whole setup: a field
// as the row before had it is not read again.
struct Previous {
  std::array<char, 32> field{};
  std::size_t field_size = 0;  // 0: nothing kept
  double value = 0.0;
  std::array<char, plain_text_max> text{};
  std::size_t text_size = 0;
};

// The rows that could not be read: the first few, as said, and how many.
struct BadRows {
  static constexpr std::size_t listed = 20;
  std::vector<std::string> first;
  std::int64_t count = 0;
  void add(std::string message) {
    ++count;
    if (first.size() < listed) first.push_back(std::move(message));
  }
};

// What a spreadsheet or an instrument writes for a reading not taken.
bool is_missing(std::string_view text) {
  // Most cells are numbers: a digit or a point first says so at once.
  if (!text.empty() && ((text.front() >= '0' && text.front() <= '9') || text.front() == '.')) {
    return false;
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.size() > 3) return false;
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.empty() || lower == "na" || lower == "n/a" || lower == "nan" || lower == "*" ||
         lower == "-" || lower == "--";
}

// A field in a message: its first 40 bytes, printable.
std::string echoed(std::string_view text) { return "'" + printable(text, 40) + "'"; }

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
  void take_row(ReadingBatch& batch);
  // A reading cell, or none (a reading not taken): false when it is bad.
  bool read_cell(ReadingBatch& batch, std::ptrdiff_t column, int shift, int slot, double& value,
                 bool& taken);
  int bad_rows_found();
  bool read_number(ReadingBatch& batch, std::string_view field, int shift, int slot,
                   double& value);
  std::string column_where(std::ptrdiff_t column) const;
  bool drain(ReadingBatch& batch);
  template <typename Place>
  void found(PlaceTally& tally, const Place& place);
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
  std::optional<OwnLines<KLookup>> lookup_lines_;
  OwnLines<std::vector<std::string_view>> fields_lines_;
  OwnLines<std::array<Previous, 2>> previous_lines_;
  OwnLines<BadRows> bad_lines_;

  // What the draining stage keeps.
  PlaceTally repeated_, no_k_, beyond_, negative_, not_taken_, unread_;
  MedianOfMagnitudes median_;
  std::vector<bool> seen_;
  std::vector<Cell> cells_;
  std::int64_t readings_ = 0;
  std::string fault_;  // the one that ended the readings
};

int ApparentRun::run() {
  if (const int status = check_layout_step(); status != 0) return status;
  if (const int status = read_header(); status != 0) return status;
  if (const int status = open_outputs(); status != 0) return status;
  if (const int status = stream_readings(); status != 0) return status;
  return finish();
}

int ApparentRun::check_layout_step() {
  if (const int status = check_layout(layout_, request_.max_values, shape_); status != 0) {
    return status;
  }
  grid_.emplace(layout_, shape_, request_.placement);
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
  if (request_.format == RowFormat::udf) {
    if (const int status = check_udf(stations_); status != 0) return status;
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
  if (const std::string problem = choose_reading_columns(names_, request_.columns, in_);
      !problem.empty()) {
    return fail(reader_->where() + problem, exit_usage);
  }
  // A unit in the header stands unless an option says otherwise, and then
  // the two must agree.
  voltage_shift_ = request_.voltage_shift;
  current_shift_ = request_.current_shift;
  for (const auto& [from_header, given, shift, column, option] :
       {std::tuple{in_.voltage_shift, request_.voltage_unit_given, &voltage_shift_, in_.voltage,
                   "--voltage-unit"},
        std::tuple{in_.current_shift, request_.current_unit_given, &current_shift_, in_.current,
                   "--current-unit"}}) {
    if (from_header < 0) continue;
    if (given && *shift != from_header) {
      const char* unit = *shift == 6 ? "uV" : *shift == 3 ? (column == in_.voltage ? "mV" : "mA")
                                                          : (column == in_.voltage ? "V" : "A");
      return fail(reader_->where() + option + " " + unit + " and the header's '" +
                      printable(names_[static_cast<std::size_t>(column)]) +
                      "' disagree; give the option the header's unit, or none",
                  exit_usage);
    }
    *shift = from_header;
  }
  delimiter_ = reader_->delimiter();
  if (in_.by_resistance) {
    columns_.push_back({"resistance", "r", ""});
  } else {
    columns_.push_back({"voltage", "u", ""});
    columns_.push_back({"current", "i", ""});
  }
  columns_.push_back({"rhoa", "rhoa", "RHOA"});
  own_columns_ = columns_.size();
  reading_cells_ = own_columns_ - 1;
  for (const std::string& name : in_.passed_names) columns_.push_back(passed_column(name));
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
  quantity_at_ = static_cast<std::ptrdiff_t>(
      std::find(numeric.begin(), numeric.end(), quantity_) - numeric.begin());
  quantity_needs_k_ = quantity_at_ < 2;
  return 0;
}

int ApparentRun::open_outputs() {
  // The readings are never an output, by whatever name.
  outputs_.add_input("--readings", request_.readings);
  outputs_.force(request_.force);
  out_ = outputs_.open("-o", request_.output, error_, true);
  OutputStream* out = out_;
  if (out == nullptr || !figure_outputs_.open(outputs_, request_.figures, error_)) {
    return open_failed(outputs_, error_);
  }
  map_as_ = map_quantity(quantity_, request_.placement);
  map_as_.readings = true;
  std::string plot_label = map_as_.label;
  if (!map_as_.unit.empty()) plot_label += " (" + map_as_.unit + ")";
  figure_outputs_.start(layout_, *grid_, map_as_, useful_area(*grid_, 1.0 / 3.0, std::nullopt),
                        PlotSetup{quantity_ == "k", plot_label, request_.figures.plot_x});
  map_ = figure_outputs_.map();
  plot_ = figure_outputs_.plot();
  if (request_.format == RowFormat::udf) electrodes_.emplace(layout_, shape_, *grid_);
  const char* kind = request_.exact_dipole ? "exact dipole" : "point dipole";
  rows_ = make_row_writer(request_.format, *out, layout_, *grid_,
                          electrodes_ ? &*electrodes_ : nullptr, "k", columns_);
  rows_->begin("apparent resistivity from " + file_ + " (" + kind + " K)", std::nullopt);
  return 0;
}

int ApparentRun::stream_readings() {
  lookup_lines_.emplace(OwnLines<KLookup>{KLookup(layout_, shape_, request_.exact_dipole)});
  seen_.assign(static_cast<std::size_t>(stations_ * grid_->line_count()), false);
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
  for (const std::string& message : bad.first) say(message);
  const auto more = bad.count - static_cast<std::int64_t>(bad.first.size());
  if (more > 0) say("and " + grouped(more) + " more bad row" + (more == 1 ? "" : "s"));
  return fail(grouped(bad.count) + " bad row" + (bad.count == 1 ? "" : "s") + " in " + file_ +
                  "; nothing written (--skip-bad-rows writes the good ones)",
              exit_usage);
}

// Filling: read, split and check the rows, each reading's own numbers read
// once with their texts, every fault found here in file order; then K and
// rho_a, so that the writing stage only writes.
bool ApparentRun::fill(ReadingBatch& batch) {
  batch.readings.clear();
  batch.ends.assign(1, 0);
  batch.used = 0;
  batch.error.clear();
  while (batch.readings.size() < ReadingBatch::readings_max &&
         batch.used < ReadingBatch::text_max) {
    const int got = reader_->row(fields_lines_.value, batch.error);
    if (got == CsvReader::bad_row) {
      bad_lines_.value.add(std::move(batch.error));
      batch.error.clear();
      continue;
    }
    if (got <= 0) return false;
    take_row(batch);
  }
  return true;
}

// "FILE:LINE:COLUMN: " for a message about a cell.
std::string ApparentRun::column_where(std::ptrdiff_t column) const {
  return reader_->name() + ":" + std::to_string(reader_->line_number()) + ":" +
         std::to_string(column + 1) + ": ";
}

bool ApparentRun::read_cell(ReadingBatch& batch, std::ptrdiff_t column, int shift, int slot,
                            double& value, bool& taken) {
  const std::string_view field = fields_lines_.value[static_cast<std::size_t>(column)];
  if (!is_missing(field) || request_.strict) return read_number(batch, field, shift, slot, value);
  taken = false;
  value = std::numeric_limits<double>::quiet_NaN();
  batch.ends.push_back(static_cast<std::uint32_t>(batch.used));
  return true;
}

// The value of a reading's field and its text, put at the batch's end.
bool ApparentRun::read_number(ReadingBatch& batch, std::string_view field, int shift, int slot,
                              double& value) {
  Previous& last = previous_lines_.value[static_cast<std::size_t>(slot)];
  char* text_at = batch.text.data() + batch.used;
  if (last.field_size != 0 && field.size() == last.field_size &&
      std::memcmp(field.data(), last.field.data(), field.size()) == 0) {
    value = last.value;
    std::memcpy(text_at, last.text.data(), last.text_size);
    batch.used += last.text_size;
    batch.ends.push_back(static_cast<std::uint32_t>(batch.used));
    return true;
  }
  int length = 0;
  if (!quick_decimal(field, delimiter_, shift, value, text_at, length)) {
    const std::optional<double> parsed = field_real(field, delimiter_, shift);
    if (!parsed) return false;
    value = *parsed;
    length = plain_text(value, text_at);
  }
  const auto size = static_cast<std::size_t>(length);
  if (field.size() <= last.field.size()) {
    std::memcpy(last.field.data(), field.data(), field.size());
    last.field_size = field.size();
    last.value = value;
    std::memcpy(last.text.data(), text_at, size);
    last.text_size = size;
  }
  batch.used += size;
  batch.ends.push_back(static_cast<std::uint32_t>(batch.used));
  return true;
}

// One row into the batch, or into the bad rows with what is wrong and
// what would be right.
void ApparentRun::take_row(ReadingBatch& batch) {
  const std::vector<std::string_view>& fields = fields_lines_.value;
  const std::size_t used = batch.used, ends = batch.ends.size();
  auto refuse = [&](std::ptrdiff_t column, const std::string& what) {
    batch.used = used;
    batch.ends.resize(ends);
    bad_lines_.value.add((column < 0 ? reader_->where() : column_where(column)) + what);
  };
  if (fields.size() != names_.size()) {
    return refuse(-1, std::to_string(fields.size()) + " fields where the header has " +
                          std::to_string(names_.size()) + "; one a column");
  }
  auto field = [&](std::ptrdiff_t column) { return fields[static_cast<std::size_t>(column)]; };
  std::int64_t station = 0, line = 0;
  if (!field_integer(field(in_.station), station)) {
    return refuse(in_.station, "station " + echoed(field(in_.station)) +
                                   " is not a whole number; every row needs its station");
  }
  const std::int64_t record = grid_->record_of(station);
  if (record < 0) {
    std::string problem;
    reading_record(*grid_, layout_, shape_, station, problem);
    return refuse(in_.station, problem);
  }
  if (!field_integer(field(in_.line), line)) {
    return refuse(in_.line, "line " + echoed(field(in_.line)) +
                                " is not a whole number; every row needs its line");
  }
  if (!grid_->has_line(line)) return refuse(in_.line, reading_line_problem(*grid_, layout_, line));
  // Room for the reading's texts: its numbers as written and rho_a, at
  // most plain_text_max each, and the fields passed through (a field that
  // is not UTF-8 is read as Windows-1252: at most three bytes for one).
  std::size_t room = 3 * static_cast<std::size_t>(plain_text_max);
  for (const std::size_t p : in_.passed) room += 3 * fields[p].size();
  if (batch.text.size() - batch.used < room) batch.text.resize(2 * (batch.used + room));
  Reading r{record, station, line, reader_->line_number(), 0.0, 0.0, 0.0, 0.0f,
            false,  false,   true};
  auto not_a_number = [&](std::ptrdiff_t column, const char* what) {
    const std::string_view text = field(column);
    // A decimal comma, quoted so as not to split the field, is no number
    // where commas separate the columns.
    const bool decimal_comma = delimiter_ == ',' && text.find(',') != std::string_view::npos &&
                               field_real(text, ';').has_value();
    refuse(column, std::string(what) + " " + echoed(text) + " is not a number; " +
                       (decimal_comma ? "in a comma-separated file decimals take a point "
                                        "(12.5), or the columns a semicolon"
                                      : "a decimal such as 12.5 is wanted, or empty or NA "
                                        "for a reading not taken"));
  };
  if (in_.by_resistance) {
    if (!read_cell(batch, in_.resistance, 0, 0, r.first, r.taken)) {
      return not_a_number(in_.resistance, "resistance");
    }
  } else {
    if (!read_cell(batch, in_.voltage, voltage_shift_, 0, r.first, r.taken)) {
      return not_a_number(in_.voltage, "voltage");
    }
    if (!read_cell(batch, in_.current, current_shift_, 1, r.second, r.taken)) {
      return not_a_number(in_.current, "current");
    }
    if (r.second == 0.0) {
      return refuse(in_.current, "the current is zero; a reading needs the current sent");
    }
  }
  r.k = lookup_lines_->value.k(record, line);
  r.has_k = gives_rho_a(r.k);
  r.rhoa = std::numeric_limits<double>::quiet_NaN();
  if (r.has_k && r.taken) {
    const double kd = r.k;
    r.rhoa = in_.by_resistance ? rho_a_of_resistance(kd, r.first) : rho_a(kd, r.first, r.second);
  }
  r.has_rhoa = r.has_k && r.taken && is_finite(r.rhoa);
  if (r.has_rhoa) {
    batch.used += static_cast<std::size_t>(plain_text(r.rhoa, batch.text.data() + batch.used));
  } else {
    r.rhoa = std::numeric_limits<double>::quiet_NaN();
  }
  batch.ends.push_back(static_cast<std::uint32_t>(batch.used));
  for (const std::size_t p : in_.passed) {
    std::string_view text = fields[p];
    std::string converted;
    if (!is_utf8(text)) {
      converted = to_utf8(text);
      text = converted;
    }
    std::memcpy(batch.text.data() + batch.used, text.data(), text.size());
    batch.used += text.size();
    batch.ends.push_back(static_cast<std::uint32_t>(batch.used));
  }
  batch.readings.push_back(r);
}

// Each finding is also said as it is found with --verbose.
template <typename Place>
void ApparentRun::found(PlaceTally& tally, const Place& place) {
  const std::optional<std::string> text = tally.found(place, request_.verbose);
  if (text && request_.verbose) say("warning: " + *text);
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
    }
    if (r.taken && r.has_k && !r.has_rhoa) {
      cells_[own_columns_ - 1] = Cell{};
      found(beyond_, [&] {
        return "station " + std::to_string(r.station) + " line " + std::to_string(r.line) +
               " (line " + std::to_string(r.source_line) + ")";
      });
    }
    if (!r.taken) {
      for (std::size_t c = 0; c < own_columns_; ++c) {
        if (cells_[c].text.empty()) cells_[c] = Cell{};
      }
      cells_[own_columns_ - 1] = Cell{};
      found(not_taken_, [&] {
        return "station " + std::to_string(r.station) + " line " + std::to_string(r.line) +
               " (line " + std::to_string(r.source_line) + ")";
      });
    } else if (!r.has_k) {
      cells_[own_columns_ - 1] = Cell{};
      found(no_k_, [&] {
        return "station " + std::to_string(r.station) + " line " + std::to_string(r.line) +
               " (line " + std::to_string(r.source_line) + ", K " + shortest_text(r.k) + ")";
      });
    }
    const auto bit = static_cast<std::size_t>((r.record - 1) * grid.line_count() +
                                              (r.line - grid.first_line()));
    if (seen_[bit]) {
      found(repeated_, [&] {
        return "station " + std::to_string(r.station) + " line " + std::to_string(r.line) +
               " (line " + std::to_string(r.source_line) + ")";
      });
    }
    seen_[bit] = true;
    if (r.has_rhoa) {
      median_.add(r.rhoa);
      if (r.rhoa < 0.0) {
        found(negative_, [&] {
          return "station " + std::to_string(r.station) + " line " + std::to_string(r.line) +
                 " (line " + std::to_string(r.source_line) + ")";
        });
      }
    }
    // A reading not taken is no datum of the exchange format.
    if (r.taken || request_.format != RowFormat::udf) {
      rows_->row(Row{r.record, r.station, r.line, grid.position(r.station, r.line), r.k, cells_});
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
  readings_ += static_cast<std::int64_t>(batch.readings.size());
  if (!batch.error.empty()) fault_ = batch.error;
  // The first failed write ends the reading too: the rest could go nowhere.
  return out_->error() == 0;
}

// The layout's warnings (said already, before the readings) and the
// readings' own.
std::vector<std::string> ApparentRun::summary_warnings() {
  const Grid& grid = *grid_;
  if (!request_.quiet || figure_outputs_.wants_report()) {
    for (std::int64_t r = 1; r <= stations_; ++r) {
      for (std::int64_t l = grid.first_line(); l <= grid.last_line(); ++l) {
        if (seen_[static_cast<std::size_t>((r - 1) * grid.line_count() + (l - grid.first_line()))]) {
          continue;
        }
        found(unread_, [&] {
          return "station " + std::to_string(grid.station(r)) + " line " + std::to_string(l);
        });
      }
    }
  }
  std::vector<std::string> warnings;
  const BadRows& bad = bad_lines_.value;
  if (bad.count > 0) {
    warnings = bad.first;
    const auto more = bad.count - static_cast<std::int64_t>(bad.first.size());
    if (more > 0) warnings.push_back("and " + grouped(more) + " more bad rows");
    warnings.push_back(grouped(bad.count) + " bad row" + (bad.count == 1 ? "" : "s") +
                       " skipped (--skip-bad-rows)");
  }
  if (readings_ == 0) warnings.push_back(file_ + " has no readings");
  if (std::string line = median_.implausible(); !line.empty()) warnings.push_back(std::move(line));
  const std::int64_t cells = stations_ * grid.line_count();
  for (const auto& [finding, tally] : {std::pair{ReadingFinding::repeated, &repeated_},
                                       std::pair{ReadingFinding::no_rho_a, &no_k_},
                                       std::pair{ReadingFinding::rho_a_beyond, &beyond_},
                                       std::pair{ReadingFinding::negative_rho_a, &negative_},
                                       std::pair{ReadingFinding::not_taken, &not_taken_},
                                       std::pair{ReadingFinding::unread, &unread_}}) {
    if (std::string line = reading_warning(finding, *tally, cells); !line.empty()) {
      warnings.push_back(std::move(line));
    }
  }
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
        {"voltage and current columns",
         std::string(voltage_shift_ == 6   ? "\u00b5V"
                     : voltage_shift_ == 3 ? "mV"
                                                   : "V") +
             " and " + (current_shift_ == 3 ? "mA" : "A")});
  }
  report.settings.push_back(
      {"K", request_.exact_dipole ? "exact dipole (M and N at their true positions)"
                                  : "point dipole"});
  report.summary.push_back(grouped(readings_) + " readings of " +
                           grouped(stations_ * grid.line_count()) + " stations and lines (" +
                           grouped(stations_) + " stations on " + grouped(grid.line_count()) +
                           " lines)");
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

int run_apparent(const ApparentRequest& request) { return ApparentRun(request).run(); }

}  // namespace rhofac::tools
