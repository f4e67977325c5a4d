/*
 * Turns the fields of one row into a reading: four electrode positions, then voltage and current
 * or a resistance, and from these K and rho_a. The PositionRows constructor settles once where
 * each coordinate comes from, a column or a given position, so that take() only walks a table of
 * twelve slots for a row. take() stops at the first fault and derives figures only from a row that
 * passed every check. Given a text buffer, it keeps the numbers' texts as well, and middle_of()
 * works from those to find the middle of M and N without rounding. PositionFindings tallies what
 * is odd about finished readings and words the warnings from the tallies.
 */
#include "survey/position_rows.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "io/fields.hpp"
#include "io/text.hpp"
#include "numbers/numbers.hpp"
#include "survey/k_lookup.hpp"

namespace rhofac::tools {
namespace {

// The index into this string is the electrode number e used throughout: 0 is A, 1 is B, 2 is M and
// 3 is N.
constexpr const char* electrode_names = "ABMN";
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A field in a message: its first 40 bytes, printable.
std::string echoed(std::string_view text) { return "'" + printable(text, 40) + "'"; }

// A number in fixed notation as plain_text writes it: its digits as a
// whole number and how many of them follow the point.
bool fixed_digits(std::string_view text, std::int64_t& digits, int& scale) {
  // "-12.50" gives digits -1250 and scale 2. An exponent, a second point or a plus sign makes it
  // fail, and the caller then falls back on doubles.
  bool negative = false, point = false;
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  if (i == text.size()) return false;
  digits = 0;
  scale = 0;
  int count = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    // Seventeen digits, leading zeros included, stay below 10^17, so the accumulation below cannot
    // overflow 64 bits.
    if (c < '0' || c > '9' || ++count > 17) return false;
    digits = digits * 10 + (c - '0');
    if (point) ++scale;
  }
  if (negative) digits = -digits;
  return true;
}

// The exact middle of two decimals, in fixed notation; -1 where the digits
// overflow.
int middle_digits(DecimalDigits a, DecimalDigits b, char* out) {
  // Both numbers are brought to the same number of places before they are added. For 12.5 and 13:
  // 125 and 130 at one place, sum 255, which is odd, so 1275 at two places, written 12.75.
  std::int64_t x = a.digits, y = b.digits;
  int sx = a.places, sy = b.places;
  int scale = std::max(sx, sy);
  for (; sx < scale; ++sx) {
    if (__builtin_mul_overflow(x, 10, &x)) return -1;
  }
  for (; sy < scale; ++sy) {
    if (__builtin_mul_overflow(y, 10, &y)) return -1;
  }
  std::int64_t sum = 0;
  if (__builtin_add_overflow(x, y, &sum)) return -1;
  if (sum % 2 == 0) {
    sum /= 2;
  } else {
    // Half of an odd sum needs one more decimal place: sum / 2 at this scale equals sum * 5 at the
    // next.
    if (__builtin_mul_overflow(sum, 5, &sum)) return -1;
    ++scale;
  }
  // Trailing zeros after the point say nothing.
  while (scale > 0 && sum % 10 == 0) {
    sum /= 10;
    --scale;
  }
  const bool negative = sum < 0;
  // Negating as unsigned is defined for the smallest 64-bit integer too, where negating the signed
  // value would overflow.
  std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(sum) : static_cast<std::uint64_t>(sum);
  return write_fixed(magnitude, scale, negative, out);
}

// The digits of a number's text, where take() did not give them.
DecimalDigits digits_of(const DecimalDigits& given, std::string_view text) {
  // Negative places mark digits that were not given. A default DecimalDigits has to keep them
  // negative, since d is returned that way when the text is not in fixed notation.
  if (given.places >= 0) return given;
  DecimalDigits d;
  int places = 0;
  if (fixed_digits(text, d.digits, places)) d.places = places;
  return d;
}

}  // namespace

// axis is 0 for x and 1 for y. Needs a reading that take() filled with a text buffer, still alive:
// without one the position texts in r are not set for this row. The view returned points into out,
// so it lasts only as long as that buffer keeps its content.
std::string_view middle_of(const PositionReading& r, std::size_t axis, char* out) {
  const DecimalDigits dm = digits_of(r.mn[axis], r.texts[6 + axis]);
  const DecimalDigits dn = digits_of(r.mn[2 + axis], r.texts[9 + axis]);
  int length = dm.places >= 0 && dn.places >= 0 ? middle_digits(dm, dn, out) : -1;
  if (length < 0) {
    // Without exact digits for both ends, or where they overflow, the middle comes from the
    // doubles and carries their rounding.
    const double m = axis == 0 ? r.at[2].x : r.at[2].y, n = axis == 0 ? r.at[3].x : r.at[3].y;
    length = plain_text((m + n) / 2, out);
  }
  return {out, static_cast<std::size_t>(length)};
}

std::string position_problem(const PositionRules& rules, const std::string& a_option,
                             const std::string& b_option) {
  for (std::size_t e = 0; e < 2; ++e) {
    // An x column is enough to count as a position in the file, as a missing y is taken as 0. M
    // and N are not checked here.
    const bool in_file = rules.positions.local[e][0] >= 0;
    const bool given = e == 0 ? rules.a.has_value() : rules.b.has_value();
    if (!in_file && !given) {
      const auto lower = static_cast<char>(std::tolower(electrode_names[e]));
      return std::string("no position of ") + electrode_names[e] + ": a column x" + lower +
             " (and y" + lower + "), or " + (e == 0 ? a_option : b_option) + " X,Y";
    }
  }
  return {};
}

bool judges_decays(const ReadingColumns& c) {
  // A window counts only when both its value and its length have a column; below three such
  // windows no decay is fitted to any row.
  return std::count_if(c.windows.begin(), c.windows.end(), [](const ReadingColumns::Window& w) {
           return w.value >= 0 && w.length >= 0;
         }) >= 3;
}

PositionRows::PositionRows(PositionRules rules) : rules_(std::move(rules)) {
  // rules was moved from, so everything from here on has to read rules_.
  has_decay_ = judges_decays(rules_.columns);
  for (const auto& electrode : rules_.positions.local) has_z_ = has_z_ || electrode[2] >= 0;
  has_z_ = has_z_ || (rules_.a && (*rules_.a)[2] != 0.0) || (rules_.b && (*rules_.b)[2] != 0.0);
  // Every position a row gives must be a number; y of a file along one
  // line, and z, are 0 where not given; A and B come from the rules as a
  // whole where the file has no x of theirs.
  for (std::size_t e = 0; e < 4; ++e) {
    // The last branch makes the whole expression a temporary copy; binding it to this const
    // reference keeps it alive for the loop body.
    const std::optional<std::array<double, 3>>& given = e == 0   ? rules_.a
                                                        : e == 1 ? rules_.b
                                                                 : std::nullopt;
    for (std::size_t axis = 0; axis < 3; ++axis) {
      Coordinate& c = coordinates_[3 * e + axis];
      // x alone decides: a given position replaces all three coordinates or none, so an A from the
      // rules is never mixed with a y or z column of the file.
      if (rules_.positions.local[e][0] < 0 && given) {
        c.value = (*given)[axis];
        c.length = static_cast<std::size_t>(plain_text(c.value, c.text.data()));
        continue;
      }
      c.column = rules_.positions.local[e][axis];
      // Numbers the four coordinates whose middle may be wanted: M's x and y are 0 and 1, N's are
      // 2 and 3. middle_of() reads r.mn by the same numbering.
      if (e >= 2 && axis < 2) c.decimal = static_cast<int>(2 * (e - 2) + axis);
    }
  }
}

// A number of a field, and its text where texts are wanted: most fields
// are plain decimals, read with their text from the digits alone.
class FieldTexts {
 public:
  FieldTexts(PositionReading& r, char* texts, char delimiter)
      : r_(r), texts_(texts), delimiter_(delimiter) {}
  bool wanted() const { return texts_ != nullptr; }
  bool read(std::string_view text, int shift, std::size_t slot, double& value,
            DecimalDigits* decimal) {
    // Without a buffer only the value is read, and decimal is left as take() reset it.
    if (texts_ == nullptr) {
      const std::optional<double> parsed = field_real(text, delimiter_, shift);
      value = parsed.value_or(0.0);
      return parsed.has_value();
    }
    char* out = texts_ + used_;
    int length = 0;
    // A bare zero is common as y or z and is the same under any shift, so it skips the parsing.
    if (text.size() == 1 && text[0] == '0') {
      out[0] = '0';
      length = 1;
      value = 0.0;
      if (decimal != nullptr) *decimal = DecimalDigits{0, 0};
    } else if (!quick_decimal(text, delimiter_, shift, value, out, length, decimal)) {
      // The slower reading decides whether the field is a number at all. It leaves decimal unset,
      // so digits_of() later goes back to the text written here.
      const std::optional<double> parsed = field_real(text, delimiter_, shift);
      if (!parsed) return false;
      value = *parsed;
      length = plain_text(value, out);
    }
    keep(slot, static_cast<std::size_t>(length));
    return true;
  }
  // A text of a position given outright, not by the row.
  void copy(std::size_t slot, const char* text, std::size_t length) {
    // Copies a fixed plain_text_max bytes but advances only by length, so the next text overwrites
    // the excess. Both the source and the buffer's remaining room must be at least that large,
    // even for the last text.
    std::memcpy(texts_ + used_, text, plain_text_max);
    keep(slot, length);
  }

 private:
  void keep(std::size_t slot, std::size_t size) {
    // Texts lie end to end in the caller's buffer and the reading only views them, so the buffer
    // must outlive the reading's use.
    r_.texts[slot] = std::string_view(texts_ + used_, size);
    used_ += size;
  }
  PositionReading& r_;
  char* texts_;
  char delimiter_;
  std::size_t used_ = 0;
};

// Where the electrodes stood: from the row, or as given.
bool PositionRows::read_positions(const std::vector<std::string_view>& fields, PositionReading& r,
                                  FieldTexts& texts, RowFault& fault) const {
  double xyz[12];
  for (std::size_t slot = 0; slot < 12; ++slot) {
    const Coordinate& at = coordinates_[slot];
    DecimalDigits* decimal =
        at.decimal >= 0 ? &r.mn[static_cast<std::size_t>(at.decimal)] : nullptr;
    if (at.column < 0) {
      xyz[slot] = at.value;
      // Only coordinates of M and N have a decimal, and the rules give no position for those, so a
      // missing column here means exactly 0.
      if (decimal != nullptr) *decimal = DecimalDigits{0, 0};
      if (texts.wanted()) texts.copy(slot, at.text.data(), at.length);
      continue;
    }
    const std::string_view text = fields[static_cast<std::size_t>(at.column)];
    if (!texts.read(text, 0, slot, xyz[slot], decimal)) {
      const std::size_t e = slot / 3, axis = slot % 3;
      // Names the coordinate as its column would be: slot 7 is electrode 2, axis 1, hence "ym".
      const char name[] = {"xyz"[axis], static_cast<char>(std::tolower(electrode_names[e])), '\0'};
      fault.column = at.column;
      fault.what = std::string(name) + " " + echoed(text) +
                   " is not a number; every row needs where its electrodes stood";
      return false;
    }
  }
  for (std::size_t e = 0; e < 4; ++e) r.at[e] = {xyz[3 * e], xyz[3 * e + 1], xyz[3 * e + 2]};
  return true;
}

// The reading: V and I (or R), or a reading not taken.
bool PositionRows::read_reading(const std::vector<std::string_view>& fields, PositionReading& r,
                                FieldTexts& texts, RowFault& fault) const {
  const ReadingColumns& c = rules_.columns;
  auto reading = [&](std::ptrdiff_t column, int shift, const char* what, double& value,
                     std::size_t slot) {
    const std::string_view text = fields[static_cast<std::size_t>(column)];
    // With strict rules a missing field goes on to be parsed as a number like any other text.
    if (is_missing(text) && !rules_.strict) {
      r.taken = false;
      value = nan;
      return true;
    }
    if (texts.read(text, shift, slot, value, nullptr)) return true;
    fault.column = column;
    fault.what = std::string(what) + " " + echoed(text) +
                 " is not a number; a decimal such as 12.5 is wanted, or empty or NA for a "
                 "reading not taken";
    return false;
  };
  if (c.by_resistance) {
    if (!reading(c.resistance, 0, "resistance", r.first, 12)) return false;
    // r.first holds the resistance here, and the NaN shows that no current belongs to it.
    r.second = nan;
    return true;
  }
  if (!reading(c.voltage, rules_.voltage_shift, "voltage", r.first, 12)) return false;
  if (!reading(c.current, rules_.current_shift, "current", r.second, 13)) return false;
  // A current not taken is NaN, which compares unequal to zero, so it passes here and the row
  // stays as a reading not taken.
  if (r.second == 0.0) {
    fault.column = c.current;
    fault.what = "the current is zero; a reading needs the current sent";
    return false;
  }
  return true;
}

// K of the positions (and of the other kind of distance, with
// elevations), rho_a, and the instrument's own figures and global
// positions where the row has them.
namespace {

// The decay of a row's IP windows, where the file has three or more with
// their widths.
DecayFit decay_of(const std::vector<std::string_view>& fields, const ReadingColumns& c,
                  char delimiter, double m) {
  const DecayWindows w = decay_windows(c, delimiter, [&](std::ptrdiff_t column) {
    return fields[static_cast<std::size_t>(column)];
  });
  return fit_decay(w.values(), w.lengths(), w.delay,
                   std::isfinite(m) ? std::optional<double>(m) : std::nullopt);
}

}  // namespace

void PositionRows::work_out(const std::vector<std::string_view>& fields, PositionReading& r) const {
  const PositionColumns& p = rules_.positions;
  const ReadingColumns& c = rules_.columns;
  auto field = [&](std::ptrdiff_t column) { return fields[static_cast<std::size_t>(column)]; };
  r.m = c.chargeability >= 0 ? field_real(field(c.chargeability), rules_.delimiter).value_or(nan)
                             : nan;
  // A chargeability in ms is no mean of windows in mV/V.
  if (has_decay_) r.decay = decay_of(fields, c, rules_.delimiter, c.chargeability_ms ? nan : r.m);
  const auto& [a, b, m, n] = r.at;
  // K comes first because k_other and rho_a depend on it. A zero or infinite K becomes NaN, so
  // later code can tell an unusable K by isnan alone.
  r.k = k_from_positions(a, b, m, n, rules_.distances);
  const bool has_k = is_finite(r.k) && r.k != 0.0;
  if (!has_k) r.k = nan;
  // The other kind of distance can differ only where some elevation is known, so k_other stays
  // empty otherwise.
  if (has_k && has_z_) {
    const KDistances other =
        rules_.distances == KDistances::horizontal ? KDistances::three_d : KDistances::horizontal;
    r.k_other = k_from_positions(a, b, m, n, other);
  }
  r.rhoa = nan;
  if (has_k && r.taken) {
    r.rhoa = c.by_resistance ? rho_a_of_resistance(r.k, r.first) : rho_a(r.k, r.first, r.second);
  }
  if (!is_finite(r.rhoa)) r.rhoa = nan;
  for (const auto& [column, target] :
       {std::pair{p.file_k, &r.file_k}, std::pair{p.file_rhoa, &r.file_rhoa}}) {
    if (column >= 0) *target = field_real(field(column), rules_.delimiter);
  }
  // All four columns must exist and all four fields be numbers, else global_mn stays empty. The
  // order is M's easting and northing, then N's: i = 3 reads global[3][1].
  if (p.global[2][0] >= 0 && p.global[2][1] >= 0 && p.global[3][0] >= 0 && p.global[3][1] >= 0) {
    std::array<double, 4> g{};
    bool numbers = true;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::optional<double> value =
          field_real(field(p.global[2 + i / 2][i % 2]), rules_.delimiter);
      numbers = numbers && value.has_value();
      g[i] = value.value_or(0.0);
    }
    if (numbers) r.global_mn = g;
  }
}

bool PositionRows::take(const std::vector<std::string_view>& fields, std::int64_t source_line,
                        PositionReading& r, RowFault& fault, char* texts) const {
  // Must come before any field is read: the functions below index fields by column without
  // checking. Column -1 says that the row as a whole is at fault.
  if (fields.size() != rules_.header_columns) {
    fault.column = -1;
    fault.what = field_count_problem(fields.size(), rules_.header_columns);
    return false;
  }
  // Every field is set below or here: a batch's readings are used again
  // row after row, and clearing half a kilobyte a row would cost more than
  // reading it.
  r.source_line = source_line;
  r.taken = true;
  r.second = 1.0;
  r.file_k.reset();
  r.file_rhoa.reset();
  r.global_mn.reset();
  r.k_other.reset();
  r.texts[12] = r.texts[13] = std::string_view();
  r.decay = DecayFit{};
  // Clears the digits of the row before; left in place, they would be taken for this row's
  // wherever the quick reading does not set them.
  r.mn.fill(DecimalDigits{});
  FieldTexts kept(r, texts, rules_.delimiter);
  // The order fixes which fault is reported when a row has several. After a false return r is only
  // partly filled and must not be used.
  if (!read_positions(fields, r, kept, fault) || !read_reading(fields, r, kept, fault) ||
      !chargeability_read(fields, rules_.columns, rules_.delimiter, fault)) {
    return false;
  }
  work_out(fields, r);
  return true;
}

void PositionFindings::add(const PositionReading& r) {
  ++readings_;
  const std::int64_t line = r.source_line;
  auto place = [line] { return "file line " + std::to_string(line); };
  const bool has_k = !std::isnan(r.k);
  if (!has_k) no_k_.found(place, false);
  // K is signed, so its size is compared. Without a limit nothing is counted.
  if (has_k && max_k_ && std::fabs(r.k) > *max_k_) above_max_.found(place, false);
  // Counts a difference of more than 1 %: K of 100 against 102 gives a ratio of 0.980 and is
  // counted, 100 against 100.5 gives 0.995 and is not.
  if (has_k && r.k_other && std::fabs(r.k / *r.k_other - 1.0) > 0.01) {
    flat_earth_.found(place, false);
  }
  if (!r.taken) not_taken_.found(place, false);
  if (r.decay.flag != DecayFlag::none) {
    decay_flagged_.found([&] { return place() + " (" + decay_flag_name(r.decay.flag) + ")"; },
                         false);
  }
  if (r.m < 0.0) negative_m_.found(place, false);
  // Negative values go into the median as well as being counted; only readings without a rho_a are
  // left out.
  if (!std::isnan(r.rhoa)) {
    median_.add(r.rhoa);
    if (r.rhoa < 0.0) negative_.found(place, false);
  }
  // The tolerance is 0.1 %: 100.05 against a file's 100 passes, 100.2 is counted. A K of opposite
  // sign gives a ratio near -1 and is counted too. A zero in the file is skipped, as it cannot be
  // divided by.
  if (has_k && r.file_k && *r.file_k != 0.0 && std::fabs(r.k / *r.file_k - 1.0) > 0.001) {
    file_k_.found(
        [&] {
          return place() + " (" + shortest_text(r.k) + " against " + shortest_text(*r.file_k) + ")";
        },
        false);
  }
}

std::vector<std::string> PositionFindings::warnings(const BadRows& skipped,
                                                    const std::string& file) const {
  // Warnings about skipped rows and the median come first, then one line per finding in the order
  // of the list below.
  std::vector<std::string> warnings = readings_warnings(skipped, readings_, file, median_);
  const std::string limit = max_k_ ? plain_string(*max_k_) : std::string();
  for (const auto& [finding, tally] :
       {std::pair{ReadingFinding::no_k, &no_k_},
        std::pair{ReadingFinding::k_above_max, &above_max_},
        std::pair{ReadingFinding::flat_earth, &flat_earth_},
        std::pair{ReadingFinding::file_k_differs, &file_k_},
        std::pair{ReadingFinding::negative_rho_a, &negative_},
        std::pair{ReadingFinding::decay_flagged, &decay_flagged_},
        std::pair{ReadingFinding::negative_chargeability, &negative_m_},
        std::pair{ReadingFinding::not_taken, &not_taken_}}) {
    // A finding with nothing to say gives an empty line, which is dropped.
    if (std::string line = reading_warning(finding, *tally, 0, limit); !line.empty()) {
      warnings.push_back(std::move(line));
    }
  }
  return warnings;
}

}  // namespace rhofac::tools
