// The coefficient table: validation, shape and the station loops.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "float_environment.hpp"
#include "formulas.hpp"
#include "rhofac/rhofac.hpp"
#include "vector_kernels.hpp"
#include "vector_versions.hpp"

namespace rhofac {
namespace {

using detail::to_real32;

constexpr std::int64_t int32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();

bool fits_int32(std::int64_t value) { return value >= int32_min && value <= int32_max; }

using detail::block_stations;
using detail::Columns;
using detail::max_columns;
using detail::VectorKernels;

// Lines computed across a vector go in passes of this many, their Y*Y held
// on the stack.
constexpr std::int64_t block_lines = 256;
// The widest vector of doubles any version uses.
constexpr std::int64_t pad_lanes = 8;
static_assert(block_stations % pad_lanes == 0);

[[gnu::noinline]] Status plan_unguarded(const Layout& layout, TableShape& shape) noexcept {
  shape = TableShape{};
  // Zero of either sign and NaN are rejected alike: only a value that is
  // ordered and nonzero passes (NaN != 0 would be true, so not that test).
  if (!(layout.unit < 0.0f || layout.unit > 0.0f)) return Status::zero_unit;
  if (!(layout.mn < 0.0f || layout.mn > 0.0f)) return Status::zero_dipole;
  // The step is the double quotient truncated, never the float quotient:
  // 0.9/0.3 gives 2, not 3.
  const double quotient =
      static_cast<double>(layout.station_spacing) / static_cast<double>(layout.unit);
  if (!(std::fabs(quotient) >= 1.0)) return Status::zero_step;
  if (!(std::fabs(quotient) < 2147483648.0)) return Status::step_overflow;
  const auto step = static_cast<std::int32_t>(quotient);

  const std::int64_t span = std::int64_t{layout.last} - layout.first;
  if (!fits_int32(span) || !fits_int32(span + step)) return Status::range_overflow;

  shape.step = step;
  shape.stations = span / step + 1;  // truncates toward zero
  shape.records = std::max<std::int64_t>(shape.stations + 1, 0);
  shape.fields = std::max<std::int64_t>(std::int64_t{layout.lines} + 3, 0);

  // A non-finite AB or a NaN line spacing puts a NaN under the square root
  // of every parallel-line station; that is the one layout the exported
  // routine answers by ending the process.
  const bool computes_parallel = layout.lines >= 1 && shape.stations >= 1;
  if (computes_parallel && (!std::isfinite(layout.ab) || std::isnan(layout.line_spacing))) {
    return Status::sqrt_domain;
  }
  return Status::ok;
}

// Fills out with records [first_record, first_record + count) of the table
// of a layout that plan_unguarded accepted; out starts at the first of them.
// Every station's values depend only on its own number, so any range gives
// the same bits as the whole table.
[[gnu::always_inline]] inline void fill_body(const Layout& layout, const TableShape& shape,
                                             std::int64_t first_record, std::int64_t count,
                                             float* out, VectorKernels kernels) noexcept {
  const std::int64_t fields = shape.fields;
  if (count <= 0 || fields == 0) return;

  if (first_record == 0) {
    // Header record: 0, 0, then the distance of each line.
    for (std::int64_t f = 0; f < fields; ++f) {
      out[f] = f < 2 ? 0.0f : detail::line_distance(f - 2, layout.line_spacing);
    }
    out += fields;
    first_record = 1;
    --count;
  }

  const std::int64_t lines = std::int64_t{layout.lines};
  const double ab = layout.ab;
  const double mn = layout.mn;
  const double ck = detail::dipole_constant(layout.mn);
  const bool across = kernels.across != nullptr && lines >= detail::min_lines_across;
  // The fields gathered as columns: with the lines across the vector, only
  // the station, its position and line 0.
  const std::int64_t column_count = std::min(fields, across ? 3 : max_columns);

  double offset[block_stations];
  double near[block_stations], far[block_stations];
  double near_sq[block_stations], far_sq[block_stations];
  double y_sq[block_lines];
  float k_values[block_stations];
  Columns columns;

  // Station index j (0-based) is record j + 1.
  const std::int64_t first_station = first_record - 1;
  for (std::int64_t done = 0; done < count; done += block_stations) {
    const std::int64_t n = std::min(block_stations, count - done);
    const std::int64_t j0 = first_station + done;
    float* block_out = out + done * fields;

    for (std::int64_t i = 0; i < n; ++i) {
      // Station numbers of the records lie between first and last, so they
      // are int32 values.
      const auto station = static_cast<std::int32_t>(layout.first + (j0 + i) * shape.step);
      offset[i] = detail::station_offset(station, layout.a_station, layout.unit);
      columns[0][i] = to_real32(static_cast<double>(station));
      columns[1][i] = to_real32(offset[i]);
    }
    // The loops below run over whole vectors: the lanes past the block's
    // last station repeat it, and their results are never stored. A loop
    // without a scalar tail is what keeps a short table as fast per value
    // as a long one.
    const std::int64_t lanes = (n + pad_lanes - 1) / pad_lanes * pad_lanes;
    for (std::int64_t i = n; i < lanes; ++i) offset[i] = offset[n - 1];

    if (kernels.station_fields != nullptr && !across) {
      for (std::int64_t line = 1; line <= lines; ++line) {
        const double y = detail::line_distance(line, layout.line_spacing);
        y_sq[line - 1] = y * y;
      }
      kernels.station_fields({offset, lanes, y_sq, lines, ab, mn, ck}, columns);
      kernels.write_columns(columns, column_count, n, fields, block_out);
      continue;
    }
    if (lines >= 0) {
      for (std::int64_t i = 0; i < lanes; ++i) {
        columns[2][i] = detail::line0_from_offset(offset[i], ab, mn, ck);
      }
    }
    if (lines >= 1) {
      for (std::int64_t i = 0; i < lanes; ++i) {
        const detail::StationTerms t =
            detail::parallel_station_terms(detail::xprime_from_offset(offset[i], ab), ab);
        near[i] = t.near;
        far[i] = t.far;
        near_sq[i] = t.near_sq;
        far_sq[i] = t.far_sq;
      }
    }
    if (lines >= 1 && across) {
      const detail::StationGroup group{near, far, near_sq, far_sq, n};
      for (std::int64_t line0 = 1; line0 <= lines; line0 += block_lines) {
        const std::int64_t m = std::min(block_lines, lines - line0 + 1);
        for (std::int64_t l = 0; l < m; ++l) {
          const double y = detail::line_distance(line0 + l, layout.line_spacing);
          y_sq[l] = y * y;
        }
        kernels.across(group, y_sq, m, ck, fields, block_out + 2 + line0);
      }
    } else {
      for (std::int64_t line = 1; line <= lines; ++line) {
        const double y = detail::line_distance(line, layout.line_spacing);
        const double ysq = y * y;
        const std::int64_t field = 2 + line;
        float* values = field < max_columns ? columns[field] : k_values;
        for (std::int64_t i = 0; i < lanes; ++i) {
          values[i] = detail::parallel_from_terms(near[i], far[i], near_sq[i], far_sq[i], ysq, ck);
        }
        if (field >= max_columns) {
          for (std::int64_t i = 0; i < n; ++i) block_out[i * fields + field] = k_values[i];
        }
      }
    }
    kernels.write_columns(columns, column_count, n, fields, block_out);
  }
}

using FillFunction = void (*)(const Layout&, const TableShape&, std::int64_t, std::int64_t,
                              float*) noexcept;

[[gnu::noinline]] void fill_baseline(const Layout& layout, const TableShape& shape,
                                     std::int64_t first_record, std::int64_t count,
                                     float* out) noexcept {
  fill_body(layout, shape, first_record, count, out,
            {nullptr, detail::write_columns_baseline, nullptr});
}

#if defined(RHOFAC_VECTOR_VERSIONS)
[[gnu::target("avx2"), gnu::noinline]] void fill_avx2(const Layout& layout, const TableShape& shape,
                                                      std::int64_t first_record, std::int64_t count,
                                                      float* out) noexcept {
  fill_body(layout, shape, first_record, count, out,
            {detail::across_lines_avx2, detail::write_columns_avx2, detail::station_fields_avx2});
}

// 512-bit vectors asked for explicitly: the division and square-root units
// are twice as wide there, and some tunings would stay at 256 bits.
[[gnu::target(RHOFAC_AVX512 ",prefer-vector-width=512"), gnu::noinline]] void fill_avx512(
    const Layout& layout, const TableShape& shape, std::int64_t first_record, std::int64_t count,
    float* out) noexcept {
  fill_body(
      layout, shape, first_record, count, out,
      {detail::across_lines_avx512, detail::write_columns_avx512, detail::station_fields_avx512});
}
#endif

struct VectorVersion {
  const char* name;
  FillFunction fill;
  bool (*runs_here)();
};

const VectorVersion vector_versions_table[] = {
    {"baseline", fill_baseline, [] { return true; }},
#if defined(RHOFAC_VECTOR_VERSIONS)
    {"avx2", fill_avx2, [] { return __builtin_cpu_supports("avx2") != 0; }},
    {"avx512", fill_avx512,
     [] {
       return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
              __builtin_cpu_supports("avx512dq");
     }},
#endif
};

// The best version this CPU runs, chosen once when the library is loaded.
std::size_t best_version() noexcept {
#if defined(RHOFAC_VECTOR_VERSIONS)
  // This runs while the library is being loaded, perhaps before the
  // compiler's own CPU detection has.
  __builtin_cpu_init();
#endif
  std::size_t best = 0;
  for (std::size_t i = 0; i < std::size(vector_versions_table); ++i) {
    if (vector_versions_table[i].runs_here()) best = i;
  }
  return best;
}

std::atomic<std::size_t> current_version{best_version()};

void fill_unguarded(const Layout& layout, const TableShape& shape, std::int64_t first_record,
                    std::int64_t count, float* out) noexcept {
  vector_versions_table[current_version.load(std::memory_order_relaxed)].fill(
      layout, shape, first_record, count, out);
}

}  // namespace

const char* status_message(Status status) noexcept {
  switch (status) {
    case Status::ok:
      return "ok";
    case Status::zero_unit:
      return "the station unit is zero or not a number";
    case Status::zero_dipole:
      return "the dipole length is zero or not a number";
    case Status::zero_step:
      return "the station spacing is shorter than one station unit or not a number";
    case Status::step_overflow:
      return "the station spacing is 2^31 or more station units";
    case Status::range_overflow:
      return "the station range does not fit 32-bit station numbers";
    case Status::table_too_large:
      return "the table does not fit the space given";
    case Status::sqrt_domain:
      return "the A-B distance is not finite or the line spacing is not a number";
    case Status::record_range:
      return "the records asked for are not all in the table";
  }
  return "unknown status";
}

Status plan_table(const Layout& layout, TableShape& shape) noexcept {
  const detail::FloatEnvironmentGuard guard;
  return plan_unguarded(layout, shape);
}

Status compute_table(const Layout& layout, std::span<float> out) noexcept {
  const detail::FloatEnvironmentGuard guard;
  TableShape shape;
  const Status status = plan_unguarded(layout, shape);
  if (status != Status::ok && status != Status::sqrt_domain) return status;
  // size() of a span never exceeds PTRDIFF_MAX, so it fits int64.
  if (shape.size() > static_cast<std::int64_t>(out.size())) {
    return Status::table_too_large;
  }
  if (status != Status::ok) return status;
  fill_unguarded(layout, shape, 0, shape.records, out.data());
  return Status::ok;
}

Status compute_records(const Layout& layout, std::int64_t first_record, std::int64_t count,
                       std::span<float> out) noexcept {
  const detail::FloatEnvironmentGuard guard;
  TableShape shape;
  const Status status = plan_unguarded(layout, shape);
  if (status != Status::ok && status != Status::sqrt_domain) return status;
  if (first_record < 0 || count < 0 || first_record > shape.records ||
      count > shape.records - first_record) {
    return Status::record_range;
  }
  // count <= records and fields <= 2^31 + 2, so the product fits int64.
  if (count * shape.fields > static_cast<std::int64_t>(out.size())) {
    return Status::table_too_large;
  }
  if (status != Status::ok) return status;
  fill_unguarded(layout, shape, first_record, count, out.data());
  return Status::ok;
}

namespace detail {

std::vector<std::string> vector_versions() {
  std::vector<std::string> names;
  for (const VectorVersion& version : vector_versions_table) {
    if (version.runs_here()) names.emplace_back(version.name);
  }
  return names;
}

std::string vector_version() {
  return vector_versions_table[current_version.load(std::memory_order_relaxed)].name;
}

bool use_vector_version(const std::string& name) {
  for (std::size_t i = 0; i < std::size(vector_versions_table); ++i) {
    if (name == vector_versions_table[i].name && vector_versions_table[i].runs_here()) {
      current_version.store(i, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

}  // namespace detail

Error::Error(Status status) : std::runtime_error(status_message(status)), status_(status) {}

Table make_table(const Layout& layout) {
  Table table;
  const Status status = plan_table(layout, table.shape);
  if (status != Status::ok) throw Error(status);
  const std::int64_t size = table.shape.size();
  if (static_cast<std::uint64_t>(size) > table.values.max_size()) {
    throw std::bad_alloc();
  }
  table.values.resize(static_cast<std::size_t>(size));
  const Status filled = compute_table(layout, table.values);
  if (filled != Status::ok) throw Error(filled);
  return table;
}

}  // namespace rhofac
