// A float as list-style text: the 15-character number of the table file.
#ifndef RHOFAC_DRIVER_REAL32_TEXT_HPP
#define RHOFAC_DRIVER_REAL32_TEXT_HPP

#include <cstddef>
#include <cstdint>

namespace rhofac::driver {

// The longest text render_real32 writes.
inline constexpr std::size_t real32_text_max = 15;

// Writes the text of value into out (room for real32_text_max characters,
// no terminator) and returns its length:
//   - magnitudes from 1 up to 10,000,000: fixed notation with 6 digits after
//     the point ("68885.200000", "-1066071.000000");
//   - zero (either sign), smaller and larger magnitudes: one digit, the
//     point, 6 digits and a two-digit exponent ("1.000000E-02");
//   - at most 7 significant digits, rounded half up on the exact decimal
//     digits (cut first at 18 digits, then to 17 with half up);
//   - "1#INF", "1#IND" (only the processor's default NaN, 0xFFC00000) or
//     "1#QNAN" (every other NaN), filled with full stops to 13 characters,
//     no sign.
// The digits are exact for every bit pattern and depend on neither the
// locale nor the floating-point rounding mode: no floating-point arithmetic
// is involved.
std::size_t render_real32(float value, char* out) noexcept;

// The exact decimal significand of a finite nonzero float's magnitude:
// |value| = 0.d1 d2 d3 ... x 10^point, all digits, no trailing zeros.
// At most 112 digits are needed (for the smallest denormals).
struct ExactDecimal {
  char digits[128];
  int count = 0;
  int point = 0;
};
void exact_decimal(std::uint32_t magnitude_bits, ExactDecimal& out) noexcept;

}  // namespace rhofac::driver

#endif  // RHOFAC_DRIVER_REAL32_TEXT_HPP
