// Parallel-line coefficients with M and N at their true positions, beside
// the point-dipole values the library's tables hold.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "float_environment.hpp"
#include "formulas.hpp"
#include "rhofac/rhofac.hpp"

namespace rhofac {
namespace {

// The exact factor for the stored position x and line distance y.
double exact_parallel(double x, double y, double ab, double mn) {
  // A sits at 0, B at ab, M at x - h and N at x + h, so the four roots are the true electrode
  // distances.
  const double h = mn / 2.0;
  const double am = std::sqrt((x - h) * (x - h) + y * y);
  const double an = std::sqrt((x + h) * (x + h) + y * y);
  const double bm = std::sqrt((ab - x + h) * (ab - x + h) + y * y);
  const double bn = std::sqrt((ab - x - h) * (ab - x - h) + y * y);
  // With ab 100, mn 20, x 50 and y 0 the distances are 40, 60, 60 and 40, the sum is 1/60 and the
  // factor is 120*pi, about 377. Using legacy_pi keeps the choice of pi out of any comparison with
  // the point-dipole values.
  return 2.0 * static_cast<double>(detail::legacy_pi) / (1.0 / am - 1.0 / an - 1.0 / bm + 1.0 / bn);
}

// Replaces the parallel-line fields of count records that start with
// record first_record.
[[gnu::noinline]] void replace_parallel_lines(const Layout& layout, std::int64_t fields,
                                              std::int64_t first_record, std::int64_t count,
                                              float* out) noexcept {
  for (std::int64_t i = 0; i < count; ++i) {
    // The test uses the absolute record number, so a block that starts past record 0 has every
    // record replaced.
    if (first_record + i == 0) continue;  // the header record keeps its distances
    float* record = out + i * fields;
    for (std::int64_t line = 1; line <= layout.lines; ++line) {
      const double y = detail::line_distance(line, layout.line_spacing);
      record[2 + line] = detail::to_real32(exact_parallel(record[1], y, layout.ab, layout.mn));
    }
  }
}

}  // namespace

Status compute_exact_dipole_records(const Layout& layout, std::int64_t first_record,
                                    std::int64_t count, std::span<float> out) noexcept {
  const Status status = compute_records(layout, first_record, count, out);
  // On failure, or without parallel lines, nothing is replaced.
  if (status != Status::ok || layout.lines < 1) return status;
  const detail::FloatEnvironmentGuard guard;
  // The count of fields is widened before the addition, and must match the record stride
  // compute_records used.
  replace_parallel_lines(layout, std::int64_t{layout.lines} + 3, first_record, count, out.data());
  return Status::ok;
}

Table make_exact_dipole_table(const Layout& layout) {
  Table table = make_table(layout);
  const Status status = compute_exact_dipole_records(layout, 0, table.shape.records, table.values);
  if (status != Status::ok) throw Error(status);
  return table;
}

namespace {
[[gnu::noinline]] void relative_differences_unguarded(const float* point, const float* exact,
                                                      float* out, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    const double p = point[i], e = exact[i];
    // Positive where the point value is larger: 110 against 100 gives 0.1. An exact value of 0
    // gives an infinity, or NaN if both are 0.
    out[i] = detail::to_real32((p - e) / e);
  }
}

[[gnu::noinline]] double midpoint_k_unguarded(const Layout& layout) noexcept {
  const double ck = detail::dipole_constant(layout.mn);
  const double half = static_cast<double>(layout.ab) / 2.0;
  const double h = static_cast<double>(layout.mn) / 2.0;
  // At x = ab/2 both products in the line-0 formula equal half^2 - h^2, so K reduces to this; ab
  // 100 and mn 20 give 1200*ck. Only ck is rounded to float.
  return ck * (half * half - h * h) / 2.0;
}
}  // namespace

float relative_difference(float point, float exact) noexcept {
  float out = 0.0f;
  relative_differences({&point, 1}, {&exact, 1}, {&out, 1});
  return out;
}

void relative_differences(std::span<const float> point, std::span<const float> exact,
                          std::span<float> out) noexcept {
  // The shortest span sets the length; later elements of out are left untouched.
  const std::size_t n = std::min({point.size(), exact.size(), out.size()});
  const detail::FloatEnvironmentGuard guard;
  relative_differences_unguarded(point.data(), exact.data(), out.data(), n);
}

double midpoint_k(const Layout& layout) noexcept {
  const detail::FloatEnvironmentGuard guard;
  return midpoint_k_unguarded(layout);
}

}  // namespace rhofac
