/*
 * Turns a crew's names for lines and stations into signed grid coordinates and back, and fits one
 * gradient setup into a layout of the table. SetupFrame::lay_out sets the direction, line step,
 * layout and placement together; station_of, line_of and y_of read that state, so their answers
 * hold only once lay_out has returned empty. A layout's stations run from A towards B, so stations
 * and lines both change sign against the grid when B has the smaller x.
 */
#include "survey/setups.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "io/fields.hpp"
#include "io/text.hpp"
#include "numbers/numbers.hpp"

namespace rhofac::tools {
namespace {

constexpr double degree = 3.14159265358979323846 / 180;
// Grid coordinates a layout's station numbers and lines hold.
constexpr std::int64_t coordinate_max = std::numeric_limits<std::int32_t>::max() / 2;

std::string rule_example(const NameRule& rule, const char* what, std::int64_t value) {
  if (rule.positive == 0) return std::string(what) + " are named by whole numbers";
  return std::string(what) + " are named as " + name_text(value, rule) + " or " +
         name_text(-200, rule);
}

}  // namespace

std::optional<std::int64_t> name_value(std::string_view name, const NameRule& rule,
                                       const char* what, std::string& problem) {
  const std::string_view text = trimmed(name);
  std::string_view digits = text;
  int sign = 1;
  // The last character sets the sign, in either case: 200S and 200s give -200. The letter may be
  // left out, so 200 reads as 200.
  if (rule.positive != 0 && !text.empty()) {
    const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
    if (last == rule.positive || last == rule.negative) {
      digits = text.substr(0, text.size() - 1);
      sign = last == rule.negative ? -1 : 1;
    }
  }
  const std::optional<std::int64_t> value = field_integer_in_full(digits);
  // A minus before a negative letter (-200S) is refused as signed twice. The limit is half the
  // 32-bit range, so the difference of two accepted coordinates still fits 32 bits.
  if (!value || (sign < 0 && *value < 0) || std::llabs(*value) > coordinate_max) {
    problem = "'" + printable(text) + "' is no " + what + " name; " +
              rule_example(rule, what == std::string_view("line") ? "lines" : "stations",
                           what == std::string_view("line") ? 10100 : 9500);
    return std::nullopt;
  }
  return sign * *value;
}

std::size_t name_chars(std::int64_t value, const NameRule& rule, char* out) {
  // The end given to to_chars keeps one byte back for the letter; a 64-bit number takes 20
  // characters at most, so it fits. No terminating zero is written: callers must use the returned
  // length.
  char* end =
      std::to_chars(out, out + name_size - 1, rule.positive == 0 ? value : std::llabs(value)).ptr;
  if (rule.positive != 0) *end++ = value < 0 ? rule.negative : rule.positive;
  return static_cast<std::size_t>(end - out);
}

std::string name_text(std::int64_t value, const NameRule& rule) {
  char text[name_size];
  return std::string(text, name_chars(value, rule, text));
}

std::array<double, 2> CrewGrid::ground(double x, double y) const {
  // Grid x points along (sin, cos) of the azimuth in (east, north), and y a quarter turn to its
  // left. At azimuth 90, x adds to the easting alone and y to the northing alone.
  const double s = std::sin(azimuth * degree), c = std::cos(azimuth * degree);
  return {easting0 + x * s - y * c, northing0 + x * c + y * s};
}

std::array<double, 2> CrewGrid::grid(double easting, double northing) const {
  const double s = std::sin(azimuth * degree), c = std::cos(azimuth * degree);
  const double de = easting - easting0, dn = northing - northing0;
  return {de * s + dn * c, -de * c + dn * s};
}

std::string SetupFrame::lay_out(const CrewGrid& grid, const SetupPlan& plan) {
  plan_ = plan;
  const std::string setup = "setup " + printable(plan.id);
  if (plan.a[1] != plan.b[1]) {
    return setup + ": A and B stand on two lines (" + std::to_string(plan.a[1]) + " and " +
           std::to_string(plan.b[1]) + "); a gradient setup has them on one line";
  }
  if (plan.a[0] == plan.b[0]) return setup + ": A and B stand at one place";
  direction_ = plan.b[0] > plan.a[0] ? 1 : -1;
  const auto spacing = static_cast<std::int64_t>(std::llround(grid.station_spacing));
  const auto line_step = static_cast<std::int64_t>(std::llround(grid.line_spacing));
  // A spacing of 25.5 rounds to 26, differs from itself and is refused. Refusing steps below 1
  // also keeps the remainders and divisions below from dividing by zero.
  if (spacing <= 0 || static_cast<double>(spacing) != grid.station_spacing || line_step <= 0 ||
      static_cast<double>(line_step) != grid.line_spacing) {
    return "the grid's station and line spacings must be whole positive numbers (as its names "
           "are)";
  }
  line_step_ = line_step;
  for (const auto& [y, which] : {std::pair{plan.line_from, "first"}, {plan.line_to, "last"}}) {
    if ((y - plan.a[1]) % line_step != 0) {
      return setup + ": its " + which + " line " + std::to_string(y) +
             " is no whole number of line spacings (" + std::to_string(line_step) +
             ") from the line of A and B (" + std::to_string(plan.a[1]) + ")";
    }
  }
  // Lines to the left of A->B are positive: north of an eastward setup.
  const std::int64_t from = direction_ * (plan.line_from - plan.a[1]) / line_step;
  const std::int64_t to = direction_ * (plan.line_to - plan.a[1]) / line_step;
  const std::int64_t lo = std::min(from, to), hi = std::max(from, to);
  placement_.side = lo < 0 && hi > 0 ? Side::both : hi <= 0 && lo < 0 ? Side::right : Side::left;
  layout_.lines = static_cast<std::int32_t>(std::max(std::llabs(lo), std::llabs(hi)));
  // Station numbers are the grid's x (against it where B is west of A), a
  // unit of 1, so that a station's position is its distance from A.
  const std::int64_t first = direction_ * plan.station_from, last = direction_ * plan.station_to;
  // Negation swaps the ends, hence min and max. With A at 10800 and B at 9000, x 9500 is station
  // -9500, 1300 from a_station -10800.
  layout_.first = static_cast<std::int32_t>(std::min(first, last));
  layout_.last = static_cast<std::int32_t>(std::max(first, last));
  layout_.a_station = static_cast<std::int32_t>(direction_ * plan.a[0]);
  layout_.unit = 1.0f;
  layout_.station_spacing = static_cast<float>(spacing);
  layout_.line_spacing = static_cast<float>(line_step);
  layout_.ab = static_cast<float>(std::llabs(plan.b[0] - plan.a[0]));
  layout_.mn = static_cast<float>(plan.mn);
  placement_.typed = {static_cast<double>(std::llabs(plan.b[0] - plan.a[0])), plan.mn,
                      static_cast<double>(line_step), 1.0};
  if (grid.has_origin) {
    const std::array<double, 2> a =
        grid.ground(static_cast<double>(plan.a[0]), static_cast<double>(plan.a[1]));
    placement_.has_origin = true;
    placement_.easting0 = a[0];
    placement_.northing0 = a[1];
    placement_.azimuth = direction_ > 0 ? grid.azimuth : std::fmod(grid.azimuth + 180, 360);
  }
  return {};
}

std::optional<std::int64_t> SetupFrame::station_of(std::int64_t x) const {
  const std::int64_t station = direction_ * x;
  if (station < layout_.first || station > layout_.last ||
      (station - layout_.first) % static_cast<std::int64_t>(layout_.station_spacing) != 0) {
    return std::nullopt;
  }
  return station;
}

std::optional<std::int64_t> SetupFrame::line_of(std::int64_t y) const {
  const std::int64_t across = direction_ * (y - plan_.a[1]);
  if (across % line_step_ != 0) return std::nullopt;
  std::int64_t line = across / line_step_;
  // With only the right side read, the layout still counts its lines up from 0, so the sign is
  // dropped here and put back in y_of.
  if (placement_.side == Side::right) line = -line;
  const bool on = placement_.side == Side::both ? std::llabs(line) <= layout_.lines
                                                : line >= 0 && line <= layout_.lines;
  if (!on) return std::nullopt;
  return line;
}

std::int64_t SetupFrame::y_of(std::int64_t line) const {
  const std::int64_t across = (placement_.side == Side::right ? -line : line) * line_step_;
  return plan_.a[1] + direction_ * across;
}

}  // namespace rhofac::tools
