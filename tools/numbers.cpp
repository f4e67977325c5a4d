#include "numbers.hpp"

#include <charconv>
#include <cmath>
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

int plain_text(double value, char* out) noexcept { return plain(value, out); }
int plain_text(float value, char* out) noexcept { return plain(value, out); }

std::string plain_string(double value) {
  char text[plain_text_max];
  return std::string(text, static_cast<std::size_t>(plain_text(value, text)));
}

}  // namespace rhofac::tools
