#include "numbers.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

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
  return static_cast<int>(std::to_chars(out, out + float_text_max, value).ptr - out);
}

std::string shortest_text(float value) {
  char text[float_text_max];
  return std::string(text, static_cast<std::size_t>(float_text(value, text)));
}

int double_text(double value, char* out) noexcept {
  if (!is_finite(value)) {
    return special_text(is_nan(value), (std::bit_cast<std::uint64_t>(value) >> 63) != 0, out);
  }
  return static_cast<int>(std::to_chars(out, out + float_text_max, value).ptr - out);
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
  const bool fixed = magnitude == 0 || (magnitude >= Real(1e-5) && magnitude < Real(1e15));
  const auto result = fixed ? std::to_chars(out, out + plain_text_max, value, std::chars_format::fixed)
                            : std::to_chars(out, out + plain_text_max, value);
  return static_cast<int>(result.ptr - out);
}

}  // namespace

// A short decimal, d / 10^k with k up to 9, found without the general
// shortest-digits search. Below 10^6 a double's spacing is under 10^-9, so
// at most one nine-decimal number reads back to it: the nearest, d9 =
// round(value * 10^9), which does when d9 / 10^9 (one correctly rounded
// division of two exact doubles) is value. Its shortest text is then d9
// without its trailing zeros, as any shorter decimal would be a nine-
// decimal one too. Coordinates, readings and most results are such
// decimals. Returns 0 when value is not one, for the general search.
int short_decimal(double value, char* out) noexcept {
  const double magnitude = value < 0 ? -value : value;
  if (!(magnitude >= 1e-5 && magnitude < 1e6)) return 0;
  const double scaled = magnitude * 1e9;
  const auto d9 = static_cast<std::uint64_t>(scaled + 0.5);
  if (static_cast<double>(d9) / 1e9 != magnitude) return 0;
  std::uint64_t d = d9;
  int k = 9;
  while (k > 0 && d % 10 == 0) {
    d /= 10;
    --k;
  }
  char digits[24];
  const int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, d).ptr - digits);
  char* p = out;
  if (value < 0) *p++ = '-';
  if (n <= k) {
    *p++ = '0';
    *p++ = '.';
    for (int z = n; z < k; ++z) *p++ = '0';
    std::memcpy(p, digits, static_cast<std::size_t>(n));
    p += n;
  } else {
    std::memcpy(p, digits, static_cast<std::size_t>(n - k));
    p += n - k;
    if (k > 0) {
      *p++ = '.';
      std::memcpy(p, digits + n - k, static_cast<std::size_t>(k));
      p += k;
    }
  }
  return static_cast<int>(p - out);
}

int plain_text(double value, char* out) noexcept {
  if (const int length = short_decimal(value, out); length > 0) return length;
  return plain(value, out);
}
int plain_text(float value, char* out) noexcept { return plain(value, out); }

std::string plain_string(double value) {
  char text[plain_text_max];
  return std::string(text, static_cast<std::size_t>(plain_text(value, text)));
}

}  // namespace rhofac::tools
