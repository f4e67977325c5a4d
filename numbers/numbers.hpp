// Number classification and text for the tool's outputs.
//
// Classification looks at bit patterns, never at std::isfinite or
// std::isnan: a build with -ffast-math lets the compiler assume there is
// no NaN or infinity and fold those tests away, and the tool must report
// the library's non-finite values whatever flags it was built with.
#ifndef RHOFAC_NUMBERS_NUMBERS_HPP
#define RHOFAC_NUMBERS_NUMBERS_HPP

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace rhofac::tools {

inline bool is_finite(float value) noexcept {
  return (std::bit_cast<std::uint32_t>(value) & 0x7F800000u) != 0x7F800000u;
}
inline bool is_nan(float value) noexcept {
  return (std::bit_cast<std::uint32_t>(value) & 0x7FFFFFFFu) > 0x7F800000u;
}
inline bool is_finite(double value) noexcept {
  return (std::bit_cast<std::uint64_t>(value) & 0x7FF0000000000000u) != 0x7FF0000000000000u;
}
inline bool is_nan(double value) noexcept {
  return (std::bit_cast<std::uint64_t>(value) & 0x7FFFFFFFFFFFFFFFu) > 0x7FF0000000000000u;
}
inline bool sign_bit(float value) noexcept {
  return (std::bit_cast<std::uint32_t>(value) >> 31) != 0;
}
// Zero of either sign.
inline bool is_zero(float value) noexcept {
  return (std::bit_cast<std::uint32_t>(value) & 0x7FFFFFFFu) == 0;
}

// Writes the shortest decimal text that reads back to the same float into
// out (at least float_text_max bytes) and returns its length; "inf", "-inf"
// or "nan" for the non-finite ones.
inline constexpr int float_text_max = 32;
int float_text(float value, char* out) noexcept;
std::string shortest_text(float value);
// The same for a double.
int double_text(double value, char* out) noexcept;
std::string shortest_text(double value);

// The window of magnitudes written without an exponent: from 1e-5 up to
// (not including) 1e15, where coordinates, voltages and resistivities as a
// surveyor writes them fall. Zero is written without one too.
inline constexpr int fixed_min_exponent = -5;
inline constexpr int fixed_max_exponent = 15;
inline constexpr double fixed_from = 1e-5;
inline constexpr double fixed_below = 1e15;

// The powers of ten that are exact doubles, 10^0 to 10^22: a decimal
// d * 10^-k with d and 10^k exact is one correctly rounded division.
inline constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// The same as whole numbers, 10^0 to 10^19, every one a 64-bit integer:
// looked up, not converted from the doubles (a conversion to an unsigned
// integer takes branches on the usual processors).
inline constexpr std::uint64_t whole_powers_of_ten[] = {1u,
                                                        10u,
                                                        100u,
                                                        1000u,
                                                        10000u,
                                                        100000u,
                                                        1000000u,
                                                        10000000u,
                                                        100000000u,
                                                        1000000000u,
                                                        10000000000u,
                                                        100000000000u,
                                                        1000000000000u,
                                                        10000000000000u,
                                                        100000000000000u,
                                                        1000000000000000u,
                                                        10000000000000000u,
                                                        100000000000000000u,
                                                        1000000000000000000u,
                                                        10000000000000000000u};

// The shortest text that reads back to the same value, without an exponent
// inside the fixed-notation window (coordinates, voltages, resistivities as
// a surveyor writes them), with one beyond; "inf", "-inf", "nan" for the
// non-finite ones. out holds at least plain_text_max bytes.
inline constexpr int plain_text_max = 48;
int plain_text(double value, char* out) noexcept;
int plain_text(float value, char* out) noexcept;
std::string plain_string(double value);

// A real as JSON writes it, one rule for every JSON output: the plain text
// of the value with a point or an exponent, so that every reader takes it
// for a real ("2400.0"), and null for an infinity or NaN. out holds at
// least json_real_max bytes.
inline constexpr int json_real_max = plain_text_max + 2;
int json_real(double value, char* out) noexcept;
// A number already in plain text (plain_text's), as json_real writes it.
int json_real_of_text(std::string_view plain, char* out) noexcept;
// n / 10^places written without an exponent ("-12.5", "0.0042", "300");
// out holds at least plain_text_max bytes (those past the text may be
// written too), n has at most 19 digits and places is at most 19.
int write_fixed(std::uint64_t n, int places, bool negative, char* out) noexcept;

// Numbers for people to read, in pictures and reports, without the C
// library's formatting (slow, and not the same on every platform). out
// holds at least plain_text_max bytes; the length is returned.
//
// value rounded to `places` decimals (0 ... 15; half away from zero) and
// written with all of them, as "%.*f" writes it ("12.50"); never "-0".
// A value beyond 10^15 (or not finite) is written as plain_text does.
int fixed_places_text(double value, int places, char* out) noexcept;
// value to `digits` significant digits (1 ... 15), as "%.*g" writes it:
// fixed notation for decimal exponents from -4 to digits - 1, else
// scientific ("1.5e+07"), trailing zeros dropped; not finite as
// plain_text writes it. Rounded half away from zero, exactly where the
// digits are those of value times an exact power of ten (to 10^22), else
// from the scaled double (good to 12 digits).
int general_text(double value, int digits, char* out) noexcept;

// 1234567 as "1,234,567".
std::string grouped(std::int64_t value);

// A value rounded for reading, to digits significant digits: "0.7554",
// "5.113e5", "-1.066e6", "2400". The exact value belongs in a data file.
std::string rounded_text(double value, int digits = 4);

}  // namespace rhofac::tools

#endif  // RHOFAC_NUMBERS_NUMBERS_HPP
