// A second, independent rendering of floats as list-style text, for
// checking render_real32: the exact digits come from GMP, and the two
// roundings are done on whole numbers instead of digit strings.
#ifndef RHOFAC_TESTS_REFERENCE_TEXT_HPP
#define RHOFAC_TESTS_REFERENCE_TEXT_HPP

#include <gmp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace rhofac::test {

// All significant digits of |value| and the exponent P of 0.digits x 10^P.
inline std::string gmp_digits(std::uint32_t magnitude_bits, int& point) {
  const std::uint32_t biased = magnitude_bits >> 23;
  const std::uint32_t fraction = magnitude_bits & 0x7FFFFFu;
  const unsigned long mantissa = biased == 0 ? fraction : (fraction | 0x800000u);
  const int exponent = biased == 0 ? -149 : static_cast<int>(biased) - 150;
  mpz_t n;
  mpz_init_set_ui(n, mantissa);
  int shift = 0;
  if (exponent >= 0) {
    mpz_mul_2exp(n, n, static_cast<mp_bitcnt_t>(exponent));
  } else {
    mpz_t power;
    mpz_init(power);
    mpz_ui_pow_ui(power, 5, static_cast<unsigned long>(-exponent));
    mpz_mul(n, n, power);
    mpz_clear(power);
    shift = -exponent;
  }
  char* text = mpz_get_str(nullptr, 10, n);
  std::string digits(text);
  void (*free_function)(void*, size_t);
  mp_get_memory_functions(nullptr, nullptr, &free_function);
  free_function(text, std::strlen(text) + 1);
  mpz_clear(n);
  point = static_cast<int>(digits.size()) - shift;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return digits;
}

inline std::uint64_t power10(int n) {
  std::uint64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

inline std::string reference_text(std::uint32_t bits) {
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
  if (magnitude > 0x7F800000u) return bits == 0xFFC00000u ? "1#IND........" : "1#QNAN.......";
  if (magnitude == 0x7F800000u) return "1#INF........";
  if (magnitude == 0) return "0.000000E+00";

  int p = 0;
  std::string all = gmp_digits(magnitude, p);
  all.resize(18, '0');
  // 17 significant digits, half up on the 18th, as one integer.
  std::uint64_t m17 = std::strtoull(all.substr(0, 17).c_str(), nullptr, 10);
  if (all[17] >= '5') ++m17;
  if (m17 == power10(17)) {
    m17 = power10(16);
    ++p;
  }
  const bool fixed = p >= 1 && p <= 7;
  int shown = 7;  // digits taken from the value
  if (fixed) shown = std::min(7, p + 6);
  // Round the 17-digit integer to `shown` digits, half up on the next one.
  std::uint64_t kept = m17 / power10(17 - shown);
  const std::uint64_t next = (m17 / power10(16 - shown)) % 10;
  if (next >= 5) ++kept;
  if (kept == power10(shown)) {
    kept /= 10;
    ++p;
  }
  std::string digits = std::to_string(kept);  // `shown` digits
  const int integer_digits = fixed ? p : 1;
  const int total = fixed ? p + 6 : 7;
  digits.resize(static_cast<std::size_t>(total), '0');
  std::string text = (bits >> 31) ? "-" : "";
  text += digits.substr(0, static_cast<std::size_t>(integer_digits));
  text += '.';
  text += digits.substr(static_cast<std::size_t>(integer_digits));
  if (!fixed) {
    const int x = std::abs(p - 1);  // at most 45
    text += p - 1 < 0 ? "E-" : "E+";
    text += static_cast<char>('0' + x / 10);
    text += static_cast<char>('0' + x % 10);
  }
  return text;
}

// The documented form of a rendered float: fixed "-?d{1,8}.dddddd" (no
// leading zero), exponent "-?d.ddddddE[+-]dd", or a special value; at most
// 15 characters.
inline bool well_formed(const std::string& text) {
  if (text.empty() || text.size() > 15) return false;
  if (text == "1#INF........" || text == "1#IND........" || text == "1#QNAN.......") return true;
  std::size_t i = text[0] == '-' ? 1 : 0;
  const std::size_t digits_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const std::size_t integer_digits = i - digits_start;
  if (integer_digits == 0 || i >= text.size() || text[i] != '.') return false;
  ++i;
  for (int f = 0; f < 6; ++f, ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  }
  if (i == text.size()) return integer_digits <= 8 && text[digits_start] != '0';
  return integer_digits == 1 && text.size() == i + 4 && text[i] == 'E' &&
         (text[i + 1] == '+' || text[i + 1] == '-') && text[i + 2] >= '0' && text[i + 2] <= '9' &&
         text[i + 3] >= '0' && text[i + 3] <= '9';
}

}  // namespace rhofac::test

#endif  // RHOFAC_TESTS_REFERENCE_TEXT_HPP
