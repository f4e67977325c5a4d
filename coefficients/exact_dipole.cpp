// Parallel-line coefficients with M and N at their true positions, beside
// the point-dipole values the library's tables hold.
#include <cmath>
#include <cstdint>

#include "float_environment.hpp"
#include "formulas.hpp"
#include "rhofac/rhofac.hpp"

namespace rhofac {
namespace {

// The exact factor for the stored position x and line distance y.
double exact_parallel(double x, double y, double ab, double mn) {
  const double h = mn / 2.0;
  const double am = std::sqrt((x - h) * (x - h) + y * y);
  const double an = std::sqrt((x + h) * (x + h) + y * y);
  const double bm = std::sqrt((ab - x + h) * (ab - x + h) + y * y);
  const double bn = std::sqrt((ab - x - h) * (ab - x - h) + y * y);
  return 2.0 * static_cast<double>(detail::legacy_pi) / (1.0 / am - 1.0 / an - 1.0 / bm + 1.0 / bn);
}

[[gnu::noinline]] void replace_parallel_lines(const Layout& layout, Table& table) {
  const TableShape& shape = table.shape;
  for (std::int64_t r = 1; r < shape.records; ++r) {
    float* record = table.values.data() + r * shape.fields;
    for (std::int64_t line = 1; line <= layout.lines; ++line) {
      const double y = detail::line_distance(line, layout.line_spacing);
      record[2 + line] = detail::to_real32(exact_parallel(record[1], y, layout.ab, layout.mn));
    }
  }
}

}  // namespace

Table make_exact_dipole_table(const Layout& layout) {
  Table table = make_table(layout);
  if (table.shape.fields >= 4) {
    const detail::FloatEnvironmentGuard guard;
    replace_parallel_lines(layout, table);
  }
  return table;
}

}  // namespace rhofac
