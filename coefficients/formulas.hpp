// The two array-coefficient formulas, one station at a time.
//
// Every quantity the legacy routine stored is rounded to float exactly where
// it was stored, through to_real32(); everything between two stores is a
// double expression. Hosts compare tables bit for bit, so none of these
// expressions may be simplified, reordered or fused: the build turns
// contraction off and keeps fast-math away.
#ifndef RHOFAC_COEFFICIENTS_FORMULAS_HPP
#define RHOFAC_COEFFICIENTS_FORMULAS_HPP

#include <bit>
#include <cmath>
#include <cstdint>

namespace rhofac::detail {

// The one rounding point: double -> nearest float (ties to even).
inline float to_real32(double value) noexcept { return static_cast<float>(value); }

// The single-precision value of 3.1415926, one unit below the float nearest
// to pi. Tables made with it are what hosts already hold.
inline constexpr float legacy_pi = std::bit_cast<float>(0x40490FDAu);

// CK = 2*pi/MN, the factor shared by every station of a call.
inline float dipole_constant(float mn) noexcept {
  return to_real32(static_cast<double>(legacy_pi) * 2.0 / static_cast<double>(mn));
}

// (s - NA) * DUNIT in double: the station's position from A before it is
// stored. The difference is taken in 64 bits, so it is exact for any pair of
// int32 station numbers, and converts to double exactly.
inline double station_offset(std::int32_t station, std::int32_t a_station, float unit) noexcept {
  return static_cast<double>(std::int64_t{station} - a_station) * static_cast<double>(unit);
}

// Line-0 coefficient from the unrounded station offset: the four-electrode
// factor K = CK*(X^2-h^2)*((AB-X)^2-h^2) / ((X^2-h^2) + ((AB-X)^2-h^2)) with
// signed electrode distances, in the legacy order of operations.
inline float line0_from_offset(double offset, double ab, double mn, double ck) noexcept {
  const double x = to_real32(offset);
  const double h = mn / 2.0;
  const double p = (x + h) * (ab - x + h) * (ab - x - h) * (x - h);
  const double v = to_real32(p * ck);
  const double d = (x + h) * (x - h) + (ab - x + h) * (ab - x - h);
  return to_real32(v / d);
}

// Parallel-line coefficient (point dipole) from X' (the stored position
// relative to the midpoint of AB) and Y (the stored line distance):
// K = CK / (x/r1^3 + (AB-x)/r2^3). The cubes are formed with the first factor
// still unrounded, as the legacy code did, and stay in double until their
// square root, so they never overflow. The radicands are NaN only when AB is
// not finite or Y is NaN; callers refuse those layouts before they get here.
//
// Split in two so that a table computes the part that depends on the
// station alone once per station, not once per line: the terms are the
// same doubles the one-piece expression forms, so the bits are too.
struct StationTerms {
  double near;     // AB/2 + X', unrounded
  double far;      // AB/2 - X', unrounded
  double near_sq;  // a*a, a = AB/2 + X' stored
  double far_sq;   // (AB/2 - X')*b, b = AB/2 - X' stored
};

inline StationTerms parallel_station_terms(double xprime, double ab) noexcept {
  const double half = ab / 2.0;
  const double near = half + xprime;
  const double a = to_real32(near);
  const double far = half - xprime;
  const double b = to_real32(far);
  return StationTerms{near, far, a * a, far * b};
}

// y_sq is Y*Y of the stored Y. Addition commutes bit for bit, so Y*Y + a*a
// may be formed as a*a + Y*Y.
inline float parallel_from_terms(double near, double far, double near_sq, double far_sq,
                                 double y_sq, double ck) noexcept {
  const double q1_sum = y_sq + near_sq;
  const double q1 = to_real32(q1_sum);
  const double r1 = to_real32(std::sqrt(q1_sum * q1 * q1));
  const double q2_sum = far_sq + y_sq;
  const double q2 = to_real32(q2_sum);
  const double r2 = to_real32(std::sqrt(q2_sum * q2 * q2));
  return to_real32(ck / (near / r1 + far / r2));
}

inline float parallel_from_xprime(double xprime, double y, double ab, double ck) noexcept {
  const StationTerms t = parallel_station_terms(xprime, ab);
  return parallel_from_terms(t.near, t.far, t.near_sq, t.far_sq, y * y, ck);
}

// X' = (s - NA)*DUNIT - AB/2, from the unrounded offset.
inline float xprime_from_offset(double offset, double ab) noexcept {
  return to_real32(offset - ab / 2.0);
}

// Y = k*DLINE, the stored distance of line k.
inline float line_distance(std::int64_t line, float line_spacing) noexcept {
  return to_real32(static_cast<double>(line) * static_cast<double>(line_spacing));
}

// The line-0 coefficient of station s.
inline float line0_coefficient(std::int32_t station, std::int32_t a_station, float unit, float ab,
                               float mn, float ck) noexcept {
  return line0_from_offset(station_offset(station, a_station, unit), ab, mn, ck);
}

// The coefficient of station s on parallel line k >= 1.
inline float parallel_coefficient(std::int32_t station, std::int32_t a_station, float unit,
                                  float ab, std::int64_t line, float line_spacing,
                                  float ck) noexcept {
  const float xprime = xprime_from_offset(station_offset(station, a_station, unit), ab);
  return parallel_from_xprime(xprime, line_distance(line, line_spacing), ab, ck);
}

}  // namespace rhofac::detail

#endif  // RHOFAC_COEFFICIENTS_FORMULAS_HPP
