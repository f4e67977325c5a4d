// rhofac apparent for readings at surveyed electrode positions: no station
// and line, but where A, B, M and N stood. K is worked out per reading from
// those positions, in double, and rho_a = K * V / I. One row a reading, in
// the file's order; nothing held but the row at hand and the findings.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/positions.hpp"
#include "formats/rows.hpp"
#include "io/fields.hpp"
#include "io/numbers.hpp"
#include "io/output_files.hpp"
#include "io/text.hpp"
#include "survey/positions.hpp"
#include "survey/reading_rows.hpp"
#include "survey/units.hpp"
#include "survey/warnings.hpp"

namespace rhofac::tools {
namespace {

constexpr const char* electrode_names = "ABMN";

// A field in a message: its first 40 bytes, printable.
std::string echoed(std::string_view text) { return "'" + printable(text, 40) + "'"; }

class PositionsRun {
 public:
  explicit PositionsRun(const PositionsInput& in) : in_(in), request_(in.request) {}
  int run();

 private:
  int check();
  int open_outputs();
  int read_rows();
  // One row into the output, or into the bad rows.
  void take(const std::vector<std::string_view>& fields);
  // The text of a number, kept for the row at hand.
  std::string_view number_text(double value);
  int finish();

  const PositionsInput& in_;
  const ApparentRequest& request_;
  KDistances distances_ = KDistances::horizontal;
  bool has_z_ = false;        // elevations in the file: the flat-earth check
  bool has_ground_ = false;   // global positions of M and N
  bool ground_known_ = false;  // decided at the first row
  std::vector<std::string> names_;
  std::size_t passed_at_ = 0;  // the first passed column among the cells
  OutputSet outputs_;
  OutputStream* out_ = nullptr;
  std::unique_ptr<FreeRowWriter> rows_;
  bool begun_ = false;
  std::vector<Cell> cells_;
  std::array<char, 64 * plain_text_max> texts_{};
  std::size_t texts_used_ = 0;
  std::vector<std::string> converted_;
  BadRows bad_;
  PlaceTally no_k_, above_max_, flat_earth_, file_k_, negative_, not_taken_;
  MedianOfMagnitudes median_;
  std::int64_t readings_ = 0;
  std::string error_;
};

int PositionsRun::run() {
  if (const int status = check(); status != 0) return status;
  if (const int status = open_outputs(); status != 0) return status;
  if (const int status = read_rows(); status != 0) return status;
  return finish();
}

int PositionsRun::check() {
  const PositionColumns& p = in_.positions;
  if (request_.format != RowFormat::csv && request_.format != RowFormat::json) {
    return fail(in_.file + ": readings at surveyed positions are written as csv or json so far; "
                           "udf, protocol and xyz take readings by station and line",
                exit_usage);
  }
  if (request_.figures.any()) {
    return fail(in_.file + ": --map, --plot and --report draw readings by station and line; "
                           "readings at surveyed positions are written as csv or json so far",
                exit_usage);
  }
  for (const auto& [electrode, given, option] :
       {std::tuple{0, &request_.a_position, "--a-position"},
        std::tuple{1, &request_.b_position, "--b-position"}}) {
    const bool in_file = p.local[static_cast<std::size_t>(electrode)][0] >= 0;
    if (!in_file && !*given) {
      return fail(in_.file + ": no position of " + electrode_names[electrode] + ": a column x" +
                      static_cast<char>(std::tolower(electrode_names[electrode])) + " (and y" +
                      static_cast<char>(std::tolower(electrode_names[electrode])) + "), or " +
                      option + " X,Y",
                  exit_usage);
    }
  }
  distances_ = request_.k_distances_3d ? KDistances::three_d : KDistances::horizontal;
  for (const auto& electrode : p.local) has_z_ = has_z_ || electrode[2] >= 0;
  has_z_ = has_z_ || (request_.a_position && (*request_.a_position)[2] != 0.0) ||
           (request_.b_position && (*request_.b_position)[2] != 0.0);
  has_ground_ = p.global[2][0] >= 0 && p.global[2][1] >= 0 && p.global[3][0] >= 0 &&
                p.global[3][1] >= 0;
  return 0;
}

int PositionsRun::open_outputs() {
  outputs_.add_input("--readings", request_.readings);
  outputs_.force(request_.force);
  out_ = outputs_.open("-o", request_.output, error_, true);
  if (out_ == nullptr) return open_failed(outputs_, error_);
  return 0;
}

std::string_view PositionsRun::number_text(double value) {
  char* at = texts_.data() + texts_used_;
  const auto length = static_cast<std::size_t>(plain_text(value, at));
  texts_used_ += length;
  return {at, length};
}

int PositionsRun::read_rows() {
  std::vector<std::string_view> fields;
  for (;;) {
    const int got = in_.reader.row(fields, error_);
    if (got == CsvReader::bad_row) {
      bad_.add(std::move(error_));
      error_.clear();
      continue;
    }
    if (got <= 0) break;
    take(fields);
    if (out_->error() != 0) break;
  }
  if (!error_.empty()) return fail(error_, exit_usage);
  if (bad_.count > 0 && !request_.skip_bad_rows) {
    for (const std::string& message : bad_.said()) say(message);
    return fail(grouped(bad_.count) + " bad row" + (bad_.count == 1 ? "" : "s") + " in " +
                    in_.file + "; nothing written (--skip-bad-rows writes the good ones)",
                exit_usage);
  }
  return 0;
}

void PositionsRun::take(const std::vector<std::string_view>& fields) {
  const PositionColumns& p = in_.positions;
  const ReadingColumns& c = in_.columns;
  const std::string where = in_.reader.where();
  auto refuse = [&](std::ptrdiff_t column, const std::string& what) {
    bad_.add(in_.reader.where(column) + what);
  };
  if (fields.size() != in_.names.size()) {
    return refuse(-1, std::to_string(fields.size()) + " fields where the header has " +
                          std::to_string(in_.names.size()) + "; one a column");
  }
  auto field = [&](std::ptrdiff_t column) { return fields[static_cast<std::size_t>(column)]; };
  // Where the electrodes stood: every position a row gives must be a number.
  std::array<Point3, 4> at;
  for (std::size_t e = 0; e < 4; ++e) {
    const std::optional<std::array<double, 3>>& given =
        e == 0 ? request_.a_position : e == 1 ? request_.b_position : std::nullopt;
    if (p.local[e][0] < 0 && given) {
      at[e] = {(*given)[0], (*given)[1], (*given)[2]};
      continue;
    }
    double xyz[3] = {0.0, 0.0, 0.0};
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const std::ptrdiff_t column = p.local[e][axis];
      if (column < 0) continue;  // y of a file along one line, or z: 0
      const std::optional<double> value = field_real(field(column), in_.delimiter);
      if (!value) {
        return refuse(column, in_.names[static_cast<std::size_t>(column)] + " " +
                                  echoed(field(column)) +
                                  " is not a number; every row needs where its electrodes stood");
      }
      xyz[axis] = *value;
    }
    at[e] = {xyz[0], xyz[1], xyz[2]};
  }
  // The reading: V and I (or R), or a reading not taken.
  bool taken = true;
  double first = 0.0, second = 1.0;
  auto reading = [&](std::ptrdiff_t column, int shift, const char* what, double& value) {
    const std::string_view text = field(column);
    if (is_missing(text) && !request_.strict) {
      taken = false;
      value = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    const std::optional<double> read = field_real(text, in_.delimiter, shift);
    if (!read) {
      refuse(column, std::string(what) + " " + echoed(text) +
                         " is not a number; a decimal such as 12.5 is wanted, or empty or NA "
                         "for a reading not taken");
      return false;
    }
    value = *read;
    return true;
  };
  if (c.by_resistance) {
    if (!reading(c.resistance, 0, "resistance", first)) return;
  } else {
    if (!reading(c.voltage, in_.voltage_shift, "voltage", first)) return;
    if (!reading(c.current, in_.current_shift, "current", second)) return;
    if (second == 0.0) {
      return refuse(c.current, "the current is zero; a reading needs the current sent");
    }
  }
  ++readings_;
  const std::int64_t line = in_.reader.line_number();
  auto place = [line] { return "file line " + std::to_string(line); };
  const double k = k_from_positions(at[0], at[1], at[2], at[3], distances_);
  const bool has_k = is_finite(k) && k != 0.0;
  if (!has_k) no_k_.found(place, false);
  if (has_k && request_.max_k && std::fabs(k) > *request_.max_k) above_max_.found(place, false);
  if (has_k && has_z_) {
    const KDistances other =
        distances_ == KDistances::horizontal ? KDistances::three_d : KDistances::horizontal;
    const double k_other = k_from_positions(at[0], at[1], at[2], at[3], other);
    if (std::fabs(k / k_other - 1.0) > 0.01) flat_earth_.found(place, false);
  }
  double rhoa = std::numeric_limits<double>::quiet_NaN();
  if (has_k && taken) rhoa = c.by_resistance ? k * first : k * first / second;
  const bool has_rhoa = is_finite(rhoa);
  if (!taken) not_taken_.found(place, false);
  if (has_rhoa) {
    median_.add(rhoa);
    if (rhoa < 0.0) negative_.found(place, false);
  }
  std::optional<double> file_k;
  if (p.file_k >= 0) file_k = field_real(field(p.file_k), in_.delimiter);
  if (has_k && file_k && *file_k != 0.0 && std::fabs(k / *file_k - 1.0) > 0.001) {
    file_k_.found([&] { return place() + " (" + shortest_text(k) + " against " +
                               shortest_text(*file_k) + ")"; },
                  false);
  }

  // The row's cells.
  std::optional<std::array<double, 2>> ground;
  if (has_ground_) {
    std::array<double, 4> g{};
    bool numbers = true;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::optional<double> value =
          field_real(field(p.global[2 + i / 2][i % 2]), in_.delimiter);
      numbers = numbers && value.has_value();
      g[i] = value.value_or(0.0);
    }
    // Global positions all zero are an instrument's way of giving none.
    if (!ground_known_) {
      ground_known_ = true;
      has_ground_ = numbers && (g[0] != 0.0 || g[1] != 0.0 || g[2] != 0.0 || g[3] != 0.0);
    }
    if (has_ground_ && numbers) ground = std::array<double, 2>{(g[0] + g[2]) / 2, (g[1] + g[3]) / 2};
  }
  ground_known_ = true;
  if (!begun_) {
    for (std::size_t e = 0; e < 4; ++e) {
      for (const char axis : {'x', 'y', 'z'}) {
        names_.push_back(std::string{axis, static_cast<char>(std::tolower(electrode_names[e]))});
      }
    }
    for (const char* name : {"x", "y"}) names_.emplace_back(name);
    if (has_ground_) {
      names_.emplace_back("easting");
      names_.emplace_back("northing");
    }
    names_.emplace_back("k");
    if (c.by_resistance) {
      names_.emplace_back("resistance");
    } else {
      names_.emplace_back("voltage");
      names_.emplace_back("current");
    }
    names_.emplace_back("rhoa");
    if (p.file_k >= 0) names_.emplace_back("file_k");
    if (p.file_rhoa >= 0) names_.emplace_back("file_rhoa");
    passed_at_ = names_.size();
    for (const std::string& name : c.passed_names) names_.push_back(name);
    rows_ = make_free_row_writer(request_.format, *out_, names_);
    const char* how = distances_ == KDistances::three_d ? "3-D" : "horizontal";
    rows_->begin("apparent resistivity from " + in_.file + " (K of the electrodes' positions, " +
                 how + " distances)");
    begun_ = true;
  }
  texts_used_ = 0;
  converted_.clear();
  cells_.clear();
  auto number = [&](double value) {
    cells_.push_back(is_finite(value) ? Cell{Cell::Kind::number, number_text(value), false}
                                      : Cell{});
  };
  for (const Point3& e : at) {
    number(e.x);
    number(e.y);
    number(e.z);
  }
  number((at[2].x + at[3].x) / 2);
  number((at[2].y + at[3].y) / 2);
  if (has_ground_) {
    number(ground ? (*ground)[0] : std::numeric_limits<double>::quiet_NaN());
    number(ground ? (*ground)[1] : std::numeric_limits<double>::quiet_NaN());
  }
  number(has_k ? k : std::numeric_limits<double>::quiet_NaN());
  number(first);
  if (!c.by_resistance) number(second);
  number(has_rhoa ? rhoa : std::numeric_limits<double>::quiet_NaN());
  for (const std::ptrdiff_t column : {p.file_k, p.file_rhoa}) {
    if (column < 0) continue;
    const std::optional<double> value = field_real(field(column), in_.delimiter);
    number(value.value_or(std::numeric_limits<double>::quiet_NaN()));
  }
  converted_.reserve(c.passed.size());
  for (const std::size_t column : c.passed) {
    std::string_view text = fields[column];
    if (!is_utf8(text)) {
      converted_.push_back(to_utf8(text));
      text = converted_.back();
    }
    cells_.push_back(Cell{Cell::Kind::text, text, false});
  }
  rows_->row(cells_);
  static_cast<void>(where);
}

int PositionsRun::finish() {
  if (!begun_) {
    // No reading at all: the columns still say what a row would hold.
    rows_ = make_free_row_writer(request_.format, *out_, {"x", "y", "k", "rhoa"});
    rows_->begin("apparent resistivity from " + in_.file);
  }
  rows_->end();
  std::vector<std::string> warnings;
  if (bad_.count > 0) {
    warnings = bad_.said();
    warnings.push_back(grouped(bad_.count) + " bad row" + (bad_.count == 1 ? "" : "s") +
                       " skipped (--skip-bad-rows)");
  }
  if (readings_ == 0) warnings.push_back(in_.file + " has no readings");
  if (std::string line = median_.implausible(); !line.empty()) warnings.push_back(std::move(line));
  const std::string limit = request_.max_k ? plain_string(*request_.max_k) : std::string();
  for (const auto& [finding, tally] : {std::pair{ReadingFinding::no_k, &no_k_},
                                       std::pair{ReadingFinding::k_above_max, &above_max_},
                                       std::pair{ReadingFinding::flat_earth, &flat_earth_},
                                       std::pair{ReadingFinding::file_k_differs, &file_k_},
                                       std::pair{ReadingFinding::negative_rho_a, &negative_},
                                       std::pair{ReadingFinding::not_taken, &not_taken_}}) {
    if (std::string line = reading_warning(finding, *tally, 0, limit); !line.empty()) {
      warnings.push_back(std::move(line));
    }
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
