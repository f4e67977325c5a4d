/*
 * Turns station and line numbers into positions on the ground, keeping lengths as decimals so that
 * the coordinates come out as round as the lengths were typed. A grid takes each length from the
 * typed value, or from the float's own shortest text, and multiplies it in integers with one final
 * rounding. Local x and y come first; easting and northing are a rotation and a shift of them,
 * filled in only with an origin. The same coordinates serve the inverse lookup from a point to a
 * station and line, the check whether a picture can show the grid, and the useful area between A
 * and B.
 */
#include "survey/placement.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

#include "numbers/charconv.hpp"
#include "numbers/numbers.hpp"

namespace rhofac::tools {

namespace {

// The double that a float's shortest decimal text names: 0.1 for the
// float nearest 0.1.
double shortest_decimal(float value) {
  char text[float_text_max];
  const int length = float_text(value, text);
  // The widened float is the starting value, so there is a defined result should the parse leave
  // out untouched.
  double out = static_cast<double>(value);
  real_from_chars(text, text + length, out);
  return out;
}

// Integers smaller than 2^53 in magnitude convert to double without rounding, which sum() needs
// for its single rounding.
constexpr std::int64_t exact_limit = std::int64_t{1} << 53;

// Multiplies value by 10^by and returns false on overflow. sum() passes exponent differences from
// the smaller exponent, so by is not negative there, and 0 leaves the value as it is.
bool scaled(std::int64_t value, int by, std::int64_t& out) {
  out = value;
  for (int i = 0; i < by; ++i) {
    if (__builtin_mul_overflow(out, std::int64_t{10}, &out)) return false;
  }
  return true;
}

}  // namespace

// Splits the shortest text into an integer and a power of ten: 12.5 gives digits 125 and exponent
// -1, and 1.5e+20 gives 15 and 19. An early return leaves exact_ false, which sends sum() to plain
// double arithmetic.
Decimal::Decimal(double value) : value_(value) {
  if (!is_finite(value)) return;
  char text[float_text_max];
  const int length = double_text(value, text);
  std::int64_t digits = 0;
  int exponent = 0;
  bool point = false;
  int count = 0;
  for (int i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '-') continue;
    if (c == '.') {
      point = true;
    } else if (c == 'e' || c == 'E') {
      int more = 0;
      // from_chars takes no leading plus sign, so it is stepped over. The power is added to the
      // exponent, which the digits after the point have already lowered.
      std::from_chars(text + i + 1 + (text[i + 1] == '+'), text + length, more);
      exponent += more;
      break;
    } else {
      // Seventeen digits always fit in 64 bits, so the accumulation below cannot overflow.
      if (++count > 17) return;
      digits = digits * 10 + (c - '0');
      exponent -= point ? 1 : 0;
    }
  }
  digits_ = value < 0 ? -digits : digits;
  exponent_ = exponent;
  exact_ = true;
  const double magnitude = value < 0 ? -value : value;
  if (magnitude >= 1.0 && magnitude < 9007199254740992.0 && magnitude == std::floor(magnitude)) {
    whole_ = true;
    // For 20 the limit is 450359962737049: a smaller multiplier keeps the product below 2^53, so
    // times() can multiply directly.
    whole_limit_ = static_cast<std::int64_t>(9007199254740992.0 / magnitude);
  }
}

// With a unit of 0.1, a = 3, an other of 0.1 and b = 1, both exponents are -1, n is 3 * 2 + 1 = 7,
// and the result is 7 / 20 = 0.35. With b = 0 other plays no part, not even in the choice of
// exponent.
double Decimal::sum(std::int64_t a, std::int64_t b, const Decimal& other) const {
  auto fallback = [&] {
    return static_cast<double>(a) * value_ +
           (b == 0 ? 0.0 : static_cast<double>(b) * other.value_ / 2.0);
  };
  if (!exact_ || (b != 0 && !other.exact_)) return fallback();
  // Both on the smaller exponent, the whole doubled when half of other is
  // taken: n / (halves * 10^-e) or n * 10^e / halves, one rounding.
  const int e = b == 0 ? exponent_ : std::min(exponent_, other.exponent_);
  const std::int64_t halves = b == 0 ? 1 : 2;
  std::int64_t first = 0, second = 0, n = 0;
  if (!scaled(digits_, exponent_ - e, first) || __builtin_mul_overflow(first, a, &first) ||
      __builtin_mul_overflow(first, halves, &first)) {
    return fallback();
  }
  if (b != 0 && (!scaled(other.digits_, other.exponent_ - e, second) ||
                 __builtin_mul_overflow(second, b, &second))) {
    return fallback();
  }
  // Powers of ten up to 10^22 are exact doubles, so with n below 2^53 both operands of the last
  // step are exact. The range test also keeps the table index within bounds.
  if (__builtin_add_overflow(first, second, &n) || n >= exact_limit || n <= -exact_limit ||
      e < -22 || e > 22) {
    return fallback();
  }
  const double whole = static_cast<double>(n);
  if (e < 0) return whole / (static_cast<double>(halves) * exact_powers_of_ten[-e]);
  return whole * exact_powers_of_ten[e] / static_cast<double>(halves);
}

Grid::Grid(const Layout& layout, const TableShape& shape, const Placement& placement)
    : placement_(placement),
      first_(layout.first),
      step_(shape.step),
      records_(shape.records),
      lines_(layout.lines),
      a_station_(layout.a_station),
      ab_(placement.typed.ab.value_or(shortest_decimal(layout.ab))),
      mn_(placement.typed.mn.value_or(shortest_decimal(layout.mn))),
      unit_(placement.typed.unit.value_or(shortest_decimal(layout.unit))),
      line_spacing_(placement.typed.line_spacing.value_or(shortest_decimal(layout.line_spacing))) {
  // Whole quarter turns exactly, so that a grid laid north, east, south or
  // west has round coordinates.
  const double turns = std::fmod(placement.azimuth, 360.0);
  // fmod keeps the sign of the azimuth, so quarter lies strictly between -4 and 4, and adding 4
  // before the second fmod gives an index from 0 to 3. An azimuth of -90 gives index 3: sine -1,
  // cosine 0, due west.
  const double quarter = turns / 90.0;
  if (quarter == std::floor(quarter)) {
    static constexpr double sines[] = {0.0, 1.0, 0.0, -1.0};
    const auto q = static_cast<int>(std::fmod(quarter + 4.0, 4.0));
    sin_ = sines[q];
    cos_ = sines[(q + 1) % 4];
  } else {
    const double radians = turns * std::numbers::pi / 180.0;
    sin_ = std::sin(radians);
    cos_ = std::cos(radians);
  }
}

// The inverse of station(): with first 10 and step 5, station 20 is record 3, while 22 falls
// between stations and gives -1. A negative step works too, as offset and step then share their
// sign.
std::int64_t Grid::record_of(std::int64_t station) const {
  std::int64_t offset = 0;
  if (__builtin_sub_overflow(station, first_, &offset)) return -1;
  // Most surveys number every station: no division per reading then.
  if (step_ != 1 && offset % step_ != 0) return -1;
  const std::int64_t record = (step_ == 1 ? offset : offset / step_) + 1;
  return record >= 1 && record < records_ ? record : -1;
}

double Grid::x(std::int64_t station) const {
  std::int64_t from_a = 0;
  // Where the integer difference overflows, the subtraction is done in doubles and is only
  // approximate.
  if (__builtin_sub_overflow(station, a_station_, &from_a)) {
    return (static_cast<double>(station) - static_cast<double>(a_station_)) * unit_.value();
  }
  return unit_.times(from_a);
}

double Grid::dipole_end(std::int64_t station, int side) const {
  std::int64_t from_a = 0;
  if (__builtin_sub_overflow(station, a_station_, &from_a)) {
    return x(station) + side * mn_.value() / 2.0;
  }
  // Station and half dipole go into one sum, so the end is rounded once rather than once for each
  // part.
  return unit_.sum(from_a, side, mn_);
}

std::optional<Grid::Nearest> Grid::nearest(double x, double y) const {
  if (stations() < 1) return std::nullopt;
  // The record whose position is nearest: positions run evenly from the
  // first station's, one step apart (either way).
  const double first_x = this->x(first_);
  // A single station has no step to measure, and 1.0 merely keeps the division defined. The step
  // may be negative; the quotient still counts stations from the first.
  const double step_x = stations() > 1 ? this->x(first_ + step_) - first_x : 1.0;
  // With the first station at 100 and a step of 20, x = 147 gives 2.35, rounded to 2, hence record
  // 3. The clamp comes before the cast because converting a NaN or an out-of-range double to an
  // integer is undefined.
  const double at = std::round((x - first_x) / step_x);
  const double last = static_cast<double>(stations() - 1);
  const auto record =
      1 + static_cast<std::int64_t>(std::clamp(std::isnan(at) ? 0.0 : at, 0.0, last));
  // The line whose y is nearest.
  std::int64_t best = 0;
  double distance = std::fabs(y - this->y(0));
  const double spacing = line_spacing_.value();
  if (spacing != 0.0 && std::isfinite(y / spacing)) {
    const double guess = std::round(std::fabs(y / spacing));
    const double largest = static_cast<double>(std::max(-first_line(), last_line()));
    const auto near = static_cast<std::int64_t>(std::min(guess, largest));
    // Both signs are tried because the side a line lies on depends on the placement; has_line()
    // drops those the grid does not have.
    for (const std::int64_t line : {near, -near}) {
      if (!has_line(line)) continue;
      if (const double d = std::fabs(y - this->y(line)); d < distance) {
        distance = d;
        best = line;
      }
    }
  }
  return Nearest{station(record), best};
}

double Grid::y(std::int64_t line) const {
  const double y = line_spacing_.times(line);
  // Line 0 of a right-hand grid is at y = 0, not -0.
  return placement_.side == Side::right && y != 0.0 ? -y : y;
}

// x runs along (sin, cos) and y along (-cos, sin), a quarter turn to the left. At azimuth 90, x =
// 10 and y = 5 add 10 to the easting and 5 to the northing.
Ground Grid::ground(double x, double y) const {
  return {placement_.easting0 + x * sin_ - y * cos_, placement_.northing0 + x * cos_ + y * sin_};
}

Position Grid::position(std::int64_t station, std::int64_t line) const {
  Position at;
  at.x = x(station);
  at.y = y(line);
  if (has_origin()) at.ground = ground(at.x, at.y);
  return at;
}

std::string picture_problem(const Grid& grid, const std::string& origin) {
  // The extremes of what a picture draws: the corners of the grid, A and B.
  const std::int64_t first = grid.station(1),
                     last = grid.station(std::max<std::int64_t>(grid.stations(), 1));
  double largest = 0.0;
  bool finite = true;
  const auto take = [&](double x, double y) {
    for (const double v : {x, y}) finite = finite && is_finite(v);
    if (grid.has_origin()) {
      const Ground g = grid.ground(x, y);
      for (const double v : {g.easting, g.northing}) {
        finite = finite && is_finite(v);
        largest = std::max(largest, std::fabs(v));
      }
    } else {
      largest = std::max({largest, std::fabs(x), std::fabs(y)});
    }
  };
  for (const std::int64_t station : {first, last}) {
    for (const std::int64_t line : {grid.first_line(), grid.last_line()}) {
      take(grid.x(station), grid.y(line));
    }
  }
  take(0.0, 0.0);
  // A and B are taken as well, since the stations need not reach them.
  take(grid.b_x(), 0.0);
  const std::string at_fault = grid.has_origin() ? origin : "--first/--last/--unit";
  if (!finite) return at_fault + ": the grid reaches beyond the range of numbers";
  // The finest spacing drawn must stand out from the rounding of the
  // coordinates it is drawn at: 2^-40 of them (about 1e-12) leaves every
  // cell thousands of distinct places.
  double finest = std::numeric_limits<double>::infinity();
  if (grid.stations() > 1) finest = std::fabs(grid.x(grid.station(2)) - grid.x(first));
  if (grid.last_line() > grid.first_line()) {
    finest = std::min(finest, std::fabs(grid.y(grid.first_line() + 1) - grid.y(grid.first_line())));
  }
  // Infinity here means there is neither a second station nor a second line to tell apart. At
  // coordinates near 1e20 the threshold is about 9e7, so a spacing of 40 is reported.
  if (!is_finite(finest) || finest == 0.0 || finest > std::ldexp(largest, -40)) return {};
  return at_fault + ": coordinates near " + rounded_text(largest) +
         " hold no detail as fine as the grid's spacing of " + rounded_text(finest) +
         ", so no picture can place it" +
         (grid.has_origin() ? "; give eastings and northings from a nearer origin" : "");
}

const char* Grid::side_name(Side side) {
  switch (side) {
    case Side::left:
      return "left";
    case Side::right:
      return "right";
    case Side::both:
      return "both";
  }
  return "";
}

UsefulArea useful_area(const Grid& grid, double fraction, std::optional<double> half_width) {
  const double ab = grid.b_x();
  const double half = fraction * ab / 2.0;
  // With AB = 2400 and a fraction of 1/3, half is 400 and the area runs from 800 to 1600. min and
  // max keep the ends in order when the product is negative.
  return {std::min(ab / 2.0 - half, ab / 2.0 + half), std::max(ab / 2.0 - half, ab / 2.0 + half),
          half_width};
}

std::string UsefulArea::description() const {
  return "x " + plain_string(x_from) + " to " + plain_string(x_to) +
         (half_width ? ", |y| up to " + plain_string(*half_width) : std::string(", every line"));
}

}  // namespace rhofac::tools
