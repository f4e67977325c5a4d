// Warnings a field geophysicist can act on, found while the table streams
// past: each kind is counted and summarised in one line, naming the first
// few stations and lines; with verbose, every finding is also said as it is
// found. Nothing here holds more than a few lines of text, whatever the
// size of the table.
#ifndef RHOFAC_SURVEY_WARNINGS_HPP
#define RHOFAC_SURVEY_WARNINGS_HPP

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rhofac/rhofac.hpp"

namespace rhofac::tools {

// One kind of finding: counted, the first few places kept for the summary.
class PlaceTally {
 public:
  static constexpr std::size_t places_named = 5;

  // Counts a finding. place() makes its text, called only when the text is
  // wanted: for the first few, or for every one when every is set (the
  // caller then says it). Returns the text when it was made.
  template <typename Place>
  std::optional<std::string> found(const Place& place, bool every) {
    ++count_;
    const bool named = first_.size() < places_named;
    if (!named && !every) return std::nullopt;
    std::string text = place();
    if (named) first_.push_back(text);
    return text;
  }
  std::int64_t count() const { return count_; }
  // The first places found, at most places_named.
  const std::vector<std::string>& first() const { return first_; }

 private:
  std::int64_t count_ = 0;
  std::vector<std::string> first_;
};

// The kinds of finding, each stated once: a name that stays the same for
// machine readers, the brief words before each place said with --verbose,
// what the summary line says ("{}" stands for the limit where there is
// one) and the advice that follows it.
struct WarningKind {
  const char* name;
  const char* brief;
  const char* what;
  const char* advice;
};
enum class Finding { non_finite, zero, sign_change, above_max_k, on_electrode, dipole_error };
inline constexpr std::size_t finding_kinds = 6;
const WarningKind& warning_kind(Finding finding);

// The findings of field readings, stated once like the table's: a name,
// and the summary line for one and for several ("{n}" the count, "{of}"
// the layout's stations and lines, "{limit}" a limit), which the first
// places then follow.
struct ReadingWarningKind {
  const char* name;
  const char* one;
  const char* many;
};
enum class ReadingFinding {
  repeated,
  no_rho_a,
  rho_a_beyond,
  negative_rho_a,
  not_taken,
  unread,
  // of readings at surveyed positions
  no_k,
  k_above_max,
  flat_earth,
  file_k_differs,
  off_station,
  // of readings with stacking deviations
  deviation_above,
  deviation_m_above,
  // of readings with IP windows
  decay_flagged,
  negative_chargeability
};

// Readings whose stacking deviations are above their limits: of rho_a
// (a percent), and of the chargeability (mV/V), read from their cells.
class DeviationFindings {
 public:
  struct Limits {
    double rho = 5.0;  // %
    double m = 1.0;    // mV/V
  };
  DeviationFindings(Limits limits, char delimiter) : limits_(limits), delimiter_(delimiter) {}
  // The cells of a reading (empty where the file has no such column), and
  // its place for the summary.
  template <typename Place>
  void add(std::string_view rho, std::string_view m, const Place& place) {
    if (above(rho, limits_.rho)) rho_.found(place, false);
    if (above(m, limits_.m)) m_.found(place, false);
  }
  // The same of values read already (NaN: none).
  template <typename Place>
  void add_values(double rho, double m, const Place& place) {
    if (std::fabs(rho) > limits_.rho) rho_.found(place, false);
    if (std::fabs(m) > limits_.m) m_.found(place, false);
  }
  // The summary warnings, one a kind found.
  void warnings(std::vector<std::string>& out) const;
  std::int64_t count() const { return rho_.count() + m_.count(); }

 private:
  bool above(std::string_view cell, double limit) const;
  Limits limits_;
  char delimiter_;
  PlaceTally rho_, m_;
};

// The median of many apparent resistivities, to about one percent, in
// memory that does not grow with their number: a count per 64th of an
// octave, found from the bits of each value (no logarithm per reading).
class MedianOfMagnitudes {
 public:
  void add(double value);
  // The median of |value| over the values added, or 0 when none was.
  double median() const;
  // "the median apparent resistivity is about 0.02 Ω·m: are the voltages
  // in mV ...?" where it is below 0.5 or above 100,000; else empty.
  std::string implausible() const;

 private:
  // Binary exponents kept apart: 2^-40 (1e-12) to 2^80 (1e24); beyond,
  // the end bins.
  static constexpr int exponent_from = 1023 - 40, exponent_to = 1023 + 80, per_octave = 64;
  std::vector<std::int64_t> counts_ =
      std::vector<std::int64_t>((exponent_to - exponent_from) * per_octave, 0);
  std::int64_t total_ = 0;
};
const ReadingWarningKind& warning_kind(ReadingFinding finding);
// The summary line of a reading finding; empty when nothing was found.
std::string reading_warning(ReadingFinding finding, const PlaceTally& tally,
                            std::int64_t stations_and_lines, const std::string& limit = {});

struct WarningLimits {
  std::optional<double> max_k;    // |K| above this is flagged; none: no limit
  double max_dipole_error = 0.0;  // point vs exact dipole, as a fraction; 0: unchecked
};

// The default --max-k: ten times |K| at the midpoint of line 0, or none
// where that is not a positive finite number.
std::optional<double> default_max_k(const Layout& layout);

// What follows from the layout alone: a shortened station step, MN not
// shorter than AB, AB not positive, MN negative.
std::vector<std::string> layout_warnings(const Layout& layout, const TableShape& shape);

class SurveyWarnings {
 public:
  // say receives each finding as it is found (verbose), or is empty.
  SurveyWarnings(const Layout& layout, const TableShape& shape, const float* header,
                 WarningLimits limits, std::function<void(const std::string&)> say);

  // count station records, the first of them first_record: k holds the K
  // values of the table being written (point or exact dipole); difference,
  // when given, (point - exact) / exact for the dipole check.
  void observe(std::int64_t first_record, const float* k, const float* difference,
               std::int64_t count);

  // One line per kind that was found, in a fixed order.
  std::vector<std::string> summary() const;

 private:
  // Counts a finding; place() names it, called only when the name is used.
  template <typename Place>
  void found(Finding kind, const Place& place);
  std::string line_name(std::int64_t line) const;

  Layout layout_;
  TableShape shape_;
  std::vector<float> distances_;
  WarningLimits limits_;
  std::function<void(const std::string&)> say_;
  std::array<PlaceTally, finding_kinds> tallies_;
  // Per line: the last station with a finite nonzero K and its sign.
  std::vector<std::int64_t> last_station_;
  std::vector<signed char> last_sign_;
};

}  // namespace rhofac::tools

#endif  // RHOFAC_SURVEY_WARNINGS_HPP
