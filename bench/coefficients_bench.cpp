// Time per coefficient of the exported routine and the C++ API, against a
// plain scalar loop over the same formulas (the baseline the vectorised
// station loops are measured against). Every run first checks that both
// give the same bits.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formulas.hpp"
#include "rhofac/rhofac.h"
#include "rhofac/rhofac.hpp"

namespace {

using rhofac::Layout;

// The legacy routine's largest table: 499 stations on 8 lines.
Layout legacy_largest() { return Layout{2400.0f, 40.0f, -2, 994, 40.0f, 200.0f, 7, -25, 20.0f}; }

// A C++ API layout: 20,000 stations on 64 lines.
Layout large() { return Layout{40000.0f, 10.0f, 0, 19999, 2.0f, 25.0f, 63, -100, 2.0f}; }

// One station at a time, one line at a time, no vector code: the
// straightforward loop the table builder must beat.
[[gnu::optimize("no-tree-vectorize"), gnu::noinline]] void scalar_table(
    const Layout& l, const rhofac::TableShape& shape, float* out) {
  namespace d = rhofac::detail;
  const std::int64_t fields = shape.fields;
  for (std::int64_t f = 0; f < fields; ++f) {
    out[f] = f < 2 ? 0.0f : d::line_distance(f - 2, l.line_spacing);
  }
  const float ck = d::dipole_constant(l.mn);
  for (std::int64_t r = 1; r < shape.records; ++r) {
    const auto s = static_cast<std::int32_t>(l.first + (r - 1) * shape.step);
    out[r * fields] = static_cast<float>(s);
    out[r * fields + 1] = d::to_real32(d::station_offset(s, l.a_station, l.unit));
  }
  for (std::int64_t k = 0; k <= l.lines; ++k) {
    for (std::int64_t r = 1; r < shape.records; ++r) {
      const auto s = static_cast<std::int32_t>(l.first + (r - 1) * shape.step);
      out[r * fields + 2 + k] =
          k == 0 ? d::line0_coefficient(s, l.a_station, l.unit, l.ab, l.mn, ck)
                 : d::parallel_coefficient(s, l.a_station, l.unit, l.ab, k, l.line_spacing, ck);
    }
  }
}

rhofac::TableShape shape_of(const Layout& layout) {
  rhofac::TableShape shape;
  if (rhofac::plan_table(layout, shape) != rhofac::Status::ok) std::abort();
  return shape;
}

void check_same_bits(const Layout& layout) {
  const rhofac::TableShape shape = shape_of(layout);
  std::vector<float> scalar(static_cast<std::size_t>(shape.size()));
  scalar_table(layout, shape, scalar.data());
  const rhofac::Table table = rhofac::make_table(layout);
  if (std::memcmp(scalar.data(), table.values.data(), scalar.size() * sizeof(float)) != 0) {
    std::fprintf(stderr, "scalar loop and table builder differ\n");
    std::abort();
  }
}

// Counts coefficients as the benchmark's items: items_per_second is
// coefficients per second, and 1e9 / items_per_second the time of one.
void per_coefficient(benchmark::State& state, const rhofac::TableShape& shape) {
  state.SetItemsProcessed(state.iterations() * (shape.records - 1) * (shape.fields - 2));
}

void BM_Routine(benchmark::State& state, Layout l) {
  check_same_bits(l);
  const rhofac::TableShape shape = shape_of(l);
  std::vector<float> table(static_cast<std::size_t>(shape.size()));
  const auto ndim1 = static_cast<std::int32_t>(shape.records);
  const auto ndim2 = static_cast<std::int32_t>(shape.fields);
  for (auto _ : state) {
    std::int32_t ierr = 0;
    RHOFAC(&l.ab, &l.mn, &l.first, &l.last, &l.station_spacing, &l.line_spacing, &l.lines,
           &l.a_station, &l.unit, &ndim1, &ndim2, table.data(), &ierr);
    benchmark::DoNotOptimize(table.data());
  }
  per_coefficient(state, shape);
}

void BM_Api(benchmark::State& state, Layout l) {
  check_same_bits(l);
  const rhofac::TableShape shape = shape_of(l);
  std::vector<float> table(static_cast<std::size_t>(shape.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(rhofac::compute_table(l, table));
  }
  per_coefficient(state, shape);
}

void BM_ScalarLoop(benchmark::State& state, Layout l) {
  const rhofac::TableShape shape = shape_of(l);
  std::vector<float> table(static_cast<std::size_t>(shape.size()));
  for (auto _ : state) {
    scalar_table(l, shape, table.data());
    benchmark::DoNotOptimize(table.data());
  }
  per_coefficient(state, shape);
}

BENCHMARK_CAPTURE(BM_Routine, sample, rhofac::sample_layout());
BENCHMARK_CAPTURE(BM_ScalarLoop, sample, rhofac::sample_layout());
BENCHMARK_CAPTURE(BM_Routine, legacy_largest, legacy_largest());
BENCHMARK_CAPTURE(BM_ScalarLoop, legacy_largest, legacy_largest());
BENCHMARK_CAPTURE(BM_Api, large, large());
BENCHMARK_CAPTURE(BM_ScalarLoop, large, large());

}  // namespace

BENCHMARK_MAIN();
