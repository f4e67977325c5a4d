#include "io/fields.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string>

#include "io/charconv.hpp"
#include "io/numbers.hpp"

namespace rhofac::tools {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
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

bool quick_decimal(std::string_view text, char delimiter, int shift, double& value, char* out,
                   int& length, DecimalDigits* decimal) noexcept {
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
    m /= static_cast<std::uint64_t>(exact_powers_of_ten[trailing]);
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
  // A unit moved the point: the value is m' * 10^e, m' without trailing
  // zeros and n digits long.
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

bool is_missing_mark(std::string_view text) {
  text = trimmed(text);
  if (text.size() > 3) return false;
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.empty() || lower == "na" || lower == "n/a" || lower == "nan" || lower == "*" ||
         lower == "-" || lower == "--";
}

}  // namespace rhofac::tools
