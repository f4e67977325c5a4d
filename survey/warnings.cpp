/*
 * Turns a survey layout, a table of K values and tallies of field readings into warning text. For
 * the table, the constructor keeps the layout and line distances, observe takes blocks of records
 * in station order and counts findings in one tally a kind, and summary writes the lines at the
 * end. Readings go another way: reading_warning fills a sentence from a finished tally. Both take
 * their wording from constant arrays indexed by enum value, so array and enum order must agree.
 * layout_warnings needs only the layout and shape, and MedianOfMagnitudes uses a histogram to spot
 * voltages or currents in the wrong unit.
 */
#include "survey/warnings.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>
#include <tuple>

#include "io/fields.hpp"
#include "numbers/numbers.hpp"
#include "survey/record.hpp"
#include "survey/units.hpp"

namespace rhofac::tools {
namespace {

std::string text(double value) { return shortest_text(value); }

}  // namespace

std::optional<double> default_max_k(const Layout& layout) {
  // The magnitude is taken because a negative AB or MN turns the sign of K, while the limit is
  // compared with |K|. A midpoint K of -113000 gives a limit of 1130000.
  const double k = std::fabs(midpoint_k(layout));
  if (!is_finite(k) || !(k > 0.0)) return std::nullopt;
  return 10.0 * k;
}

std::vector<std::string> layout_warnings(const Layout& layout, const TableShape& shape) {
  std::vector<std::string> warnings;
  const double spacing = layout.station_spacing, unit = layout.unit;
  const double apart = static_cast<double>(shape.step) * unit;
  // An exact comparison, signs included: a step of 1 with unit 20 gives 20, which differs from a
  // spacing of 30 and is reported. The text shows magnitudes only.
  if (apart != spacing) {
    warnings.push_back("--step " + text(spacing) + " with --unit " + text(unit) +
                       " gives stations " + text(std::fabs(apart)) + " apart (" +
                       std::to_string(std::abs(std::int64_t{shape.step})) +
                       " station numbers): stations fall on whole station numbers");
  }
  // With no stations there is no last one to compare. Otherwise the last station is counted from
  // the first: first 0, step 3 and 4 stations end at 9, so --last 10 is reported.
  if (shape.stations >= 1) {
    const std::int64_t last = std::int64_t{layout.first} + (shape.stations - 1) * shape.step;
    if (last != layout.last) {
      warnings.push_back("--last " + std::to_string(layout.last) + " is not on the steps from " +
                         "--first " + std::to_string(layout.first) + ": the last station is " +
                         std::to_string(last));
    }
  }
  const double ab = layout.ab, mn = layout.mn;
  if (ab == 0.0) {
    warnings.push_back(
        "--ab 0: A and B stand on one point, so every parallel-line K is "
        "infinite and line 0 has no useful gradient");
  } else if (ab < 0.0) {
    warnings.push_back("--ab " + text(ab) +
                       ": B stands behind A (AB < 0), so K between A and B has the opposite "
                       "sign to that of a usual layout");
  }
  if (mn < 0.0) {
    warnings.push_back("--mn " + text(mn) +
                       ": a negative dipole length puts N before M, so every K has the "
                       "opposite sign");
  }
  // Magnitudes are compared because the signs only tell direction. AB = 0 is left out, since any
  // MN would pass the test and that case has its own warning above.
  if (std::fabs(mn) >= std::fabs(ab) && ab != 0.0) {
    warnings.push_back("--mn " + text(mn) + " is not shorter than --ab " + text(ab) +
                       ": the dipole is as long as the current line, and K on line 0 can be "
                       "infinite or NaN");
  }
  return warnings;
}

// last_sign_ takes its size from last_station_, so last_station_ must stay declared before it in
// the class. Both get one entry a line, or none when the table has two fields or fewer. A sign of
// 0 means that no finite, nonzero K has been seen on that line yet.
SurveyWarnings::SurveyWarnings(const Layout& layout, const TableShape& shape, const float* header,
                               WarningLimits limits, std::function<void(const std::string&)> say)
    : layout_(layout),
      shape_(shape),
      limits_(limits),
      say_(std::move(say)),
      last_station_(static_cast<std::size_t>(shape.fields > 2 ? shape.fields - 2 : 0)),
      last_sign_(last_station_.size(), 0) {
  // The first two fields are not lines, so line n has its distance in header[n + 2] and in
  // distances_[n]. The values are copied, and header need not outlive the constructor.
  for (std::int64_t f = 2; f < shape.fields; ++f) distances_.push_back(header[f]);
}

// line counts from 0 and must be below the number of distances kept; there is no bounds check
// here.
std::string SurveyWarnings::line_name(std::int64_t line) const {
  return "line " + std::to_string(line) +
         " (y = " + shortest_text(distances_[static_cast<std::size_t>(line)]) + ")";
}

namespace {

// Entries stand in the order of Finding, as warning_kind indexes by the enum's value. A new kind
// needs its entry at the same position and a larger finding_kinds; an entry left out would hold
// null pointers, from which summary would build strings. A "{}" in the third text is filled in by
// summary.
constexpr WarningKind kinds[finding_kinds] = {
    {"non_finite", "K is infinite or NaN", "K is infinite or NaN",
     "no apparent resistivity can be computed there"},
    {"zero_k", "K is zero", "K is zero",
     "a potential electrode stands on a current electrode there"},
    {"sign_change", "K changes sign", "K changes sign along the line",
     "K passes through zero or infinity between them"},
    {"above_max_k", "|K| is above --max-k", "|K| is above {} (--max-k)",
     "the voltage there is small for the current"},
    {"on_electrode", "the potential dipole touches A or B",
     "the potential dipole of line 0 touches or straddles A or B",
     "readings there are dominated by the current electrode"},
    {"dipole_error", "point and exact dipole differ",
     "the point-dipole K differs from the exact-dipole K by more than {} % (--max-dipole-error)",
     "--exact-dipole gives the exact values"},
};

}  // namespace

const WarningKind& warning_kind(Finding finding) {
  return kinds[static_cast<std::size_t>(finding)];
}

namespace {

// Entries follow the order of ReadingFinding. The array's length comes from the list itself, so
// the compiler does not notice an entry missing for a new enumerator, and the lookup would then
// read the wrong text or past the end.
constexpr ReadingWarningKind reading_kinds[] = {
    {"repeated", "{n} reading repeats a station and line read before (each is written)",
     "{n} readings repeat a station and line read before (each is written)"},
    {"no_rho_a", "{n} reading has no apparent resistivity, K being zero or not finite there",
     "{n} readings have no apparent resistivity, K being zero or not finite there"},
    {"rho_a_beyond",
     "{n} reading has an apparent resistivity beyond the range of numbers (V / I too large), "
     "left empty",
     "{n} readings have an apparent resistivity beyond the range of numbers (V / I too large), "
     "left empty"},
    {"negative_rho_a",
     "{n} reading has a negative apparent resistivity (reversed potential leads?)",
     "{n} readings have a negative apparent resistivity (reversed potential leads?)"},
    {"not_taken",
     "{n} reading was not taken (an empty or NA cell): kept without rho_a, left out of udf and "
     "protocol",
     "{n} readings were not taken (empty or NA cells): kept without rho_a, left out of udf and "
     "protocol"},
    {"unread", "{n} of the layout's {of} stations and lines have no reading",
     "{n} of the layout's {of} stations and lines have no reading"},
    {"no_k",
     "{n} reading has no usable K, two of its electrodes standing at one place (or M and N "
     "equally far from A and from B)",
     "{n} readings have no usable K, two of their electrodes standing at one place (or M and N "
     "equally far from A and from B)"},
    {"k_above_max", "{n} reading has |K| above {limit} (--max-k): a weak, noisy signal",
     "{n} readings have |K| above {limit} (--max-k): weak, noisy signals"},
    {"flat_earth",
     "{n} reading stands on ground uneven enough that K of horizontal distances and K in three "
     "dimensions differ by more than 1 % (a flat-earth K is only an approximation there; "
     "--k-distances 3d takes the elevations)",
     "{n} readings stand on ground uneven enough that K of horizontal distances and K in three "
     "dimensions differ by more than 1 % (a flat-earth K is only an approximation there; "
     "--k-distances 3d takes the elevations)"},
    {"file_k_differs",
     "{n} reading has a K computed from its positions that differs from the file's own K by "
     "more than 0.1 % (are the positions or the file's K wrong?)",
     "{n} readings have a K computed from their positions that differs from the file's own K "
     "by more than 0.1 % (are the positions or the file's K wrong?)"},
    {"off_station",
     "{n} reading stands more than MN/2 from the station and line it was snapped to (--snap): "
     "its table K is that of another place",
     "{n} readings stand more than MN/2 from the stations and lines they were snapped to "
     "(--snap): their table K is that of another place"},
    {"deviation_above",
     "{n} reading has a stacking deviation of rho_a above {limit} % (--max-dev-rho): a noisy "
     "reading, to be read again or weighted down",
     "{n} readings have a stacking deviation of rho_a above {limit} % (--max-dev-rho): noisy "
     "readings, to be read again or weighted down"},
    {"deviation_m_above",
     "{n} reading has a stacking deviation of its chargeability above {limit} mV/V "
     "(--max-dev-m): a noisy decay",
     "{n} readings have a stacking deviation of their chargeability above {limit} mV/V "
     "(--max-dev-m): noisy decays"},
    {"decay_flagged",
     "{n} reading has an IP decay its windows judge doubtful (decay_flag: a jump, a poor "
     "power-law fit, too few windows, a mean unlike the file's M, or off the master decay)",
     "{n} readings have IP decays their windows judge doubtful (decay_flag: a jump, a poor "
     "power-law fit, too few windows, a mean unlike the file's M, or off the master decay)"},
    {"negative_chargeability",
     "{n} reading has a negative chargeability (kept: a coupling, or a real negative IP "
     "effect?)",
     "{n} readings have a negative chargeability (kept: coupling, or a real negative IP "
     "effect?)"},
};

// Replaces the first occurrence only and does nothing when the hole is absent, which lets
// reading_warning try all its holes on any sentence. A sentence that used one hole twice would
// keep the second.
void fill(std::string& text, const char* hole, const std::string& value) {
  if (const std::size_t at = text.find(hole); at != std::string::npos) {
    text.replace(at, std::char_traits<char>::length(hole), value);
  }
}

}  // namespace

void MedianOfMagnitudes::add(double value) {
  // Clearing the top bit drops the sign, so negative values count by magnitude. What stays is the
  // 11-bit biased exponent above 52 fraction bits.
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value) & 0x7FFFFFFFFFFFFFFFu;
  const auto exponent = static_cast<int>(bits >> 52);
  if (bits == 0 || exponent == 0x7FF) return;  // zero, infinite or NaN
  const int clamped = std::clamp(exponent, exponent_from, exponent_to - 1);
  // The top six fraction bits pick one of 64 equal parts of the octave. For 100 = 1.5625 * 2^6 the
  // biased exponent is 1029 and the part 36, so the bin is (1029 - 983) * 64 + 36 = 2980.
  const auto sixty_fourth = static_cast<int>((bits >> 46) & 63u);
  // A value out of range goes to the very first or very last bin, whatever its fraction bits, so
  // that order between bins is kept. Subnormals have exponent 0 and land in bin 0.
  const int bin = (clamped - exponent_from) * per_octave + (clamped == exponent  ? sixty_fourth
                                                            : clamped > exponent ? 0
                                                                                 : per_octave - 1);
  ++counts_[static_cast<std::size_t>(bin)];
  ++total_;
}

double MedianOfMagnitudes::median() const {
  // Needed before the loop: with no values, the test there would hold at bin 0 and give a tiny
  // number instead of 0.
  if (total_ == 0) return 0.0;
  std::int64_t seen = 0;
  for (std::size_t bin = 0; bin < counts_.size(); ++bin) {
    seen += counts_[bin];
    // Stops at the first bin that brings the count to half the total; of four values that is the
    // bin of the second, the lower middle one. The counts add up to total_, so some bin always
    // meets the test.
    if (2 * seen >= total_) {
      const auto octave = static_cast<int>(bin) / per_octave;
      const auto part = static_cast<int>(bin) % per_octave;
      // Gives the middle of the bin, at most 1/128 from a value inside the range. Bin 2980 is
      // octave 46, part 36, hence (1 + 36.5 / 64) * 2^6 = 100.5 for a value of 100.
      return std::ldexp(1.0 + (part + 0.5) / per_octave, exponent_from + octave - 1023);
    }
  }
  return 0.0;
}

std::string MedianOfMagnitudes::implausible() const {
  const double value = median();
  // The count is tested as well because the median of nothing is 0, which would pass for a value
  // below 0.5. Ground of 300 Ω·m shows as about 300,000 when mV are read as V, and as about 0.3
  // when mA are read as A.
  if (total_ == 0 || (value >= 0.5 && value <= 1e5)) return {};
  char text[plain_text_max];
  return "the median apparent resistivity is about " +
         std::string(text, static_cast<std::size_t>(general_text(value, 2, text))) + " " +
         resistivity_unit + (value < 0.5 ? ", below 0.5" : ", above 100,000") +
         ": are the voltages in mV or the currents in mA (--voltage-unit, --current-unit)?";
}

const ReadingWarningKind& warning_kind(ReadingFinding finding) {
  return reading_kinds[static_cast<std::size_t>(finding)];
}

// A cell that is empty or gives no number is no finding. The limit itself is still allowed: 5
// against a limit of 5 is not above it.
bool DeviationFindings::above(std::string_view cell, double limit) const {
  if (cell.empty()) return false;
  const std::optional<double> value = field_real(cell, delimiter_);
  return value && std::fabs(*value) > limit;
}

void DeviationFindings::warnings(std::vector<std::string>& out) const {
  // The tallies are held by pointer so that the tuples do not copy them. The 0 passed on for
  // stations and lines is never shown, as neither deviation sentence has an "{of}".
  for (const auto& [finding, tally, limit] :
       {std::tuple{ReadingFinding::deviation_above, &rho_, limits_.rho},
        std::tuple{ReadingFinding::deviation_m_above, &m_, limits_.m}}) {
    if (const std::string text = reading_warning(finding, *tally, 0, plain_string(limit));
        !text.empty()) {
      out.push_back(text);
    }
  }
}

std::string reading_warning(ReadingFinding finding, const PlaceTally& tally,
                            std::int64_t stations_and_lines, const std::string& limit) {
  if (tally.count() == 0) return {};
  const ReadingWarningKind& words = warning_kind(finding);
  std::string text = tally.count() == 1 ? words.one : words.many;
  fill(text, "{n}", grouped(tally.count()));
  fill(text, "{of}", grouped(stations_and_lines));
  fill(text, "{limit}", limit);
  std::string places;
  for (const std::string& place : tally.first()) places += (places.empty() ? "" : "; ") + place;
  // The tally keeps only the first few places but counts them all; with seven findings, five
  // places are named and "; ..." marks the rest.
  if (tally.count() > static_cast<std::int64_t>(tally.first().size())) places += "; ...";
  return text + ": " + places;
}

// The second argument asks for the text of each finding when there is a listener. Without one,
// place() runs only for the places the summary will name, which spares building strings over a
// long table.
template <typename Place>
void SurveyWarnings::found(Finding kind, const Place& place) {
  const std::optional<std::string> text =
      tallies_[static_cast<std::size_t>(kind)].found(place, bool(say_));
  // Both tests are needed: the first places give a text even without a listener, and calling an
  // empty std::function throws.
  if (text && say_) say_(std::string(warning_kind(kind).brief) + ": " + *text);
}

// k holds count rows of shape_.fields floats, and difference, when given, is laid out the same
// way. The last sign and station of each line carry over from call to call, so blocks must come in
// station order for sign changes across their borders to be named rightly.
void SurveyWarnings::observe(std::int64_t first_record, const float* k, const float* difference,
                             std::int64_t count) {
  const std::int64_t fields = shape_.fields;
  const std::int64_t lines = fields - 2;
  // Half the dipole length, made positive so that x - h is the lower end even when MN is negative.
  const double h = std::fabs(static_cast<double>(layout_.mn)) / 2.0;
  const double ab = layout_.ab;
  for (std::int64_t r = 0; r < count; ++r) {
    const float* record = k + r * fields;
    // Records count from 1 here: with first -2 and step 2, record 1 is station -2 and record 4 is
    // station 4.
    const std::int64_t station = layout_.first + (first_record + r - 1) * std::int64_t{shape_.step};
    auto at = [&](std::int64_t line) {
      return line_name(line) + " station " + std::to_string(station);
    };

    // A potential electrode on or across a current electrode of line 0.
    const double x = record[1];
    if (lines >= 1 && is_finite(record[1])) {
      // A stands at 0 and B at AB. The ends are included, so touching counts: with h = 20, x = 20
      // reaches A, and with AB = 2400, x = 2380 reaches B. Both can hold when AB is no longer than
      // MN.
      const bool on_a = x - h <= 0.0 && 0.0 <= x + h;
      const bool on_b = x - h <= ab && ab <= x + h;
      if (on_a || on_b) {
        found(Finding::on_electrode, [&] {
          return "station " + std::to_string(station) +
                 (on_a ? (on_b ? " (A and B)" : " (A)") : " (B)");
        });
      }
    }

    for (std::int64_t line = 0; line < lines; ++line) {
      const float value = record_k(record, line);
      const auto l = static_cast<std::size_t>(line);
      // Skipping the rest leaves the remembered sign alone, so a change across an infinity is
      // still seen: K negative at station 118, NaN at 119 and positive at 120 is reported as
      // between 118 and 120.
      if (!is_finite(value)) {
        found(Finding::non_finite, [&] { return at(line); });
        continue;
      }
      // Zero must not reach the sign test, where the sign bit of -0 would count as negative.
      if (is_zero(value)) {
        found(Finding::zero, [&] { return at(line); });
        continue;
      }
      const signed char sign = sign_bit(value) ? -1 : 1;
      if (last_sign_[l] != 0 && last_sign_[l] != sign) {
        found(Finding::sign_change, [&] {
          return line_name(line) + " between station " + std::to_string(last_station_[l]) +
                 " and station " + std::to_string(station);
        });
      }
      // Updated only after the check, since the sign-change text reads the previous station from
      // last_station_.
      last_sign_[l] = sign;
      last_station_[l] = station;
      if (limits_.max_k && std::fabs(static_cast<double>(value)) > *limits_.max_k) {
        found(Finding::above_max_k, [&] { return at(line); });
      }
      if (difference != nullptr && line >= 1 && limits_.max_dipole_error > 0.0) {
        const float d = record_k(difference + r * fields, line);
        if (is_finite(d) && std::fabs(static_cast<double>(d)) > limits_.max_dipole_error) {
          found(Finding::dipole_error, [&] {
            char percent[plain_text_max];
            // The stored difference is a fraction, so 0.034 is shown as 3.4 percent. A plus is
            // added by hand; a negative number brings its own minus.
            const double error = 100.0 * static_cast<double>(d);
            return at(line) + " (" + (error >= 0 ? "+" : "") +
                   std::string(percent, static_cast<std::size_t>(general_text(error, 3, percent))) +
                   " %)";
          });
        }
      }
    }
  }
}

std::vector<std::string> SurveyWarnings::summary() const {
  std::vector<std::string> lines;
  // Adds the line for one kind, or nothing when its tally is empty. The limit matters only to
  // texts with a "{}"; the other kinds pass an empty one.
  auto say = [&](Finding kind, const std::string& limit) {
    const WarningKind& words = warning_kind(kind);
    std::string what = words.what;
    if (const std::size_t at = what.find("{}"); at != std::string::npos) what.replace(at, 2, limit);
    const std::string advice = words.advice;
    const PlaceTally& t = tallies_[static_cast<std::size_t>(kind)];
    if (t.count() == 0) return;
    const auto named = static_cast<std::int64_t>(t.first().size());
    std::string line =
        what + " at " + std::to_string(t.count()) + (t.count() == 1 ? " place: " : " places: ");
    for (std::size_t i = 0; i < t.first().size(); ++i) line += (i ? ", " : "") + t.first()[i];
    // With seven findings and five places kept, the line ends its list with "and 2 more".
    if (t.count() > named) {
      line += " and " + std::to_string(t.count() - named) + " more (--verbose lists them all)";
    }
    if (!advice.empty()) line += "; " + advice;
    lines.push_back(line);
  };
  say(Finding::non_finite, "");
  say(Finding::zero, "");
  say(Finding::sign_change, "");
  // The limit is optional and may be read only when set; observe has the same condition, so
  // nothing counted is left unsaid.
  if (limits_.max_k) {
    char limit[plain_text_max];
    say(Finding::above_max_k,
        std::string(limit, static_cast<std::size_t>(general_text(*limits_.max_k, 6, limit))));
  }
  say(Finding::on_electrode, "");
  if (limits_.max_dipole_error > 0.0) {
    // The limit is kept as a fraction but worded in percent: 0.05 becomes 5.
    say(Finding::dipole_error, shortest_text(100.0 * limits_.max_dipole_error));
  }
  return lines;
}

}  // namespace rhofac::tools
