// rhofac apparent --survey of a block of several setups: every setup's
// readings by station and line, named as the crew names them, each with
// the K of its own setup's table, merged into one set of rows in the
// survey's frame and, with --level, levelled on the stations and lines two
// setups both read.
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/commands.hpp"
#include "commands/level_pass.hpp"
#include "commands/survey_frame.hpp"
#include "commands/survey_run.hpp"
#include "figures/report_decays.hpp"
#include "formats/placed_rows.hpp"
#include "io/fields.hpp"
#include "io/output_files.hpp"
#include "io/pipeline.hpp"
#include "io/readings.hpp"
#include "io/text.hpp"
#include "io/write_behind.hpp"
#include "numbers/numbers.hpp"
#include "survey/levelling.hpp"
#include "survey/reading_loop.hpp"
#include "survey/reading_rows.hpp"
#include "survey/warnings.hpp"

namespace rhofac::tools {
namespace {

using SurveyFile = BlockFile;
using SurveyReading = BlockReading;

// The texts of a setup's station and line: x, y, the easting and
// northing, K.
struct PlaceTexts {
  std::size_t setup = 0;
  std::int64_t x = 0, y = 0;
  std::size_t count = 0;  // 0: none kept
  std::array<std::uint16_t, 6> starts{};
  std::array<char, 5 * plain_text_max> text{};
};

// What a row is put together in, one a thread: its cells, the crew's
// names of its station and line, its passed fields, and the texts of the
// stations and lines met lately.
struct RowParts {
  RowCells cells;
  std::array<std::array<char, name_size>, 2> names{};
  std::vector<std::string_view> passed;
  std::vector<PlaceTexts> places = std::vector<PlaceTexts>(1024);
};

// The head of every setup's rows as CSV (setup, station and line by the
// crew's names, x, y, [easting, northing], k), put together once and
// shared by every thread, where the setups' stations and lines are few
// enough to keep (readings come back to them over and over).
struct CsvHeads {
  static constexpr std::int64_t cells_max = std::int64_t{1} << 17;
  std::vector<std::size_t> first;     // a setup's first cell
  std::vector<std::uint32_t> starts;  // where each cell's text starts, and the last ends
  std::string text;
  std::string_view head(std::size_t cell) const {
    return {text.data() + starts[cell], starts[cell + 1] - starts[cell]};
  }
};

// A run of one file's lines, from their bytes as read to their rows:
// taken from the files in order, worked out on whichever thread took
// them, then committed in order. Each thread keeps its batch for the
// whole run.
struct SurveyBatch {
  // Lines a batch takes at the most, and bytes of lines apart from its
  // first: enough that handing a batch on is a small part of its time, few
  // enough that the batches of many threads take little memory.
  static constexpr std::size_t lines_max = 1024;
  static constexpr std::size_t bytes_max = std::size_t{64} << 10;
  TakenLines taken;
  std::size_t file = 0;  // of the files, the one the lines are of
  std::string error;     // a file that could not be opened or read ended the reading
  // This thread's reader of rows, made at its first batch.
  std::optional<BlockRows> rows_in;
  std::vector<std::string_view> fields;
  // Worked out: the readings with their texts, the bad rows.
  ReadingBatch texts;
  std::vector<SurveyReading> readings;
  BadRows bad;
  // The rows as CSV, where the work puts them together (each CSV row is
  // its own; the other formats' rows follow from those before them).
  RowParts parts;
  std::vector<char> rows;
  std::size_t rows_used = 0;
};

class SurveyApparent {
 public:
  SurveyApparent(const ApparentRequest& request, const SurveySetups& survey)
      : request_(request), survey_(survey) {}
  int run();

 private:
  int check();
  int read_headers();
  int read_header(SurveyFile& file);
  int open_outputs();
  // Reads every file in batches, taken in turn, worked out side by side
  // and handed to take in the files' order; with writing, the rows too,
  // and bad rows end the run unless skipped.
  template <typename Take>
  int read_all(bool writing, Take&& take);
  bool take(SurveyBatch& batch);
  void work(SurveyBatch& batch, bool writing);
  std::size_t take_file_ = 0;
  std::unique_ptr<InputFile> take_input_;
  std::unique_ptr<CsvReader> take_reader_;
  bool rows_csv_ = false;  // the work puts the rows together
  std::string fault_;
  void write(const SurveyReading& s, const SurveyFile& file);
  void picture(const SurveyReading& s, const SurveyFile& file);
  // A reading's value of a column the map could show; the vector files'
  // fields (every such column) and a reading's values of them.
  double value_of(const SurveyReading& s, const SurveyFile& file, const std::string& column) const;
  std::vector<std::string> field_names_;
  std::vector<double> field_values_;
  std::span<const Cell> row_cells(const SurveyReading& s, const SurveyFile& file,
                                  RowParts& parts) const;
  void head_cells(const SurveyReading& s, RowParts& parts) const;
  void tail_cells(const SurveyReading& s, const SurveyFile& file, RowParts& parts) const;
  const PlaceTexts& place_texts(const SurveyReading& s, RowParts& parts) const;
  void write_place(std::size_t setup, std::int64_t x, std::int64_t y, float k, PlaceTexts& p) const;
  void make_csv_heads();
  void put_csv_row(const SurveyReading& s, const SurveyFile& file, SurveyBatch& batch) const;
  CsvHeads heads_;
  int fit_levels_first();
  int fit_masters_first();
  MasterDecays masters_;  // each setup's, with --master-decay
  // The report's map of how many setups read each station and line.
  std::string overlap_map() const;
  std::unordered_map<std::size_t, std::vector<std::uint16_t>> read_by_;  // frame cell: setups
  int finish();

  const ApparentRequest& request_;
  const SurveySetups& survey_;
  SurveyFrame frame_;
  std::vector<SurveyFile> files_;
  std::vector<std::string> passed_;  // the rows' passed columns, by name
  bool by_resistance_ = false;
  // The rows' derived figures and decays (block_own_columns), the decays
  // and deviations found, and the report's master decay.
  bool derived_ = false, decay_ = false;
  PlaceTally decay_flagged_;
  std::optional<DeviationFindings> deviations_;
  ReportDecays decays_;
  void find_ip(const SurveyReading& s, const SurveyFile& file);
  // A setup's station and line read again: the report's, and the errors
  // of udf and protocol.
  std::optional<RepeatedReadings> repeats_;
  OutputSet outputs_;
  OutputStream* out_ = nullptr;
  std::unique_ptr<FreeRowWriter> rows_;
  std::optional<WriteBehind> write_behind_;  // of the CSV rows, on several threads
  // udf: every electrode once at its grid x and y, each setup's A and B
  // its own; the reading, rho_a and the chargeability of each datum.
  std::unique_ptr<PlacedUdfWriter> udf_;
  bool udf_chargeability_ = false;
  void write_udf(const SurveyReading& s);
  // protocol: every electrode on its survey line, each setup's A and B on
  // the line they stand on.
  std::unique_ptr<PlacedProtocolWriter> protocol_;
  void write_protocol(const SurveyReading& s);
  // udf and protocol: a reading's own errors from its file's stacking
  // deviations (R's as a fraction, the chargeability's in mV/V; NaN:
  // none), and those of the data without.
  std::array<double, 2> own_errors(const SurveyReading& s) const;
  DataErrors data_errors_;
  // A, B, M and N of a reading at the grid's x and y from the first
  // setup's A.
  std::array<Point3, 4> electrodes(const SurveyReading& s) const;
  int open_udf();
  void open_rows();
  FigureOutputs figures_;
  MapQuantity map_as_;
  std::string quantity_;
  RowCells cells_;                    // of an exchange file's datum
  RowParts parts_;                    // of a row put together by the commits
  std::vector<std::int64_t> counts_;  // readings a setup
  // What a setup's readings show as a whole: readings not taken, without
  // rho_a (K zero or not finite there), with a negative rho_a, the first
  // few of each by name, and the median rho_a.
  struct Findings {
    std::array<std::int64_t, 3> counts{};
    std::array<std::vector<std::string>, 3> first;
    MedianOfMagnitudes median;
  };
  std::vector<Findings> findings_;
  void find(const SurveyReading& s, const SurveyFile& file);
  std::string place_of(const SurveyReading& s, const SurveyFile& file) const;
  std::string setup_place(const SurveyReading& s) const;  // "setup S1 9100E 9800N"
  std::vector<std::string> findings_said() const;
  BadRows bad_;
  LevelPassFound levelled_;
  std::string line_id_;
  std::optional<std::pair<std::size_t, std::int64_t>> line_of_rows_;  // setup and y
  std::string error_;
};

int SurveyApparent::check() {
  if (survey_.setups.size() > 65535) return fail("a survey of more than 65,535 setups", exit_usage);
  if (request_.format == RowFormat::protocol && request_.output == "-") {
    return fail(
        "--format protocol writes two files, the measurements and their electrodes: give -o "
        "FILE (" +
            protocol_electrode_file("FILE.dat") + " is written beside FILE.dat)",
        exit_usage);
  }
  if ((request_.format == RowFormat::udf || request_.format == RowFormat::protocol) &&
      request_.level) {
    return fail(
        "--level: udf and protocol take the readings as measured; the levelled ones are "
        "written as csv, json or xyz",
        exit_usage);
  }
  if (!request_.reference_setup.empty() && !request_.level) {
    return fail("--reference-setup is the reference of --level; give both", exit_usage);
  }
  if (const int status =
          frame_.lay_out(survey_, request_.max_values, request_.exact_dipole, request_.placement);
      status != 0) {
    return status;
  }
  keep_whole_tables(frame_.setups(), request_.exact_dipole);
  // The survey's files: each setup's own, and one of every setup's rows.
  for (std::size_t s = 0; s < survey_.setups.size(); ++s) {
    for (const std::string& path : survey_.setups[s].plan().readings) {
      SurveyFile file;
      file.path = file.name = path;
      file.setup = s;
      files_.push_back(std::move(file));
    }
  }
  if (!request_.readings.empty()) {
    SurveyFile file;
    file.path = file.name = request_.readings;
    files_.push_back(std::move(file));
  }
  if (files_.empty()) {
    return fail(survey_.path +
                    ": no readings: give each setup its readings, or the survey one "
                    "file of them with a setup column (--readings)",
                exit_usage);
  }
  for (const SurveyFile& file : files_) {
    if (file.path == "-") {
      return fail(
          "apparent --survey of setups reads its files more than once: give them as "
          "files, not standard input",
          exit_usage);
    }
  }
  counts_.assign(survey_.setups.size(), 0);
  return read_headers();
}

int SurveyApparent::read_header(SurveyFile& file) {
  InputFile input;
  if (!input.open(file.path, error_)) return fail("--readings " + error_, exit_usage);
  CsvReader reader(input, file.name);
  if (!reader.header(file.names, error_)) return fail(error_, exit_usage);
  if (const std::string problem =
          block_columns(file, request_.columns,
                        {request_.voltage_shift, request_.voltage_unit_given, "--voltage-unit"},
                        {request_.current_shift, request_.current_unit_given, "--current-unit"},
                        reader.delimiter());
      !problem.empty()) {
    return fail(reader.where() + problem, exit_usage);
  }
  return 0;
}

int SurveyApparent::read_headers() {
  for (SurveyFile& file : files_) {
    if (const int status = read_header(file); status != 0) return status;
  }
  // Every file's other columns, by name, once.
  if (const std::string problem = merge_block_columns(files_, passed_); !problem.empty()) {
    return fail(problem, exit_usage);
  }
  by_resistance_ = files_.front().columns.by_resistance;
  std::vector<std::string> numeric = {"rhoa", "k"};
  if (request_.level) numeric.emplace_back("rhoa_levelled");
  // The figures derived from a chargeability in mV/V (the files' units
  // are alike), and the decays of files with windows.
  derived_ = std::any_of(files_.begin(), files_.end(), [](const SurveyFile& f) {
    return f.chargeability >= 0 && !f.columns.chargeability_ms;
  });
  decay_ = std::any_of(files_.begin(), files_.end(), [](const SurveyFile& f) { return f.decay; });
  if (request_.master_decay && !decay_) {
    return fail(
        "--master-decay: no readings file of the survey has IP windows (three or more, with "
        "their widths) to judge decays by",
        exit_usage);
  }
  for (std::string& name : block_derived_numbers(derived_, decay_, request_.master_decay)) {
    numeric.push_back(std::move(name));
  }
  numeric.insert(numeric.end(), passed_.begin(), passed_.end());
  // The chargeability by its role's name too, whatever its columns'.
  const bool charge_alias =
      std::any_of(files_.begin(), files_.end(),
                  [](const SurveyFile& f) { return f.chargeability >= 0; }) &&
      std::find(numeric.begin(), numeric.end(), "chargeability") == numeric.end();
  if (charge_alias) numeric.emplace_back("chargeability");
  if (const std::string problem =
          choose_map_quantity(request_.figures.map_quantity, numeric, quantity_);
      !problem.empty()) {
    return fail(problem, exit_usage);
  }
  if (charge_alias) numeric.pop_back();  // the vector files have its column already
  field_names_ = std::move(numeric);
  return 0;
}

int SurveyApparent::open_outputs() {
  for (const SurveyFile& file : files_) outputs_.add_input("--readings", file.path);
  outputs_.add_input("--survey", survey_.path);
  outputs_.force(request_.force);
  out_ = outputs_.open("-o", request_.output, error_, true);
  if (out_ == nullptr || !figures_.open(outputs_, request_.figures, error_)) {
    return open_failed(outputs_, error_);
  }
  if (GisOutputs* gis = figures_.gis()) gis->fields(field_names_);
  say_notices(outputs_);
  if (request_.format == RowFormat::udf) {
    if (const int status = open_udf(); status != 0) return status;
  } else if (request_.format == RowFormat::protocol) {
    OutputStream* electrodes =
        outputs_.open("-o", protocol_electrode_file(request_.output), error_);
    if (electrodes == nullptr) return open_failed(outputs_, error_);
    const bool ip = std::any_of(files_.begin(), files_.end(),
                                [](const SurveyFile& f) { return f.chargeability >= 0; });
    data_errors_ = stated_errors(request_);
    protocol_ = std::make_unique<PlacedProtocolWriter>(*out_, *electrodes, ip, &data_errors_);
    if (!protocol_->begin(error_))
      return fail("-o " + request_.output + ": " + error_, exit_output);
  } else {
    open_rows();
  }
  if (request_.figures.any()) {
    // Profiles along the crew's station names, whose numbers are the grid's.
    map_as_ =
        figures_.start_readings(frame_.frame().layout(), frame_.grid(), quantity_, PlotX::station);
    figures_.mark_setups(frame_.marks(), frame_.names());
  }
  return 0;
}

void SurveyApparent::open_rows() {
  std::vector<std::string> names = block_own_columns(survey_, by_resistance_, request_.level,
                                                     derived_, decay_, request_.master_decay);
  const std::size_t own = names.size();
  names.insert(names.end(), passed_.begin(), passed_.end());
  rows_ = make_free_row_writer(request_.format, *out_, names, own);
  rows_->begin("apparent resistivity of " + std::to_string(survey_.setups.size()) +
               " setups from " + survey_.path + " (K of each setup's table)");
}

int SurveyApparent::open_udf() {
  std::vector<Column> columns = {{"resistance", "r", ""}};
  if (!by_resistance_) {
    columns.push_back({"voltage", "u", ""});
    columns.push_back({"current", "i", ""});
  }
  columns.push_back({"rhoa", "rhoa", ""});
  udf_chargeability_ = std::any_of(files_.begin(), files_.end(),
                                   [](const SurveyFile& f) { return f.chargeability >= 0; });
  if (udf_chargeability_) columns.push_back({"chargeability", "ip", "", false});
  // Each datum's own errors where its file has stacking deviations (the
  // others' are the stated ones).
  columns.push_back({"deviation", "err", ""});
  if (udf_chargeability_) columns.push_back({"deviation_m", "iperr", ""});
  udf_ = std::make_unique<PlacedUdfWriter>(*out_, std::move(columns));
  data_errors_ = stated_errors(request_);
  udf_->errors(&data_errors_);
  if (!udf_->begin(error_)) return fail("-o " + request_.output + ": " + error_, exit_output);
  return 0;
}

// A datum: A and B of its setup, M and N either side of its station along
// A->B (M toward A), at the grid's x and y from the first setup's A (the
// inversion packages' frames are local ones, and take far coordinates for
// remote electrodes).
std::array<Point3, 4> SurveyApparent::electrodes(const SurveyReading& s) const {
  const SetupPlan& plan = survey_.setups[s.setup].plan();
  const SetupPlan& first = survey_.setups.front().plan();
  auto at_x = [&](std::int64_t x) { return static_cast<double>(x - first.a[0]); };
  auto at_y = [&](std::int64_t y) { return static_cast<double>(y - first.a[1]); };
  const double toward_b = plan.b[0] > plan.a[0] ? 1.0 : -1.0, half = plan.mn / 2;
  const double x = at_x(s.x), y = at_y(s.y);
  return {Point3{at_x(plan.a[0]), at_y(plan.a[1]), 0.0},
          Point3{at_x(plan.b[0]), at_y(plan.b[1]), 0.0}, Point3{x - toward_b * half, y, 0.0},
          Point3{x + toward_b * half, y, 0.0}};
}

void SurveyApparent::write_udf(const SurveyReading& s) {
  const Reading& r = s.reading();
  if (!r.taken) return;  // a reading not taken is no datum
  const std::array<Point3, 4> at = electrodes(s);
  cells_.begin(8);
  auto number = [&](double value) {
    is_finite(value) ? cells_.written(plain_text(value, cells_.room())) : cells_.add_empty();
  };
  if (by_resistance_) {
    number(r.first);
  } else {
    number(r.first / r.second);
    number(r.first);
    number(r.second);
  }
  number(r.rhoa);
  if (udf_chargeability_) number(s.m);
  const std::array<double, 2> own = own_errors(s);
  number(own[0]);
  if (udf_chargeability_) number(own[1]);
  udf_->datum(at, is_finite(r.k) ? static_cast<double>(r.k) : std::nan(""), cells_.row());
}

// A measurement: each electrode on the crew's line it stands on, A and B
// on their setup's.
void SurveyApparent::write_protocol(const SurveyReading& s) {
  const Reading& r = s.reading();
  if (!r.taken) return;  // a reading not taken is no measurement
  const std::array<Point3, 4> at = electrodes(s);
  const std::int64_t ab_line = survey_.setups[s.setup].plan().a[1];
  std::array<PlacedProtocolWriter::Electrode, 4> e;
  for (std::size_t i = 0; i < 4; ++i) e[i] = {i < 2 ? ab_line : s.y, at[i].x, at[i].y};
  const std::array<double, 2> own = own_errors(s);
  protocol_->datum(e, by_resistance_ ? r.first : r.first / r.second, s.m, own[0], own[1]);
}

std::array<double, 2> SurveyApparent::own_errors(const SurveyReading& s) const {
  return {s.deviation / 100.0, s.deviation_m};
}

void SurveyApparent::write(const SurveyReading& s, const SurveyFile& file) {
  if (udf_ || protocol_) {
    udf_ ? write_udf(s) : write_protocol(s);
  } else if (!rows_csv_) {
    // xyz: a setup's line begins where the rows move to another.
    if (const std::pair at{s.setup, s.y}; at != line_of_rows_) {
      line_of_rows_ = at;
      line_id_ = survey_.setups[s.setup].plan().id + " " + name_text(s.y, survey_.grid.lines);
      rows_->line(line_id_);
    }
    rows_->row(row_cells(s, file, parts_));
  }
  picture(s, file);
}

// A row's cells: its setup, station and line by the crew's names, the
// grid's x and y (and the easting and northing), K, the reading, rho_a,
// the levelled values, then the file's other columns where the rows have
// them, by name.
std::span<const Cell> SurveyApparent::row_cells(const SurveyReading& s, const SurveyFile& file,
                                                RowParts& parts) const {
  parts.cells.begin(24 + passed_.size());
  head_cells(s, parts);
  tail_cells(s, file, parts);
  return parts.cells.row();
}

void SurveyApparent::head_cells(const SurveyReading& s, RowParts& parts) const {
  RowCells& cells = parts.cells;
  cells.add_text(survey_.setups[s.setup].plan().id);
  for (std::size_t i = 0; i < 2; ++i) {
    char* name = parts.names[i].data();
    cells.add_text({name, name_chars(i == 0 ? s.x : s.y,
                                     i == 0 ? survey_.grid.stations : survey_.grid.lines, name)});
  }
  const PlaceTexts& place = place_texts(s, parts);
  for (std::size_t i = 0; i < place.count; ++i) {
    const std::string_view text(place.text.data() + place.starts[i],
                                place.starts[i + 1] - place.starts[i]);
    text.empty() ? cells.add_empty() : cells.add_number(text);
  }
}

void SurveyApparent::tail_cells(const SurveyReading& s, const SurveyFile& file,
                                RowParts& parts) const {
  const Reading& r = s.reading();
  const std::size_t own_texts = by_resistance_ ? 2 : 3;  // the reading's cells and rho_a
  RowCells& cells = parts.cells;
  for (std::size_t c = 0; c + 1 < own_texts; ++c) {
    const std::string_view text = s.cell(c);
    text.empty() || !r.taken ? cells.add_empty() : cells.add_number(text);
  }
  r.has_rhoa ? cells.add_number(s.cell(own_texts - 1)) : cells.add_empty();
  if (request_.level) {
    const SetupLevel& level = levelled_.levels.setups[s.setup];
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    for (const double value : {r.has_rhoa ? r.rhoa * level.factor : none, level.factor,
                               is_finite(s.m) ? s.m + level.offset : none,
                               file.chargeability >= 0 ? level.offset : none}) {
      is_finite(value) ? cells.written(plain_text(value, cells.room())) : cells.add_empty();
    }
  }
  auto number = [&](double value) {
    is_finite(value) ? cells.written(plain_text(value, cells.room())) : cells.add_empty();
  };
  if (derived_) {
    const double normalised = r.has_rhoa ? s.m / r.rhoa : DecayFit::none;
    number(normalised);
    number(1000.0 * normalised);
  }
  if (decay_) {
    number(s.decay.m_windows);
    number(s.decay.b);
    number(s.decay.rms);
    if (request_.master_decay) number(s.decay.deviation);
    const std::string_view flag = decay_flag_name(s.decay.flag);
    flag.empty() ? cells.add_empty() : cells.add_text(flag);
  }
  std::vector<std::string_view>& passed = parts.passed;
  passed.assign(passed_.size(), std::string_view());
  for (std::size_t j = 0; j < file.merged.size(); ++j) {
    if (file.merged[j] >= 0)
      passed[static_cast<std::size_t>(file.merged[j])] = s.cell(own_texts + j);
  }
  for (const std::string_view text : passed) cells.add_text(text);
}

// A row as CSV: its head as kept (or put together here), then the rest.
void SurveyApparent::put_csv_row(const SurveyReading& s, const SurveyFile& file,
                                 SurveyBatch& batch) const {
  RowParts& parts = batch.parts;
  parts.cells.begin(24 + passed_.size());
  std::string_view head;
  if (!heads_.first.empty()) {
    const Reading& r = s.reading();
    const Grid& grid = *frame_.setups()[s.setup].grid;
    head = heads_.head(
        heads_.first[s.setup] +
        static_cast<std::size_t>((r.record - 1) * grid.line_count() + r.line - grid.first_line()));
  } else {
    head_cells(s, parts);
  }
  const std::size_t head_cells_end = parts.cells.row().size();
  tail_cells(s, file, parts);
  const std::span<const Cell> cells = parts.cells.row();
  PlacedCsvLine line(batch.rows, batch.rows_used, head.size() + 2);
  if (!heads_.first.empty()) line.add_raw(head);
  line.add_cells(heads_.first.empty() ? cells : cells.subspan(head_cells_end));
  line.end();
}

// Every setup's heads, where they are few enough.
void SurveyApparent::make_csv_heads() {
  std::int64_t places = 0;
  for (const SetupTable& table : frame_.setups()) {
    places += table.grid->stations() * table.grid->line_count();
  }
  if (places > CsvHeads::cells_max) return;
  PlaceTexts place;
  RowParts parts;
  std::vector<char> row(512);
  for (std::size_t setup = 0; setup < frame_.setups().size(); ++setup) {
    const SetupTable& table = frame_.setups()[setup];
    const Grid& grid = *table.grid;
    KLookup lookup(table.frame->layout(), table.shape, request_.exact_dipole, &table.whole);
    heads_.first.push_back(heads_.starts.size());
    for (std::int64_t record = 1; record <= grid.stations(); ++record) {
      for (std::int64_t line = grid.first_line(); line <= grid.last_line(); ++line) {
        const std::int64_t x = table.frame->x_of(grid.station(record));
        const std::int64_t y = table.frame->y_of(line);
        write_place(setup, x, y, lookup.k(record, line), place);
        // The head's cells, as a row's are.
        const std::string station = name_text(x, survey_.grid.stations);
        const std::string line_name = name_text(y, survey_.grid.lines);
        RowCells& cells = parts.cells;
        cells.begin(8);
        cells.add_text(survey_.setups[setup].plan().id);
        cells.add_text(station);
        cells.add_text(line_name);
        for (std::size_t i = 0; i < place.count; ++i) {
          const std::string_view text(place.text.data() + place.starts[i],
                                      place.starts[i + 1] - place.starts[i]);
          text.empty() ? cells.add_empty() : cells.add_number(text);
        }
        std::size_t used = 0;
        PlacedCsvLine csv(row, used, 0);
        csv.add_cells(cells.row());
        csv.end();  // the head without its line end
        heads_.starts.push_back(static_cast<std::uint32_t>(heads_.text.size()));
        heads_.text.append(row.data(), used - 2);
      }
    }
  }
  heads_.starts.push_back(static_cast<std::uint32_t>(heads_.text.size()));
}

// The texts of a setup's station and line, written once while the
// station is at hand (readings come a line or a stretch at a time, and a
// station is read again and again).
const PlaceTexts& SurveyApparent::place_texts(const SurveyReading& s, RowParts& parts) const {
  const std::size_t slot =
      (static_cast<std::size_t>(s.x) * 31 + static_cast<std::size_t>(s.y) * 7 + s.setup) %
      parts.places.size();
  PlaceTexts& p = parts.places[slot];
  if (p.count > 0 && p.setup == s.setup && p.x == s.x && p.y == s.y) return p;
  write_place(s.setup, s.x, s.y, s.reading().k, p);
  return p;
}

void SurveyApparent::write_place(std::size_t setup, std::int64_t x, std::int64_t y, float k,
                                 PlaceTexts& p) const {
  p.setup = setup;
  p.x = x;
  p.y = y;
  p.count = 0;
  char* const begin = p.text.data();
  char* at = begin;
  auto done = [&] { p.starts[++p.count] = static_cast<std::uint16_t>(at - begin); };
  p.starts[0] = 0;
  for (const std::int64_t v : {x, y}) {
    at = std::to_chars(at, at + plain_text_max, v).ptr;
    done();
  }
  if (survey_.grid.has_origin) {
    const auto g = survey_.grid.ground(static_cast<double>(x), static_cast<double>(y));
    for (const double v : g) {
      at += plain_text(v, at);
      done();
    }
  }
  if (is_finite(k)) at += plain_text(k, at);
  done();
}

std::string SurveyApparent::overlap_map() const {
  const Grid& grid = frame_.grid();
  MapQuantity quantity;
  quantity.column = "setups";
  quantity.label = "setups reading it";
  quantity.readings = true;
  MapSampler map(frame_.frame().layout(), grid, quantity,
                 useful_area(grid, 1.0 / 3.0, std::nullopt));
  for (const auto& [cell, setups] : read_by_) {
    const auto at = static_cast<std::int64_t>(cell);
    map.add(at % grid.stations() + 1, at / grid.stations() + grid.first_line(),
            static_cast<double>(setups.size()), false, false);
  }
  map.setups(frame_.marks());
  map.names(frame_.names());
  return map.svg("Where the setups overlap: setups reading each station and line");
}

// A reading's place, for what is said of it.
std::string SurveyApparent::place_of(const SurveyReading& s, const SurveyFile& file) const {
  return setup_place(s) + " (" + file.name + " line " + std::to_string(s.reading().source_line) +
         ")";
}

std::string SurveyApparent::setup_place(const SurveyReading& s) const {
  return "setup " + survey_.setups[s.setup].plan().id + " " +
         name_text(s.x, survey_.grid.stations) + " " + name_text(s.y, survey_.grid.lines);
}

// Its decay and stacking deviations, judged and counted; its repeats.
void SurveyApparent::find_ip(const SurveyReading& s, const SurveyFile& file) {
  const Reading& r = s.reading();
  if (!r.taken) return;
  if (repeats_) {
    const std::uint64_t key = (static_cast<std::uint64_t>(s.setup) << 48) ^
                              (static_cast<std::uint64_t>(s.x) * 0x9E3779B97F4A7C15ULL) ^
                              static_cast<std::uint64_t>(s.y);
    if (const int which =
            repeats_->add(key, r.has_rhoa ? r.rhoa : DecayFit::none, s.m, r.source_line)) {
      repeats_->name_largest(which, setup_place(s) + ", " + file.name);
    }
  }
  if (file.decay && s.decay.flag != DecayFlag::none) {
    decay_flagged_.found(
        [&] { return place_of(s, file) + " (" + decay_flag_name(s.decay.flag) + ")"; }, false);
  }
  if (file.decay && figures_.wants_report()) {
    decays_.add(block_windows(file, s), s.decay, [&] { return place_of(s, file); });
  }
  if (file.deviation >= 0 || file.deviation_m >= 0) {
    deviations_->add_values(s.deviation, s.deviation_m, [&] { return place_of(s, file); });
  }
}

void SurveyApparent::find(const SurveyReading& s, const SurveyFile& file) {
  const Reading& r = s.reading();
  find_ip(s, file);
  Findings& f = findings_[s.setup];
  const int kind = !r.taken ? 0 : !r.has_rhoa ? 1 : r.rhoa < 0 ? 2 : -1;
  if (r.has_rhoa) f.median.add(r.rhoa);
  if (kind < 0) return;
  const auto k = static_cast<std::size_t>(kind);
  // The first three, or with --verbose every one.
  if (++f.counts[k] <= 3 || request_.verbose) {
    f.first[k].push_back(name_text(s.x, survey_.grid.stations) + " " +
                         name_text(s.y, survey_.grid.lines) + " (" + file.name + " line " +
                         std::to_string(r.source_line) + ")");
  }
}

std::vector<std::string> SurveyApparent::findings_said() const {
  static const char* const what[] = {
      "not taken (an empty or NA cell), kept without rho_a",
      "without rho_a: K is zero or not finite there",
      "with a negative apparent resistivity (reversed potential leads?)"};
  std::vector<std::string> out;
  for (std::size_t s = 0; s < findings_.size(); ++s) {
    const Findings& f = findings_[s];
    const std::string setup = "setup " + printable(survey_.setups[s].plan().id) + ": ";
    for (std::size_t k = 0; k < 3; ++k) {
      if (f.counts[k] == 0) continue;
      std::string places;
      for (const std::string& place : f.first[k]) places += (places.empty() ? "" : ", ") + place;
      out.push_back(setup + grouped(f.counts[k]) + (f.counts[k] == 1 ? " reading " : " readings ") +
                    what[k] + ": " + places +
                    (f.counts[k] > static_cast<std::int64_t>(f.first[k].size())
                         ? " and " +
                               grouped(f.counts[k] - static_cast<std::int64_t>(f.first[k].size())) +
                               " more (--verbose lists them all)"
                         : ""));
    }
    if (const std::string odd = f.median.implausible(); !odd.empty()) out.push_back(setup + odd);
    if (counts_[s] == 0) out.push_back(setup + "no readings");
  }
  return out;
}

// The reading on the survey's map and profiles.
void SurveyApparent::picture(const SurveyReading& s, const SurveyFile& file) {
  MapSampler* map = figures_.map();
  PlotSampler* plot = figures_.plot();
  GisOutputs* gis = figures_.gis();
  const Reading& r = s.reading();
  if ((map == nullptr && plot == nullptr && gis == nullptr) || !r.taken) return;
  const auto cell = frame_.cell(s.x, s.y);
  if (!cell) return;
  if (request_.level && figures_.wants_report()) {
    const Grid& grid = frame_.grid();
    std::vector<std::uint16_t>& setups = read_by_[static_cast<std::size_t>(
        (cell->second - grid.first_line()) * grid.stations() + cell->first - 1)];
    const auto setup = static_cast<std::uint16_t>(s.setup);
    if (std::find(setups.begin(), setups.end(), setup) == setups.end()) setups.push_back(setup);
  }
  const double value = value_of(s, file, quantity_);
  const bool no_k = (quantity_ == "k" || quantity_.rfind("rhoa", 0) == 0) && !r.has_k;
  if (map != nullptr) map->add(cell->first, cell->second, value, no_k, false);
  if (plot != nullptr) plot->add(cell->first, cell->second, value);
  if (gis != nullptr && !no_k) {
    field_values_.clear();
    if (gis->wants_fields()) {
      for (const std::string& name : field_names_) field_values_.push_back(value_of(s, file, name));
    }
    gis->add(cell->first, cell->second, value, field_values_);
  }
}

double SurveyApparent::value_of(const SurveyReading& s, const SurveyFile& file,
                                const std::string& column) const {
  const Reading& r = s.reading();
  if (column == "rhoa") return r.rhoa;
  if (column == "k") return r.k;
  if (column == "rhoa_levelled") return r.rhoa * levelled_.levels.setups[s.setup].factor;
  if (derived_ && (column == "m_normalised" || column == "metal_factor")) {
    const double normalised = r.has_rhoa ? s.m / r.rhoa : DecayFit::none;
    return column == "m_normalised" ? normalised : 1000.0 * normalised;
  }
  if (decay_ && column == "m_windows") return s.decay.m_windows;
  if (decay_ && column == "decay_b") return s.decay.b;
  if (decay_ && column == "decay_rms") return s.decay.rms;
  if (decay_ && column == "decay_deviation") return s.decay.deviation;
  double value = std::numeric_limits<double>::quiet_NaN();
  const std::size_t own_texts = by_resistance_ ? 2 : 3;
  for (std::size_t j = 0; j < file.merged.size(); ++j) {
    if (file.merged[j] >= 0 && passed_[static_cast<std::size_t>(file.merged[j])] == column) {
      value = field_real(s.cell(own_texts + j), file.delimiter).value_or(value);
    }
  }
  if (column == "chargeability" && std::isnan(value)) return s.m;
  return value;
}

// The levels, from a first reading of every file. Repeated readings of a
// setup at one station and line are one (the geometric mean of their rho_a,
// the mean of their chargeability), so that what is kept grows with the
// stations and lines read, not with the readings.
int SurveyApparent::fit_levels_first() {
  // The command line's reference, else the survey file's.
  std::optional<std::size_t> reference;
  if (!request_.reference_setup.empty()) {
    reference = find_setup(survey_, request_.reference_setup);
    if (!reference) {
      return fail("--reference-setup " + printable(request_.reference_setup) + ": " + survey_.path +
                      " has no such setup (" + frame_.ids() + ")",
                  exit_usage);
    }
  }
  BlockLevels levels(survey_);
  const int status = read_all(false, [&](const SurveyReading& s, const SurveyFile&) {
    ++counts_[s.setup];
    levels.add(s);
  });
  if (status != 0) return status;
  levelled_.levels = levels.fit(reference);
  for (const SetupFrame& setup : survey_.setups) {
    levelled_.ids.index(setup.plan().id);
    const SetupPlan& p = setup.plan();
    levelled_.ab.push_back({static_cast<double>(p.a[0]), static_cast<double>(p.a[1]),
                            static_cast<double>(p.b[0]), static_cast<double>(p.b[1])});
    const CrewGrid& g = survey_.grid;
    levelled_.ab_names.push_back(
        {name_text(p.a[0], g.stations) + " " + name_text(p.a[1], g.lines),
         name_text(p.b[0], g.stations) + " " + name_text(p.b[1], g.lines)});
  }
  return 0;
}

// Each setup's master decay, from a first reading of every file.
int SurveyApparent::fit_masters_first() {
  const int status = read_all(false, [&](const SurveyReading& s, const SurveyFile& file) {
    if (!file.decay) return;
    const DecayWindows w = block_windows(file, s);
    std::array<double, decay_windows_max> centres{};
    decay_centres(w.lengths(), w.delay, std::span<double>(centres.data(), w.count));
    masters_.add(s.setup, w.values(), std::span<const double>(centres.data(), w.count),
                 s.decay.m_windows);
  });
  masters_.settle();
  return status;
}

int SurveyApparent::run() {
  if (const int status = check(); status != 0) return status;
  if (request_.level) {
    if (const int status = fit_levels_first(); status != 0) return status;
  }
  if (request_.master_decay) {
    if (const int status = fit_masters_first(); status != 0) return status;
  }
  if (const int status = open_outputs(); status != 0) return status;
  counts_.assign(survey_.setups.size(), 0);
  findings_.assign(survey_.setups.size(), Findings{});
  deviations_.emplace(request_.deviation_limits, ',');
  if (udf_ || protocol_ || figures_.wants_report()) repeats_.emplace();
  if (const int status = read_all(true,
                                  [&](const SurveyReading& s, const SurveyFile& file) {
                                    ++counts_[s.setup];
                                    find(s, file);
                                    write(s, file);
                                  });
      status != 0) {
    return status;
  }
  return finish();
}

template <typename Take>
int SurveyApparent::read_all(bool writing, Take&& take) {
  bad_ = BadRows{};
  fault_.clear();
  take_file_ = 0;
  take_reader_.reset();
  take_input_.reset();
  rows_csv_ = writing && request_.format == RowFormat::csv;
  if (rows_csv_ && heads_.first.empty()) make_csv_heads();
  auto commit = [&](SurveyBatch& batch) {
    bad_.add_all(batch.bad);
    const SurveyFile& file = files_[batch.file];
    for (const SurveyReading& s : batch.readings) take(s, file);
    if (rows_csv_) {
      if (write_behind_) {
        write_behind_->write(batch.rows, batch.rows_used);
      } else {
        out_->put(std::string_view(batch.rows.data(), batch.rows_used));
      }
    }
    if (!batch.error.empty()) {
      fault_ = batch.error;
      return false;
    }
    return !writing || (write_behind_ ? !write_behind_->failed() : out_->error() == 0);
  };
  const std::size_t threads = reading_threads(request_);
  // The CSV rows the work put together, written behind the commits.
  if (rows_csv_ && threads > 1) write_behind_.emplace(*out_, 2 * threads);
  run_ordered<SurveyBatch>(
      threads, [this](SurveyBatch& batch) { return this->take(batch); },
      [this, writing](SurveyBatch& batch) { this->work(batch, writing); }, commit);
  write_behind_.reset();  // every row written: the output is the run's own again
  if (!fault_.empty()) return fail(fault_, exit_usage);
  if (writing && bad_.count > 0 && !request_.skip_bad_rows) {
    for (const std::string& message : bad_.said()) say(message);
    return fail(bad_rows_total(bad_, survey_.path + "'s readings") +
                    "; nothing written (--skip-bad-rows writes the good ones)",
                exit_usage);
  }
  return 0;
}

// Taking: the next lines of the file at hand, up to a batch's worth; a
// batch holds one file's. False once the files are read, or one could not
// be.
bool SurveyApparent::take(SurveyBatch& batch) {
  batch.taken.clear();
  batch.error.clear();
  while (take_file_ < files_.size()) {
    SurveyFile& file = files_[take_file_];
    if (!take_reader_) {
      take_input_ = std::make_unique<InputFile>();
      std::string error;
      std::vector<std::string> names;
      if (!take_input_->open(file.path, error)) {
        batch.error = "--readings " + error;
      } else {
        take_reader_ = std::make_unique<CsvReader>(*take_input_, file.name);
        if (!take_reader_->header(names, error)) batch.error = error;
      }
      if (!batch.error.empty()) {
        take_file_ = files_.size();
        return false;
      }
    }
    if (batch.file != take_file_) batch.taken.ready = false;  // another file's splitter
    batch.file = take_file_;
    if (batch.taken.take(*take_reader_, SurveyBatch::lines_max, SurveyBatch::bytes_max)) {
      return true;
    }
    if (!batch.taken.error.empty()) {
      batch.error = batch.taken.error;
      take_file_ = files_.size();
      return false;
    }
    take_reader_.reset();
    take_input_.reset();
    ++take_file_;
    if (batch.taken.size() > 0) return take_file_ < files_.size();
  }
  return false;
}

// Working out: each line's reading, with the K of its own setup's table;
// the rows too where they are CSV. Nothing here touches what another
// batch's thread does.
void SurveyApparent::work(SurveyBatch& batch, bool writing) {
  if (!batch.rows_in) {
    batch.rows_in.emplace(survey_, frame_.setups(), request_.strict, request_.exact_dipole);
  }
  batch.texts.clear();
  batch.readings.clear();
  batch.bad = BadRows{};
  batch.rows_used = 0;
  if (batch.taken.size() == 0) return;
  const SurveyFile& file = files_[batch.file];
  TakenRows lines(batch.taken);
  std::string error;  // taken lines end without one
  auto take = [&](const std::vector<std::string_view>& f, std::int64_t number, RowFault& fault) {
    SurveyReading s;
    if (!batch.rows_in->take(file, f, number, fault, s, batch.texts)) return false;
    batch.readings.push_back(s);
    return true;
  };
  take_readings(
      lines, batch.fields, error, batch.bad, take, [] {}, [] { return false; });
  if (file.decay && (writing || request_.master_decay)) {
    for (SurveyReading& s : batch.readings) {
      s.decay = block_decay(file, s);
      if (writing && request_.master_decay) {
        judge_against_master(block_windows(file, s).values(), masters_.medians(s.setup), s.decay);
      }
    }
  }
  if (!writing || !rows_csv_) return;
  for (const SurveyReading& s : batch.readings) put_csv_row(s, file, batch);
}

int SurveyApparent::finish() {
  std::vector<std::string> warnings;
  data_errors_ = repeat_errors(request_, repeats_ ? &*repeats_ : nullptr);
  if (udf_) {
    if (!udf_->end(error_)) return fail("-o " + request_.output + ": " + error_, exit_output);
    for (std::string& line : udf_->left_out()) warnings.push_back(std::move(line));
  } else if (protocol_) {
    if (!protocol_->end(error_)) return fail("-o " + request_.output + ": " + error_, exit_output);
    for (std::string& line : protocol_->left_out()) warnings.push_back(std::move(line));
  } else {
    rows_->end();
  }
  std::vector<std::string> said;
  for (std::size_t s = 0; s < counts_.size(); ++s) {
    said.push_back("setup " + printable(survey_.setups[s].plan().id) + ": " + grouped(counts_[s]) +
                   " readings");
  }
  if (request_.level) {
    said = level_lines(levelled_.levels, levelled_.ids);
    for (std::string& line : overlap_lines(levelled_.levels, levelled_.ids)) {
      said.push_back(std::move(line));
    }
  }
  for (std::string& line : findings_said()) warnings.push_back(std::move(line));
  if (std::string line = reading_warning(ReadingFinding::decay_flagged, decay_flagged_, 0);
      !line.empty()) {
    warnings.push_back(std::move(line));
  }
  deviations_->warnings(warnings);
  if (bad_.count > 0) {
    for (const std::string& message : bad_.said()) warnings.push_back(message);
    warnings.push_back(bad_rows_total(bad_, survey_.path + "'s readings") + " skipped");
  }
  if (request_.figures.any()) {
    Report report;
    if (figures_.wants_report()) {
      report.title = "Apparent resistivity of " + std::to_string(survey_.setups.size()) + " setups";
      report.command_line = request_.command_line;
      report.settings.push_back({"survey file", survey_.path});
      report.settings.push_back({"setups", frame_.ids()});
      report.settings.push_back({"K", "of each setup's own table"});
      report.settings.push_back(
          {"drawn", "on the layout of setup " + survey_.setups.front().plan().id +
                        " (above), widened to every setup's stations and lines"});
      for (std::size_t s = 0; s < counts_.size(); ++s) {
        report.summary.push_back("setup " + survey_.setups[s].plan().id + ": " +
                                 grouped(counts_[s]) + " readings");
      }
      if (request_.level) {
        report.sections.push_back(levelling_section(levelled_));
        report.sections.back().svg = overlap_map();
      }
      if (repeats_) {
        const bool ms = std::any_of(files_.begin(), files_.end(), [](const SurveyFile& f) {
          return f.chargeability >= 0 && f.columns.chargeability_ms;
        });
        report.sections.push_back(
            repeated_readings_section(*repeats_, "a setup's station and line", ms ? "ms" : "mV/V"));
      }
      if (decays_.readings() > 0)
        report.sections.push_back(decays_.section(decay_flagged_.count()));
      report.warnings = warnings;
    }
    // Titled by the survey's name, else its file's, never a whole path.
    const std::string& name = request_.figures.block.title;
    std::string shown = map_as_.label + " of " + (name.empty() ? file_name_of(survey_.path) : name);
    shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
    if (const std::string problem =
            figures_.finish(shown, shown, report, frame_.frame().layout(), frame_.grid());
        !problem.empty()) {
      return fail(problem, exit_usage);
    }
  }
  if (!outputs_.commit(error_)) return commit_failed(outputs_, error_);
  if (!request_.quiet) {
    for (const std::string& line : said) say(line);
    for (const std::string& warning : warnings) say("warning: " + warning);
  }
  return 0;
}

}  // namespace

int run_survey_apparent(const ApparentRequest& request, const SurveySetups& survey) {
  return SurveyApparent(request, survey).run();
}

}  // namespace rhofac::tools
