#include "numbers/charconv.hpp"

#if !defined(__cpp_lib_to_chars)

// The only C++ library this project meets without floating-point to_chars
// is the WebAssembly build's; the conversions there are the browser's.
#if !defined(__EMSCRIPTEN__)
#error "floating-point to_chars is missing outside the WebAssembly build"
#endif
#include <emscripten/emscripten.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

// In the browser the page's own conversions are at hand, and far faster
// than printf and strtod of the C library there (whose printf works in
// software long double): JavaScript's number to text is the shortest text
// that reads back, and its text to number is correctly rounded. A float's
// shortest text is the first of its correctly rounded lengths that reads
// back as that float; where the float lies exactly halfway between two
// such texts (479110.125 between 479110.12 and 479110.13, both reading back)
// the even last digit is taken, as the standard says, where JavaScript
// rounds halves up. Written as d.ddde+x.
// (JavaScript, which the C++ formatter would take apart.)
// clang-format off
EM_JS(int, rhofac_js_shortest, (double value, int single, char* out, int size), {
  var text;
  if (!single) {
    text = value.toExponential();
  } else {
    // The fewest digits that read back: more digits read back too, so the
    // count is searched by halves.
    var low = 0, high = 8;
    while (low < high) {
      var middle = (low + high) >> 1;
      if (Math.fround(Number(value.toExponential(middle))) === value) high = middle;
      else low = middle + 1;
    }
    var p = low;
    text = value.toExponential(p);
    var longer = value.toExponential(p + 1);
    var mantissa = longer.slice(0, longer.indexOf("e"));
    var e = text.indexOf("e");
    var last = text.charCodeAt(e - 1) - 48;
    if (Number(longer) === value && mantissa.charAt(mantissa.length - 1) === "5" &&
        last % 2 === 1) {
      text = text.slice(0, e - 1) + String.fromCharCode(48 + last - 1) + text.slice(e);
    }
  }
  return stringToUTF8(text, out, size);
});
EM_JS(double, rhofac_js_number, (const char* text, int length), {
  return Number(UTF8ToString(text, length));
});
// clang-format on

namespace rhofac::tools {
namespace {

// The shortest decimal digits that read back to value (finite, nonzero),
// and the power of ten of the first: value ~ d.ddd x 10^exponent.
template <typename Real>
void shortest_digits(Real value, std::string& digits, int& exponent) {
  char text[64];
  rhofac_js_shortest(static_cast<double>(value), sizeof(Real) == sizeof(float), text, sizeof text);
  digits.clear();
  const char* p = text + (text[0] == '-');
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits += *p;
  }
  exponent = std::atoi(p + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

std::string fixed_of(const std::string& digits, int exponent, double magnitude) {
  std::string out;
  const int count = static_cast<int>(digits.size());
  if (exponent >= 0 && exponent + 1 >= count) {
    // A whole number: of the texts of its length that read back, the
    // standard's is the nearest, its exact digits (179136016, not the
    // shortest digits' 179136020).
    if (magnitude < 0x1p63) {
      char text[24];
      const auto end =
          std::to_chars(text, text + sizeof text, static_cast<std::uint64_t>(magnitude));
      return std::string(text, end.ptr);
    }
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", magnitude);
    return text;
  }
  if (exponent >= 0) {
    for (int i = 0; i <= exponent || i < count; ++i) {
      if (i == exponent + 1) out += '.';
      out += i < count ? digits[static_cast<std::size_t>(i)] : '0';
    }
  } else {
    out = "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

std::string scientific_of(const std::string& digits, int exponent) {
  std::string out(1, digits[0]);
  if (digits.size() > 1) out += "." + digits.substr(1);
  char power[16];
  std::snprintf(power, sizeof power, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return out + power;
}

std::to_chars_result put(char* first, char* last, const std::string& text) {
  if (static_cast<std::size_t>(last - first) < text.size()) {
    return {last, std::errc::value_too_large};
  }
  std::memcpy(first, text.data(), text.size());
  return {first + text.size(), std::errc()};
}

template <typename Real>
std::to_chars_result to_chars_of(char* first, char* last, Real value, bool fixed_only) {
  std::string text = std::signbit(value) ? "-" : "";
  if (std::isnan(value)) return put(first, last, text + "nan");
  if (std::isinf(value)) return put(first, last, text + "inf");
  if (value == 0) return put(first, last, text + "0");
  std::string digits;
  int exponent = 0;
  shortest_digits(value, digits, exponent);
  const std::string fixed = fixed_of(digits, exponent, std::fabs(static_cast<double>(value)));
  if (fixed_only) return put(first, last, text + fixed);
  const std::string scientific = scientific_of(digits, exponent);
  return put(first, last, text + (scientific.size() < fixed.size() ? scientific : fixed));
}

bool starts_with_word(const char* p, const char* last, const char* word) {
  for (; *word != '\0'; ++word, ++p) {
    if (p == last || (*p | 0x20) != *word) return false;
  }
  return true;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::to_chars_result real_to_chars(char* first, char* last, double value) {
  return to_chars_of(first, last, value, false);
}
std::to_chars_result real_to_chars(char* first, char* last, float value) {
  return to_chars_of(first, last, value, false);
}
std::to_chars_result real_to_chars_fixed(char* first, char* last, double value) {
  return to_chars_of(first, last, value, true);
}
std::to_chars_result real_to_chars_fixed(char* first, char* last, float value) {
  return to_chars_of(first, last, value, true);
}

// The standard's grammar, then the browser's reading of exactly that text: no sign but a
// minus, no spaces, no hexadecimal.
std::from_chars_result real_from_chars(const char* first, const char* last, double& value) {
  const char* p = first;
  const bool negative = p != last && *p == '-';
  if (negative) ++p;
  if (starts_with_word(p, last, "inf")) {
    p += starts_with_word(p, last, "infinity") ? 8 : 3;
    value = negative ? -std::numeric_limits<double>::infinity()
                     : std::numeric_limits<double>::infinity();
    return {p, std::errc()};
  }
  if (starts_with_word(p, last, "nan")) {
    p += 3;
    if (p != last && *p == '(') {
      const char* q = p + 1;
      while (q != last && (digit(*q) || ((*q | 0x20) >= 'a' && (*q | 0x20) <= 'z') || *q == '_')) {
        ++q;
      }
      if (q != last && *q == ')') p = q + 1;
    }
    value = negative ? -std::numeric_limits<double>::quiet_NaN()
                     : std::numeric_limits<double>::quiet_NaN();
    return {p, std::errc()};
  }
  const char* start = p;
  bool any = false;
  while (p != last && digit(*p)) ++p, any = true;
  if (p != last && *p == '.') {
    ++p;
    while (p != last && digit(*p)) ++p, any = true;
  }
  if (!any) return {first, std::errc::invalid_argument};
  if (p != last && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (q != last && (*q == '+' || *q == '-')) ++q;
    if (q != last && digit(*q)) {
      while (q != last && digit(*q)) ++q;
      p = q;
    }
  }
  const std::string text(first, p);
  bool nonzero = false;
  for (const char* d = start; d != p && *d != 'e' && *d != 'E'; ++d)
    nonzero |= *d >= '1' && *d <= '9';
  const double read = rhofac_js_number(text.data(), static_cast<int>(text.size()));
  if (std::isinf(read) || (read == 0.0 && nonzero)) return {p, std::errc::result_out_of_range};
  value = read;
  return {p, std::errc()};
}

}  // namespace rhofac::tools

#endif
