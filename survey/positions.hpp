// K of a reading whose four electrodes were placed where they stand on the
// ground (surveyed, GPS), not on the stations of a planned grid: the
// geometric factor of a flat half-space from the electrodes' distances,
// in double precision.
#ifndef RHOFAC_SURVEY_POSITIONS_HPP
#define RHOFAC_SURVEY_POSITIONS_HPP

#include <cmath>

namespace rhofac::tools {

struct Point3 {
  double x = 0.0, y = 0.0, z = 0.0;
};

// Horizontal distances (the flat half-space the inversion packages assume)
// or distances in three dimensions, elevations included.
enum class KDistances { horizontal, three_d };

// The distance of two electrodes. A square root, correctly rounded, of
// sums formed in a fixed order: the same bits on every machine (std::hypot
// is not held to that).
inline double electrode_distance(const Point3& p, const Point3& q, KDistances how) {
  const double dx = q.x - p.x, dy = q.y - p.y;
  double sum = dx * dx + dy * dy;
  if (how == KDistances::three_d) {
    const double dz = q.z - p.z;
    sum += dz * dz;
  }
  return std::sqrt(sum);
}

// K = 2 pi / (1/AM - 1/BM - 1/AN + 1/BN). Coincident electrodes give no
// usable K: zero where M or N stands on A or B, not finite where M stands
// on N, A on B, or the four make no potential difference.
inline double k_from_positions(const Point3& a, const Point3& b, const Point3& m, const Point3& n,
                               KDistances how) {
  constexpr double two_pi = 6.283185307179586476925286766559;
  const double g = 1.0 / electrode_distance(a, m, how) - 1.0 / electrode_distance(b, m, how) -
                   1.0 / electrode_distance(a, n, how) + 1.0 / electrode_distance(b, n, how);
  return two_pi / g;
}

}  // namespace rhofac::tools

#endif  // RHOFAC_SURVEY_POSITIONS_HPP
