// The rows of a readings file placed by its electrodes' positions: each
// row's fields read into where A, B, M and N stood and the reading, K from
// those positions and rho_a, every fault said as what is wrong; and what
// the readings show as a whole. The tool and the bindings read their rows
// here.
#ifndef RHOFAC_SURVEY_POSITION_ROWS_HPP
#define RHOFAC_SURVEY_POSITION_ROWS_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/fields.hpp"
#include "numbers/numbers.hpp"
#include "survey/decay.hpp"
#include "survey/positions.hpp"
#include "survey/reading_rows.hpp"
#include "survey/readings.hpp"
#include "survey/warnings.hpp"

namespace rhofac::tools {

struct PositionReading {
  std::int64_t source_line = 0;
  std::array<Point3, 4> at;  // A, B, M, N
  double first = 0.0;        // volts, or ohms
  double second = 1.0;       // amperes
  bool taken = true;         // false: an empty or NA reading cell
  double k = 0.0;            // NaN where it is no usable K (zero or not finite)
  double rhoa = 0.0;         // NaN where there is none
  std::optional<double> file_k, file_rhoa;
  // x and y of M and N in the global frame, where the row gives all four.
  std::optional<std::array<double, 4>> global_mn;
  // K of the other kind of distance, where elevations are given.
  std::optional<double> k_other;
  // With a text buffer given to take(): the plain text of each position
  // (x, y, z of A, B, M, N) and of the reading's two numbers as read.
  std::array<std::string_view, 14> texts;
  // x and y of M, then of N, as decimal digits where take() read them as
  // plain decimals (places -1 where not): their middle is worked out from
  // these without reading the texts again.
  std::array<DecimalDigits, 4> mn;
  // Where the file has IP windows with their widths: the decay they show,
  // and the chargeability as the row gives it (NaN where none).
  DecayFit decay;
  double m = std::numeric_limits<double>::quiet_NaN();
};

// The text of the middle of MN along x (axis 0) or y (1), worked out in
// decimal from the texts of M and N: 389.996 and 409.96 give 399.978, not
// the double sum's 399.97799999999995. out holds plain_text_max bytes.
// (Apart from taking the reading, so that a pipeline can do it on the
// writing side.)
std::string_view middle_of(const PositionReading& r, std::size_t axis, char* out);

// Whether a reading's global positions are real ones: an instrument writes
// zeros where it has none.
inline bool has_ground_position(const PositionReading& r) {
  if (!r.global_mn) return false;
  for (const double g : *r.global_mn) {
    if (g != 0.0) return true;
  }
  return false;
}
// The global x and y of the middle of MN (NaN where the row gives none).
inline std::array<double, 2> ground_middle(const PositionReading& r) {
  if (!r.global_mn) {
    return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  }
  const std::array<double, 4>& g = *r.global_mn;  // x and y of M, then of N
  return {(g[0] + g[2]) / 2, (g[1] + g[3]) / 2};
}

// A row's IP windows: each window's chargeability and width (NaN where a
// cell is no number), the most decay_windows_max, and the delay before the
// first (0 where the file gives none). field(column) is the row's cell of
// a column of the file.
// Whether a file's columns hold IP windows enough to judge a decay by:
// three or more, each with its width.
bool judges_decays(const ReadingColumns& c);

struct DecayWindows {
  std::array<double, decay_windows_max> m{}, widths{};
  std::size_t count = 0;
  double delay = 0.0;
  std::span<const double> values() const { return {m.data(), count}; }
  std::span<const double> lengths() const { return {widths.data(), count}; }
};
template <typename Field>
DecayWindows decay_windows(const ReadingColumns& c, char delimiter, const Field& field) {
  DecayWindows w;
  constexpr double none = std::numeric_limits<double>::quiet_NaN();
  for (const ReadingColumns::Window& window : c.windows) {
    if (w.count == decay_windows_max || window.value < 0 || window.length < 0) continue;
    w.m[w.count] = field_real(field(window.value), delimiter).value_or(none);
    w.widths[w.count] = field_real(field(window.length), delimiter).value_or(none);
    ++w.count;
  }
  if (c.window_delay >= 0) w.delay = field_real(field(c.window_delay), delimiter).value_or(0.0);
  return w;
}

// The same of a row whose fields stand by their place among the passed
// columns: passed_at gives each file column's (-1: not passed), text(j)
// the passed field j.
template <typename Text>
DecayWindows passed_windows(const ReadingColumns& c, const std::vector<std::ptrdiff_t>& passed_at,
                            char delimiter, const Text& text) {
  return decay_windows(c, delimiter, [&](std::ptrdiff_t column) {
    const std::ptrdiff_t j = passed_at[static_cast<std::size_t>(column)];
    return j < 0 ? std::string_view() : text(static_cast<std::size_t>(j));
  });
}
// Their decay, judged against the row's chargeability where it has one.
template <typename Text>
DecayFit passed_decay(const ReadingColumns& c, const std::vector<std::ptrdiff_t>& passed_at,
                      char delimiter, const Text& text) {
  const DecayWindows w = passed_windows(c, passed_at, delimiter, text);
  std::optional<double> m;
  if (c.chargeability >= 0) {
    const std::ptrdiff_t j = passed_at[static_cast<std::size_t>(c.chargeability)];
    if (j >= 0) m = field_real(text(static_cast<std::size_t>(j)), delimiter);
  }
  return fit_decay(w.values(), w.lengths(), w.delay, m);
}

class FieldTexts;

struct PositionRules {
  ReadingColumns columns;
  PositionColumns positions;
  std::size_t header_columns = 0;
  int voltage_shift = 0;
  int current_shift = 0;
  char delimiter = ',';
  bool strict = false;
  // A and B where the file gives none.
  std::optional<std::array<double, 3>> a, b;
  KDistances distances = KDistances::horizontal;
};

// The file's columns, or what is wrong with them ("no position of A: ...";
// the options' names are the caller's: a_option, b_option).
std::string position_problem(const PositionRules& rules, const std::string& a_option,
                             const std::string& b_option);

class PositionRows {
 public:
  explicit PositionRows(PositionRules rules);
  // Reads a row; false, with the fault, when it is bad. With texts (room
  // for text_room bytes), the numbers' plain texts are written there too,
  // found from the digits where a field is a plain decimal.
  static constexpr std::size_t text_room = 16 * static_cast<std::size_t>(plain_text_max);
  bool take(const std::vector<std::string_view>& fields, std::int64_t source_line,
            PositionReading& r, RowFault& fault, char* texts = nullptr) const;
  const PositionRules& rules() const { return rules_; }
  // Whether any elevation is given: K of the other distance is then worked
  // out too, for the flat-earth check.
  bool has_elevations() const { return has_z_; }
  // Whether rows carry a decay: the file has three or more IP windows with
  // their widths.
  bool has_decay() const { return has_decay_; }

 private:
  // take() in its steps: the electrodes' positions, the reading, and what
  // follows from them.
  bool read_positions(const std::vector<std::string_view>& fields, PositionReading& r,
                      FieldTexts& texts, RowFault& fault) const;
  bool read_reading(const std::vector<std::string_view>& fields, PositionReading& r,
                    FieldTexts& texts, RowFault& fault) const;
  void work_out(const std::vector<std::string_view>& fields, PositionReading& r) const;
  // Where each of the twelve coordinates (x, y, z of A, B, M, N) comes
  // from, worked out once rather than row after row: a column of the row,
  // or else a value with its text (a position given for A or B; 0 for an
  // axis the file leaves out).
  struct Coordinate {
    std::ptrdiff_t column = -1;
    double value = 0.0;
    // (Copied out in a block of its full size, as a text buffer has room
    // for any number's text.)
    std::array<char, plain_text_max> text{'0'};
    std::size_t length = 1;
    int decimal = -1;  // its place in PositionReading::mn, -1: none
  };
  PositionRules rules_;
  std::array<Coordinate, 12> coordinates_;
  bool has_z_ = false;
  bool has_decay_ = false;
};

class PositionFindings {
 public:
  explicit PositionFindings(std::optional<double> max_k) : max_k_(max_k) {}
  void add(const PositionReading& r);
  // The summary warnings, as the grid's readings have theirs.
  std::vector<std::string> warnings(const BadRows& skipped, const std::string& file) const;
  std::int64_t readings() const { return readings_; }
  // How many of each finding, for a report's table.
  struct Counts {
    std::int64_t not_taken = 0, no_k = 0, negative_rhoa = 0, decay_flagged = 0,
                 negative_chargeability = 0;
  };
  Counts counts() const {
    return {not_taken_.count(), no_k_.count(), negative_.count(), decay_flagged_.count(),
            negative_m_.count()};
  }

 private:
  std::optional<double> max_k_;
  PlaceTally no_k_, above_max_, flat_earth_, file_k_, negative_, not_taken_;
  PlaceTally decay_flagged_, negative_m_;
  MedianOfMagnitudes median_;
  std::int64_t readings_ = 0;
};

}  // namespace rhofac::tools

#endif  // RHOFAC_SURVEY_POSITION_ROWS_HPP
