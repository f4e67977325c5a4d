#include "real32_text.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace rhofac::driver {
namespace {

// A nonnegative integer of up to 13 32-bit limbs, least significant first:
// enough for the largest value formed, 2^24 * 5^149 < 2^371.
struct BigInteger {
  std::uint32_t limbs[13];
  int size = 0;

  explicit BigInteger(std::uint32_t value) : limbs{value}, size(value != 0 ? 1 : 0) {}

  void multiply(std::uint32_t factor) noexcept {
    std::uint64_t carry = 0;
    for (int i = 0; i < size; ++i) {
      const std::uint64_t product = std::uint64_t{limbs[i]} * factor + carry;
      limbs[i] = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs[size++] = static_cast<std::uint32_t>(carry);
  }

  // Divides in place and returns the remainder.
  std::uint32_t divide(std::uint32_t divisor) noexcept {
    std::uint64_t remainder = 0;
    for (int i = size - 1; i >= 0; --i) {
      const std::uint64_t current = (remainder << 32) | limbs[i];
      limbs[i] = static_cast<std::uint32_t>(current / divisor);
      remainder = current % divisor;
    }
    while (size > 0 && limbs[size - 1] == 0) --size;
    return static_cast<std::uint32_t>(remainder);
  }
};

constexpr std::uint32_t pow5_13 = 1220703125u;  // 5^13, the largest power of 5 in 32 bits
constexpr std::uint32_t pow5[13] = {1,     5,      25,      125,     625,      3125,     15625,
                                    78125, 390625, 1953125, 9765625, 48828125, 244140625};

constexpr int record_digits = 17;   // significant digits of the decimal form
constexpr int significant_max = 7;  // digits taken from the value
constexpr int fraction_digits = 6;  // digits after the point
constexpr int special_width = 13;   // "1#INF" and its full stops

// Adds one to the decimal string digits[0..count), carrying through nines.
// Returns true when the carry runs out of the first digit; the digits are
// then all zeros.
bool increment(char* digits, int count) noexcept {
  for (int i = count - 1; i >= 0; --i) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  return true;
}

}  // namespace

void exact_decimal(std::uint32_t magnitude_bits, ExactDecimal& out) noexcept {
  // |value| = mantissa * 2^exponent exactly.
  const std::uint32_t biased = magnitude_bits >> 23;
  const std::uint32_t fraction = magnitude_bits & 0x7FFFFFu;
  const std::uint32_t mantissa = biased == 0 ? fraction : fraction | 0x800000u;
  int exponent = biased == 0 ? -149 : static_cast<int>(biased) - 150;

  // For a negative exponent, mantissa * 2^-k = mantissa * 5^k / 10^k: the
  // digits are those of the integer mantissa * 5^k and the point moves k
  // places left.
  BigInteger n(mantissa);
  int shift_left = 0;
  if (exponent >= 0) {
    for (; exponent >= 31; exponent -= 31) n.multiply(1u << 31);
    n.multiply(1u << exponent);
  } else {
    int k = -exponent;
    shift_left = k;
    for (; k >= 13; k -= 13) n.multiply(pow5_13);
    n.multiply(pow5[k]);
  }

  // Nine digits at a time, least significant chunk first.
  std::uint32_t chunks[16];
  int chunk_count = 0;
  while (n.size > 0) chunks[chunk_count++] = n.divide(1000000000u);

  int count = 0;
  char* digits = out.digits;
  for (int c = chunk_count - 1; c >= 0; --c) {
    char group[9];
    std::uint32_t value = chunks[c];
    for (int i = 8; i >= 0; --i) {
      group[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    int start = 0;
    if (c == chunk_count - 1) {
      while (start < 8 && group[start] == '0') ++start;
    }
    std::memcpy(digits + count, group + start, static_cast<std::size_t>(9 - start));
    count += 9 - start;
  }
  out.point = count - shift_left;
  while (count > 0 && digits[count - 1] == '0') --count;
  out.count = count;
}

std::size_t render_real32(float value, char* out) noexcept {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;

  if (magnitude >= 0x7F800000u) {
    const char* word = magnitude == 0x7F800000u ? "1#INF"
                       : bits == 0xFFC00000u    ? "1#IND"
                                                : "1#QNAN";
    const std::size_t length = std::strlen(word);
    std::memcpy(out, word, length);
    std::memset(out + length, '.', special_width - length);
    return special_width;
  }

  // Decimal form 0.M x 10^P, M rounded to 17 digits from the first 18.
  char m[record_digits + 1];
  int m_count = 1;
  int p = 0;
  if (magnitude == 0) {
    m[0] = '0';
  } else {
    ExactDecimal exact;
    exact_decimal(magnitude, exact);
    p = exact.point;
    m_count = std::min(exact.count, record_digits);
    std::memcpy(m, exact.digits, static_cast<std::size_t>(m_count));
    if (exact.count > record_digits && exact.digits[record_digits] >= '5') {
      if (increment(m, record_digits)) {
        m[0] = '1';
        m_count = 1;
        ++p;
      }
    }
    while (m_count > 1 && m[m_count - 1] == '0') --m_count;
  }

  // Notation from P before the final rounding.
  const bool fixed = p >= 1 && p <= significant_max;
  int integer_digits = fixed ? p : 1;
  int total_digits = fixed ? p + fraction_digits : significant_max;

  const int keep = std::min(total_digits, significant_max);
  if (m_count > keep) {
    const bool round_up = m[keep] >= '5';
    m_count = keep;
    if (round_up && increment(m, keep)) {
      m[0] = '1';
      m_count = 1;
      ++p;
      if (fixed) {
        ++integer_digits;
        ++total_digits;
      }
    }
  }

  std::size_t length = 0;
  if ((bits >> 31) != 0 && magnitude != 0) out[length++] = '-';
  for (int i = 0; i < total_digits; ++i) {
    if (i == integer_digits) out[length++] = '.';
    out[length++] = i < m_count ? m[i] : '0';
  }
  if (!fixed) {
    const int x = magnitude == 0 ? 0 : p - 1;
    const int shown = x < 0 ? -x : x;
    out[length++] = 'E';
    out[length++] = x < 0 ? '-' : '+';
    out[length++] = static_cast<char>('0' + shown / 10);
    out[length++] = static_cast<char>('0' + shown % 10);
  }
  return length;
}

}  // namespace rhofac::driver
