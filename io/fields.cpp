#include "io/fields.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string>

#include "numbers/charconv.hpp"
#include "numbers/numbers.hpp"

namespace rhofac::tools {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool comma_decimal(std::string_view text, char delimiter, std::string& out) {
  if (delimiter == ',') return false;
  text = trimmed(text);
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos ||
      !field_real(text, delimiter)) {
    return false;
  }
  out.assign(text);
  out[comma] = '.';
  return true;
}

std::optional<double> field_real(std::string_view text, char delimiter, int shift) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  char copy[96];
  if (text.empty() || text.size() > 64) return std::nullopt;
  std::memcpy(copy, text.data(), text.size());
  std::size_t length = text.size();
  if (delimiter != ',' && text.find('.') == std::string_view::npos) {
    // 0,125 from a semicolon- or tab-separated file written in a decimal-
    // comma locale.
    std::replace(copy, copy + length, ',', '.');
  }
  if (shift != 0) {
    // Moved into the exponent: 11.8 becomes 11.8e-3, one correct rounding.
    std::int64_t exponent = 0;
    char* e = std::find_if(copy, copy + length, [](char c) { return c == 'e' || c == 'E'; });
    if (e != copy + length) {
      const auto parsed = std::from_chars(e + 1 + (e[1] == '+'), copy + length, exponent);
      if (parsed.ec != std::errc() || parsed.ptr != copy + length) return std::nullopt;
      length = static_cast<std::size_t>(e - copy);
    }
    // Beyond this any mantissa of at most 64 digits is out of range or
    // zero either way, and the shift cannot overflow.
    exponent = std::clamp<std::int64_t>(exponent, -1'000'000, 1'000'000);
    const auto written = std::to_chars(copy + length, copy + sizeof copy, exponent - shift);
    // After the mantissa, as its exponent.
    std::memmove(copy + length + 1, copy + length,
                 static_cast<std::size_t>(written.ptr - (copy + length)));
    copy[length] = 'e';
    length = static_cast<std::size_t>(written.ptr - copy) + 1;
  }
  double value = 0.0;
  const auto result = real_from_chars(copy, copy + length, value);
  if (result.ec != std::errc() || result.ptr != copy + length || !is_finite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::int64_t> field_integer_in_full(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

namespace {

// Bytes p[0, n), n at most 8, as a word, the first in the lowest byte and
// zeros above: no byte past p + n is read (a field may end its buffer).
std::uint64_t load_bytes(const char* p, std::size_t n) noexcept {
  if (n >= 4) {
    std::uint32_t low = 0, high = 0;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    return low | (std::uint64_t{high} << (8 * (n - 4)));
  }
  if (n == 0) return 0;
  auto byte = [p](std::size_t i) {
    return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  };
  return byte(0) | byte(n / 2) | byte(n - 1);
}

// The value of n digits (1 to 8) loaded by load_bytes; false where one is
// no digit. The digits are moved to the top and zeros put below them, then
// checked and summed eight at a time.
bool digits_value(std::uint64_t word, std::size_t n, std::uint32_t& value) noexcept {
  constexpr std::uint64_t zeros = 0x3030303030303030u;
  if (n < 8) word = (word << (8 * (8 - n))) | (zeros >> (8 * n));
  if (((word & 0xF0F0F0F0F0F0F0F0u) |
       (((word + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4)) != 0x3333333333333333u) {
    return false;
  }
  word -= zeros;
  word = word * 10 + (word >> 8);  // pairs
  constexpr std::uint64_t pair = 0x000000FF000000FFu;
  word =
      (((word & pair) * 0x000F424000000064u) + (((word >> 16) & pair) * 0x0000271000000001u)) >> 32;
  value = static_cast<std::uint32_t>(word);
  return true;
}

// quick_decimal's usual case, a number in plain text: at most 8 digits
// before a point and 8 after, no plus, no leading zero (but a lone one
// before the point), not zero. Its text is the field itself less the
// zeros that end its fraction (and the point, where nothing else follows
// it), and its digits are read eight at a time from the words first
// loaded.
bool plain_short_decimal(std::string_view text, double& value, char* out, int& length,
                         DecimalDigits* decimal) noexcept {
  if constexpr (std::endian::native != std::endian::little) return false;
  const char* p = text.data();
  std::size_t n = text.size();
  const bool negative = n > 0 && *p == '-';
  if (negative) {
    ++p;
    --n;
  }
  if (n == 0 || n > 16) return false;
  // The point: the first byte equal to '.' (exactly: no borrow runs
  // between bytes), in the first eight bytes or the rest.
  constexpr std::uint64_t ones = 0x0101010101010101u, low7 = 0x7F7F7F7F7F7F7F7Fu;
  auto points = [&](std::uint64_t word) {
    const std::uint64_t v = word ^ (ones * '.');
    return ~(((v & low7) + low7) | v | low7);
  };
  const std::uint64_t first = load_bytes(p, std::min<std::size_t>(n, 8));
  const std::uint64_t rest = n > 8 ? load_bytes(p + 8, n - 8) : 0;
  std::size_t whole = n;
  if (const std::uint64_t at = points(first); at != 0) {
    whole = static_cast<std::size_t>(std::countr_zero(at) / 8);
  } else if (const std::uint64_t later = points(rest); later != 0) {
    whole = 8 + static_cast<std::size_t>(std::countr_zero(later) / 8);
  }
  std::size_t places = whole < n ? n - whole - 1 : 0;
  if (whole == 0 || whole > 8 || places > 8 || (whole < n && places == 0)) return false;
  if (whole > 1 && p[0] == '0') return false;
  std::uint32_t integer = 0, fraction = 0;
  if (!digits_value(first, whole, integer)) return false;
  std::size_t shown = n;
  if (places > 0) {
    // The fraction's bytes from byte whole + 1 on, in the low bytes of a
    // word; digits_value moves out those above them.
    const std::size_t from = whole + 1;
    const std::uint64_t digits =
        from >= 8 ? rest >> (8 * (from - 8)) : (first >> (8 * from)) | (rest << (64 - 8 * from));
    // Zeros that end it: at the top once its digits are moved there,
    // with the non-zero bytes of '0' ^ '0' below them.
    const std::uint64_t top = (digits << (8 * (8 - places))) ^ (ones * '0');
    const auto zeros = static_cast<std::size_t>(std::countl_zero(top) / 8);
    places = zeros >= places ? 0 : places - zeros;
    shown = places > 0 ? n - zeros : whole;
    if (places > 0 && !digits_value(digits, places, fraction)) return false;
  }
  const std::uint64_t power = whole_powers_of_ten[places];
  const std::uint64_t m = integer * power + fraction;
  // Zero, more than 15 digits, or below 1e-5 (written with an exponent):
  // for the general routines.
  if (m == 0 || m >= 1'000'000'000'000'000u) return false;
  if (integer == 0 && places > 5 && fraction < whole_powers_of_ten[places - 5]) {
    return false;
  }
  // (m is below 2^63: converted as a signed integer, in one instruction.)
  value = static_cast<double>(static_cast<std::int64_t>(m)) / exact_powers_of_ten[places];
  if (negative) value = -value;
  // The text as it stands, its words as loaded (out has room for both).
  *out = '-';
  std::memcpy(out + (negative ? 1 : 0), &first, 8);
  std::memcpy(out + (negative ? 9 : 8), &rest, 8);
  length = static_cast<int>(shown + (negative ? 1 : 0));
  if (decimal != nullptr) {
    decimal->digits = negative ? -static_cast<std::int64_t>(m) : static_cast<std::int64_t>(m);
    decimal->places = static_cast<int>(places);
  }
  return true;
}

// The text of m / 10^scale (m nonzero) where a unit moved the decimal
// point, as plain_text writes it; false outside its window for writing
// without an exponent. The value is m' * 10^e, m' without trailing zeros
// and n digits long.
inline bool shifted_text(std::uint64_t m, int scale, bool negative, char* out,
                         int& length) noexcept {
  int e = -scale;
  while (m % 10 == 0) {
    m /= 10;
    ++e;
  }
  int n = 0;
  for (std::uint64_t rest = m; rest != 0; rest /= 10) ++n;
  if (n - 1 + e < fixed_min_exponent || n + e > fixed_max_exponent) return false;
  std::uint64_t whole = m;
  for (int k = 0; k < e; ++k) whole *= 10;
  length = write_fixed(whole, e < 0 ? -e : 0, negative, out);
  return true;
}

// The rest, digit by digit (apart from the usual case: its many registers
// would be saved and restored at every call).
[[gnu::noinline]] bool any_quick_decimal(std::string_view text, char delimiter, int shift,
                                         double& value, char* out, int& length,
                                         DecimalDigits* decimal) noexcept {
  // One pass: the digits go into m and, as the text plain_text would give,
  // into out, at once. Every byte read is written at most once, plus a
  // sign, a 0 and a point: a text this short always fits out.
  if (text.empty() || text.size() + 3 > static_cast<std::size_t>(plain_text_max)) return false;
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  char* o = out;
  if (negative) *o++ = '-';
  const char* const digits_begin = p;
  while (p < end && *p == '0') ++p;
  std::uint64_t m = 0;
  const char* const int_begin = p;
  for (; p < end; ++p) {
    const auto d = static_cast<unsigned>(*p - '0');
    if (d > 9) break;
    m = m * 10 + d;
    *o++ = *p;
  }
  const auto int_digits = static_cast<int>(p - int_begin);
  bool any_digit = p != digits_begin;
  if (int_digits == 0) *o++ = '0';
  int frac_digits = 0, lead = 0, trailing = 0;
  const bool point = p < end && (*p == '.' || (*p == ',' && delimiter != ','));
  if (point) {
    *o++ = '.';
    const char* const frac_begin = ++p;
    if (int_digits == 0) {
      for (; p < end && *p == '0'; ++p) *o++ = '0';
      lead = static_cast<int>(p - frac_begin);
    }
    for (; p < end; ++p) {
      const auto d = static_cast<unsigned>(*p - '0');
      if (d > 9) break;
      m = m * 10 + d;
      trailing = d == 0 ? trailing + 1 : 0;
      *o++ = *p;
    }
    frac_digits = static_cast<int>(p - frac_begin);
    any_digit = any_digit || frac_digits > 0;
  }
  if (p != end || !any_digit) return false;
  // Digits summed into m, then those that count: beyond 19, m may have
  // wrapped; zero, or more than 15, is for the general routines.
  const int summed = int_digits + frac_digits - lead;
  const int significant = summed - trailing;
  if (summed > 19 || significant == 0 || significant > 15) return false;
  if (trailing > 0) {
    m /= whole_powers_of_ten[trailing];
    frac_digits -= trailing;
    o -= trailing;
  }
  if (point && frac_digits == 0) --o;
  const int scale = frac_digits + shift;
  if (scale > 22) return false;
  // One correctly rounded division of two exact doubles: the decimal's
  // nearest double, as reading its text gives.
  value = static_cast<double>(m) / exact_powers_of_ten[scale];
  if (negative) value = -value;

  if (shift == 0) {
    // The text as given, less a plus, leading and trailing zeros: within
    // plain_text's window for writing without an exponent when at most
    // four zeros (for 1e-5) follow the point before the first digit.
    if (int_digits == 0 && lead > -fixed_min_exponent - 1) return false;
    length = static_cast<int>(o - out);
    if (decimal != nullptr) {
      decimal->digits = negative ? -static_cast<std::int64_t>(m) : static_cast<std::int64_t>(m);
      decimal->places = frac_digits;
    }
    return true;
  }
  return shifted_text(m, scale, negative, out, length);
}

}  // namespace

bool quick_decimal(std::string_view text, char delimiter, int shift, double& value, char* out,
                   int& length, DecimalDigits* decimal) noexcept {
  return (shift == 0 && plain_short_decimal(text, value, out, length, decimal)) ||
         any_quick_decimal(text, delimiter, shift, value, out, length, decimal);
}

bool is_missing_mark(std::string_view text) {
  text = trimmed(text);
  if (text.size() > 3) return false;
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.empty() || lower == "na" || lower == "n/a" || lower == "nan" || lower == "*" ||
         lower == "-" || lower == "--";
}

}  // namespace rhofac::tools
