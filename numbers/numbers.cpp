#include "numbers/numbers.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "numbers/charconv.hpp"

namespace rhofac::tools {
namespace {

int special_text(bool nan, bool negative, char* out) noexcept {
  const char* text = nan ? "nan" : negative ? "-inf" : "inf";
  const std::size_t length = std::strlen(text);
  std::memcpy(out, text, length);
  return static_cast<int>(length);
}

}  // namespace

int float_text(float value, char* out) noexcept {
  if (!is_finite(value)) return special_text(is_nan(value), sign_bit(value), out);
  return static_cast<int>(real_to_chars(out, out + float_text_max, value).ptr - out);
}

std::string shortest_text(float value) {
  char text[float_text_max];
  return std::string(text, static_cast<std::size_t>(float_text(value, text)));
}

int double_text(double value, char* out) noexcept {
  if (!is_finite(value)) {
    return special_text(is_nan(value), (std::bit_cast<std::uint64_t>(value) >> 63) != 0, out);
  }
  return static_cast<int>(real_to_chars(out, out + float_text_max, value).ptr - out);
}

std::string shortest_text(double value) {
  char text[float_text_max];
  return std::string(text, static_cast<std::size_t>(double_text(value, text)));
}

namespace {

template <typename Real>
int plain(Real value, char* out) noexcept {
  if (!is_finite(value)) {
    return special_text(is_nan(value), std::signbit(value), out);
  }
  const Real magnitude = value < 0 ? -value : value;
  const bool fixed =
      magnitude == 0 || (magnitude >= Real(fixed_from) && magnitude < Real(fixed_below));
  const auto result = fixed ? real_to_chars_fixed(out, out + plain_text_max, value)
                            : real_to_chars(out, out + plain_text_max, value);
  return static_cast<int>(result.ptr - out);
}

// Eight digits of v (below 10^8, leading zeros kept) as eight characters,
// the first in the lowest byte: v split in halves, quarters and digits at
// once, each lane of the word dividing its own part by a multiply and a
// shift (exact for the parts' ranges: below 10^4 by 100, below 100 by 10).
std::uint64_t eight_digits(std::uint32_t v) noexcept {
  std::uint64_t x = (v / 10000) | (static_cast<std::uint64_t>(v % 10000) << 32);
  const std::uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007Fu;
  x = hundreds | ((x - hundreds * 100) << 16);
  const std::uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000Fu;
  x = tens | ((x - tens * 10) << 8);
  return x + 0x3030303030303030u;
}

// Digits are written from the right, two at a time, straight into place.
int write_fixed_by_pairs(std::uint64_t n, int digits, int places, bool negative,
                         char* out) noexcept {
  static constexpr char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // Digits shown: at least one before the point and all the places.
  const int shown = std::max(digits, places + 1);
  char* p = out;
  if (negative) *p++ = '-';
  char* const end = p + shown + (places > 0 ? 1 : 0);
  char* q = end;
  auto put_digits = [&](int count) {  // the next count digits of n, right to left
    for (; count >= 2; count -= 2) {
      const auto pair = static_cast<std::size_t>(n % 100) * 2;
      n /= 100;
      q -= 2;
      std::memcpy(q, pairs + pair, 2);  // one store, not two loops of one
    }
    if (count == 1) {
      *--q = static_cast<char>('0' + n % 10);
      n /= 10;
    }
  };
  if (places > 0) {
    put_digits(places);
    *--q = '.';
  }
  put_digits(shown - places);
  return static_cast<int>(end - out);
}

}  // namespace

// The digits eight at a time, into 24 characters of zeros, then copied out
// with the point between.
int write_fixed(std::uint64_t n, int places, bool negative, char* out) noexcept {
  const int approximate = (static_cast<int>(std::bit_width(n | 1)) * 1233) >> 12;
  const int digits = approximate + (n >= whole_powers_of_ten[approximate] ? 1 : 0);
  // Digits shown: at least one before the point and all the places.
  const int shown = std::max(digits, places + 1);
  if constexpr (std::endian::native != std::endian::little) {
    return write_fixed_by_pairs(n, digits, places, negative, out);
  }
  if (shown > 24 || places < 0) return write_fixed_by_pairs(n, digits, places, negative, out);
  constexpr std::uint64_t zeros = 0x3030303030303030u;
  std::uint64_t words[3] = {zeros, zeros, zeros};
  constexpr std::uint64_t e8 = 100000000u;
  if (n >= e8 * e8) {
    words[0] = eight_digits(static_cast<std::uint32_t>(n / (e8 * e8)));
    n %= e8 * e8;
  }
  if (n >= e8) {
    words[1] = eight_digits(static_cast<std::uint32_t>(n / e8));
    n %= e8;
  }
  words[2] = eight_digits(static_cast<std::uint32_t>(n));
  // Copied out in blocks of a fixed size, not by length: out holds
  // plain_text_max bytes, and the text twice the digits.
  char text[48] = {};
  std::memcpy(text, words, 24);
  const char* from = text + 24 - shown;
  char* p = out;
  if (negative) *p++ = '-';
  const int whole = shown - places;
  std::memcpy(p, from, 24);
  p += whole;
  if (places > 0) {
    *p++ = '.';
    if (places <= 16) {
      std::memcpy(p, from + whole, 16);
    } else {
      std::memcpy(p, from + whole, static_cast<std::size_t>(places));
    }
    p += places;
  }
  return static_cast<int>(p - out);
}

// A short decimal, d / 10^k with k up to 9, found without the general
// shortest-digits search. Below 10^6 a double's spacing is under 10^-9, so
// at most one nine-decimal number reads back to it: the nearest, d9 =
// round(value * 10^9), which does when d9 / 10^9 (one correctly rounded
// division of two exact doubles) is value. Its shortest text is then d9
// without its trailing zeros, as any shorter decimal would be a nine-
// decimal one too. Coordinates, readings and most results are such
// decimals. Returns 0 when value is not one, for the general search.
static int short_decimal(double value, char* out) noexcept {
  const double magnitude = value < 0 ? -value : value;
  if (!(magnitude >= 1e-5 && magnitude < 1e6)) return 0;
  const double scaled = magnitude * 1e9;
  const auto d9 = static_cast<std::uint64_t>(scaled + 0.5);
  if (static_cast<double>(d9) / 1e9 != magnitude) return 0;
  std::uint64_t d = d9;
  int k = 9;
  // Whole numbers (stations' positions) lose all nine places at once.
  if (d % 1000000000 == 0) {
    d /= 1000000000;
    k = 0;
  }
  while (k > 0 && d % 10 == 0) {
    d /= 10;
    --k;
  }
  return write_fixed(d, k, value < 0, out);
}

// The shortest fixed-point text of a double from 1e-3 to 1e15 in
// magnitude, without the general shortest-digits search. The value is
// 4f / 2^s exactly, and so are the ends of its rounding interval (half a
// unit in the last place each way, a quarter below a power of two; the
// ends belong to it when f is even, as ties go to the even neighbour).
// Scaled by 10^D, the least D with 10^D >= 2^(s-1), the interval is at
// least 1.5 units wide, so it holds an integer; the value has at most 18
// digits and every product fits 128 bits, the division by 2^s a shift. Digits
// are then dropped while the interval still holds a multiple of the next
// power of ten; the fewest places left give the shortest text, and of
// their numbers the one nearest the value (ties to even). Returns 0
// outside the range.
#if defined(__SIZEOF_INT128__)
static int shortest_fixed(double value, char* out) noexcept {
  using u128 = unsigned __int128;
  const double magnitude = value < 0 ? -value : value;
  if (!(magnitude >= 1e-3 && magnitude < 1e15)) return 0;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(magnitude);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t f4 = (fraction | (std::uint64_t{1} << 52)) * 4;
  // 1075 - exponent lies in [3, 62] here, so s in [5, 64].
  const int s = 1075 - static_cast<int>(bits >> 52) + 2;
  struct Scale {
    int places;
    std::uint64_t power;
  };
  static constexpr auto scales = [] {
    std::array<Scale, 65> table{};
    for (int shift = 1; shift <= 64; ++shift) {
      Scale scale{0, 1};
      while ((scale.power >> (shift - 1)) == 0) {
        scale.power *= 10;
        ++scale.places;
      }
      table[static_cast<std::size_t>(shift)] = scale;
    }
    return table;
  }();
  int places = scales[static_cast<std::size_t>(s)].places;
  const std::uint64_t scale = scales[static_cast<std::size_t>(s)].power;
  const bool ends_in = (f4 & 4) == 0;
  const u128 mask = (u128{1} << s) - 1;
  auto at_scale = [&](std::uint64_t numerator, bool& exact) {
    const u128 product = u128{numerator} * scale;
    exact = (product & mask) == 0;
    return static_cast<std::uint64_t>(product >> s);
  };
  bool exact = false;
  std::uint64_t low = at_scale(f4 - (fraction == 0 ? 1 : 2), exact);
  if (!exact || !ends_in) ++low;
  std::uint64_t high = at_scale(f4 + 2, exact);
  if (exact && !ends_in) --high;
  const u128 product = u128{f4} * scale;
  std::uint64_t n = static_cast<std::uint64_t>(product >> s);
  const u128 rest = product & mask, half = u128{1} << (s - 1);

  // Drop digits while the interval holds a multiple of ten.
  int dropped_digit = -1;        // the last digit dropped, none yet
  bool zeros_below = rest == 0;  // everything dropped before it is zero
  while (places > 0 && (low + 9) / 10 <= high / 10) {
    if (dropped_digit > 0) zeros_below = false;
    dropped_digit = static_cast<int>(n % 10);
    n /= 10;
    low = (low + 9) / 10;
    high /= 10;
    --places;
  }
  bool up = false;
  if (dropped_digit < 0) {
    up = rest > half || (rest == half && n % 2 == 1);
  } else {
    up = dropped_digit > 5 || (dropped_digit == 5 && (!zeros_below || n % 2 == 1));
  }
  if (up) ++n;
  n = std::clamp(n, low, high);

  return write_fixed(n, places, value < 0, out);
}
#else
// Without 128-bit integers (32-bit targets) the general search does it.
static int shortest_fixed(double, char*) noexcept { return 0; }
#endif

int plain_text(double value, char* out) noexcept {
  if (const int length = short_decimal(value, out); length > 0) return length;
  if (const int length = shortest_fixed(value, out); length > 0) return length;
  return plain(value, out);
}
int plain_text(float value, char* out) noexcept { return plain(value, out); }

std::string plain_string(double value) {
  char text[plain_text_max];
  return std::string(text, static_cast<std::size_t>(plain_text(value, text)));
}

namespace {

// 10^k for k of 0 ... 22, each exact.
constexpr std::array<double, 23> exact_powers = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// value * 10^k, by one exact power where there is one.
double times_power_of_ten(double value, int k) {
  if (k >= 0 && k <= 22) return value * exact_powers[static_cast<std::size_t>(k)];
  if (k < 0 && k >= -22) return value / exact_powers[static_cast<std::size_t>(-k)];
  return value * std::pow(10.0, k);
}

// magnitude * 10^k rounded to a whole number, half away from zero. Where
// 10^k is exact (k of 0 ... 22) the exact product decides, as Dekker's
// split gives it (hi + lo, both doubles): a product a unit in the last
// place from a half rounds the way its exact value says. Else from the
// rounded product. For results below 2^52.
double rounded_scaled(double magnitude, int k) {
  if (k < 0 || k > 22) return std::round(times_power_of_ten(magnitude, k));
  const double power = exact_powers[static_cast<std::size_t>(k)];
  const double hi = magnitude * power;
  constexpr double split = 134217729.0;  // 2^27 + 1
  auto halves = [](double a, double& high, double& low) {
    const double c = split * a;
    high = c - (c - a);
    low = a - high;
  };
  double mh = 0, ml = 0, ph = 0, pl = 0;
  halves(magnitude, mh, ml);
  halves(power, ph, pl);
  const double lo = ((mh * ph - hi) + mh * pl + ml * ph) + ml * pl;
  const double whole = std::floor(hi), fraction = hi - whole;
  return fraction > 0.5 || (fraction == 0.5 && lo >= 0.0) ? whole + 1.0 : whole;
}

// Drops the zeros after the point, and the point when nothing is left.
int without_trailing_zeros(char* out, int length) {
  if (std::memchr(out, '.', static_cast<std::size_t>(length)) == nullptr) return length;
  while (out[length - 1] == '0') --length;
  if (out[length - 1] == '.') --length;
  return length;
}

}  // namespace

int fixed_places_text(double value, int places, char* out) noexcept {
  places = std::clamp(places, 0, 15);
  const double scaled = rounded_scaled(std::fabs(value), places);
  if (!is_finite(value) || !(scaled < 1e15 * exact_powers[static_cast<std::size_t>(places)]) ||
      scaled >= 0x1p63) {
    return plain_text(value, out);
  }
  const auto n = static_cast<std::uint64_t>(scaled);
  return write_fixed(n, places, value < 0 && n != 0, out);
}

int general_text(double value, int digits, char* out) noexcept {
  if (!is_finite(value)) return plain_text(value, out);
  if (value == 0.0) {
    out[0] = '0';
    return 1;
  }
  digits = std::clamp(digits, 1, 15);
  const double magnitude = std::fabs(value);
  // The decimal exponent, and the digits as a whole number n of `digits`
  // digits: value = n * 10^(exponent - digits + 1).
  int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
  // log10 rounded across a power of ten, either way.
  if (times_power_of_ten(magnitude, -exponent) < 1.0) --exponent;
  if (times_power_of_ten(magnitude, -exponent) >= 10.0) ++exponent;
  double n = rounded_scaled(magnitude, digits - 1 - exponent);
  const double top = exact_powers[static_cast<std::size_t>(digits)];
  if (n >= top) {  // rounding carried into a new digit
    ++exponent;
    n = rounded_scaled(magnitude, digits - 1 - exponent);
    if (n >= top) n = top / 10;
  }
  const bool negative = value < 0;
  const auto whole = static_cast<std::uint64_t>(n);
  if (exponent >= -4 && exponent < digits) {
    const int length = write_fixed(whole, digits - 1 - exponent, negative, out);
    return without_trailing_zeros(out, length);
  }
  // d.ddd, then e, the sign and at least two digits of the exponent.
  char* o = out;
  int length = write_fixed(whole, digits - 1, negative, o);
  length = without_trailing_zeros(o, length);
  o += length;
  *o++ = 'e';
  *o++ = exponent < 0 ? '-' : '+';
  const int power = std::abs(exponent);
  if (power < 10) *o++ = '0';
  o = std::to_chars(o, o + 4, power).ptr;
  return static_cast<int>(o - out);
}

std::string rounded_text(double value, int digits) {
  if (!is_finite(value)) return plain_string(value);
  char text[plain_text_max];
  std::string out(text, static_cast<std::size_t>(general_text(value, digits, text)));
  // "5.113e+05" as "5.113e5", "1e-05" as "1e-5".
  if (const std::size_t e = out.find('e'); e != std::string::npos) {
    std::string power = out.substr(e + 1);
    const bool negative = power[0] == '-';
    power.erase(0, power.find_first_not_of("+-0"));
    out = out.substr(0, e) + "e" + (negative ? "-" : "") + (power.empty() ? "0" : power);
  }
  return out == "-0" ? "0" : out;
}

std::string grouped(std::int64_t value) {
  std::string digits = std::to_string(value);
  for (auto i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > (value < 0 ? 1 : 0); i -= 3) {
    digits.insert(static_cast<std::size_t>(i), ",");
  }
  return digits;
}

int json_real_of_text(std::string_view plain, char* out) noexcept {
  if (plain == "inf" || plain == "-inf" || plain == "nan") {
    std::memcpy(out, "null", 4);
    return 4;
  }
  std::memcpy(out, plain.data(), plain.size());
  auto length = static_cast<int>(plain.size());
  if (plain.find_first_of(".eE") == std::string_view::npos) {
    out[length++] = '.';
    out[length++] = '0';
  }
  return length;
}

int json_real(double value, char* out) noexcept {
  char text[plain_text_max];
  const int length = plain_text(value, text);
  return json_real_of_text(std::string_view(text, static_cast<std::size_t>(length)), out);
}

}  // namespace rhofac::tools
