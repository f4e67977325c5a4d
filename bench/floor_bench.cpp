// The floor under the library's speed: only the operations the formulas
// cannot do without, for as many coefficients as a layout has, at each
// vector width the machine runs: one double division per line-0
// coefficient; two double square roots and three double divisions per
// parallel-line coefficient. Beside it the library's own time for the same
// layout, in each of its vector versions, so that the ratio can be read
// off: items_per_second is coefficients per second throughout.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "rhofac/rhofac.hpp"
#include "vector_versions.hpp"

namespace {

using rhofac::Layout;

// Registers timings of bare arithmetic kernels beside the library's own, for three layouts.
// BM_Floor works out the station positions a layout implies and hands them to one kernel, which
// fills a scratch array line by line; BM_Library picks a vector version and then times
// compute_table. Both report stations times lines as items, so their rates compare directly. The
// kernel bodies are written once and inlined into wrappers that differ in their target attribute.
// main() registers the benchmarks before it runs them.
Layout legacy_largest() { return Layout{2400.0f, 40.0f, -2, 994, 40.0f, 200.0f, 7, -25, 20.0f}; }
// 20,000 stations on 64 lines, or 1,280,000 coefficients. The station count stays below the 32,768
// that tight_body's arrays hold, so the tight kernel covers this layout in full.
Layout large() { return Layout{40000.0f, 10.0f, 0, 19999, 2.0f, 25.0f, 63, -100, 2.0f}; }

// The irreducible work of one table: x holds the stations' positions.
[[gnu::always_inline]] inline void floor_body(const double* x, std::int64_t stations,
                                              std::int64_t lines, double ab, double spacing,
                                              float* out) {
  // A fixed numerator: its value changes the results but not the number of operations being timed.
  const double ck = 0.157;
  for (std::int64_t i = 0; i < stations; ++i) {
    // One division a coefficient. The added 1.0 keeps the divisor above zero for a station at
    // position 0.
    out[i] = static_cast<float>((x[i] * (ab - x[i])) / (x[i] * x[i] + 1.0));
  }
  // Line k fills out[k * stations] onwards, so the inner loop writes consecutive floats and can be
  // vectorised. The library's table is laid out by record instead, so the two outputs cannot be
  // compared element by element.
  for (std::int64_t k = 1; k <= lines; ++k) {
    const double y2 = (static_cast<double>(k) * spacing) * (static_cast<double>(k) * spacing);
    float* line = out + k * stations;
    for (std::int64_t i = 0; i < stations; ++i) {
      const double a = x[i], b = ab - x[i];
      // Two square roots and three divisions. With y2 above zero neither root is zero, even where
      // a or b is.
      line[i] = static_cast<float>(ck / (a / std::sqrt(a * a + y2) + b / std::sqrt(b * b + y2)));
    }
  }
}

// Tighter still: nothing but the divisions and square roots (and the sum
// and the rounding to float that every coefficient needs), the squared
// distances given rather than worked out, the same for every line.
[[gnu::always_inline]] inline void tight_body(const double* x, std::int64_t stations,
                                              std::int64_t lines, double ab, double spacing,
                                              float* out) {
  // The arrays' length, 32,768 stations. Stations past it would not be worked out although
  // BM_Floor would still count them, so a longer layout needs a larger value here.
  constexpr std::int64_t most = 1 << 15;
  // Together 512 KiB, which static storage keeps off the stack.
  static double near_sq[most], far_sq[most];
  static const double* given = nullptr;  // the squares are of these stations
  const std::int64_t n = std::min(stations, most);
  if (given != x) {
    const double y2 = spacing * spacing;
    for (std::int64_t i = 0; i < n; ++i) {
      near_sq[i] = x[i] * x[i] + y2;
      far_sq[i] = (ab - x[i]) * (ab - x[i]) + y2;
    }
    given = x;
  }
  for (std::int64_t i = 0; i < n; ++i) out[i] = static_cast<float>(ab / x[i]);
  for (std::int64_t k = 1; k <= lines; ++k) {
    float* line = out + k * stations;
    for (std::int64_t i = 0; i < n; ++i) {
      // The roots are still taken here, since the arrays hold squared distances and not distances.
      line[i] = static_cast<float>(
          0.157 / (x[i] / std::sqrt(near_sq[i]) + (ab - x[i]) / std::sqrt(far_sq[i])));
    }
  }
}

using FloorFunction = void (*)(const double*, std::int64_t, std::int64_t, double, double, float*);

// Has no target attribute, so it is compiled for whatever the build's flags allow, which is SSE2
// on plain x86-64. Being noinline, it stays a real call from the timing loop, like the other
// wrappers.
[[gnu::noinline]] void floor_sse2(const double* x, std::int64_t n, std::int64_t lines, double ab,
                                  double spacing, float* out) {
  floor_body(x, n, lines, ab, spacing, out);
}
[[gnu::noinline]] void tight_sse2(const double* x, std::int64_t n, std::int64_t lines, double ab,
                                  double spacing, float* out) {
  tight_body(x, n, lines, ab, spacing, out);
}
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// The body is always_inline, so it is compiled again here under this function's target and
// vectorised for AVX2.
[[gnu::target("avx2"), gnu::noinline]] void tight_avx2(const double* x, std::int64_t n,
                                                       std::int64_t lines, double ab,
                                                       double spacing, float* out) {
  tight_body(x, n, lines, ab, spacing, out);
}
// Without the width preference the compiler may settle for 256-bit vectors even with AVX-512
// enabled.
[[gnu::target("avx512f,avx512vl,avx512dq,prefer-vector-width=512"), gnu::noinline]] void
tight_avx512(const double* x, std::int64_t n, std::int64_t lines, double ab, double spacing,
             float* out) {
  tight_body(x, n, lines, ab, spacing, out);
}
[[gnu::target("avx2"), gnu::noinline]] void floor_avx2(const double* x, std::int64_t n,
                                                       std::int64_t lines, double ab,
                                                       double spacing, float* out) {
  floor_body(x, n, lines, ab, spacing, out);
}
[[gnu::target("avx512f,avx512vl,avx512dq,prefer-vector-width=512"), gnu::noinline]] void
floor_avx512(const double* x, std::int64_t n, std::int64_t lines, double ab, double spacing,
             float* out) {
  floor_body(x, n, lines, ab, spacing, out);
}
#endif

// Times one kernel on a layout's positions. A layout that plan_table rejects aborts the run.
void BM_Floor(benchmark::State& state, Layout l, FloorFunction floor_function) {
  rhofac::TableShape shape;
  if (rhofac::plan_table(l, shape) != rhofac::Status::ok) std::abort();
  // Record 0 heads the table with the line distances, so it is no station. Lines run from 0 to
  // l.lines, hence lines + 1 below: 499 * 8 = 3,992 coefficients for legacy_largest.
  const std::int64_t stations = shape.records - 1, lines = l.lines;
  std::vector<double> x(static_cast<std::size_t>(stations));
  for (std::int64_t i = 0; i < stations; ++i) {
    // Metres-style position counted from a_station: for legacy_largest station -2 gives (-2 + 25)
    // * 20 = 460, and the next, a step of 2 further, 500.
    x[static_cast<std::size_t>(i)] = (l.first + i * shape.step - l.a_station) * double{l.unit};
  }
  std::vector<float> out(static_cast<std::size_t>(stations * (lines + 1)));
  for (auto _ : state) {
    floor_function(x.data(), stations, lines, l.ab, l.line_spacing, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * stations * (lines + 1));
}

// The version is chosen before the timed loop, so that compute_table runs in it throughout. Where
// the machine cannot run it, the benchmark reports an error and returns without timing anything.
void BM_Library(benchmark::State& state, Layout l, const std::string& version) {
  if (!rhofac::detail::use_vector_version(version)) {
    state.SkipWithError("this machine does not run that version");
    return;
  }
  rhofac::TableShape shape;
  if (rhofac::plan_table(l, shape) != rhofac::Status::ok) std::abort();
  std::vector<float> table(static_cast<std::size_t>(shape.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(rhofac::compute_table(l, table));
  }
  // The first two fields of a record are not coefficients, so this count equals BM_Floor's
  // stations * (lines + 1).
  state.SetItemsProcessed(state.iterations() * (shape.records - 1) * (shape.fields - 2));
}

// Names each benchmark kind/version/layout, so that a filter can pick a kernel, a width or a
// layout.
void register_all() {
  const std::pair<const char*, Layout> layouts[] = {{"sample", rhofac::sample_layout()},
                                                    {"legacy_largest", legacy_largest()},
                                                    {"large", large()}};
  for (const auto& [name, layout] : layouts) {
    benchmark::RegisterBenchmark((std::string("Floor/sse2/") + name).c_str(), BM_Floor, layout,
                                 floor_sse2);
    benchmark::RegisterBenchmark((std::string("Tight/sse2/") + name).c_str(), BM_Floor, layout,
                                 tight_sse2);
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    // Checked at run time, because the wrapper is compiled in whatever the processor, and calling
    // it without AVX2 would stop on an illegal instruction.
    if (__builtin_cpu_supports("avx2")) {
      benchmark::RegisterBenchmark((std::string("Floor/avx2/") + name).c_str(), BM_Floor, layout,
                                   floor_avx2);
      benchmark::RegisterBenchmark((std::string("Tight/avx2/") + name).c_str(), BM_Floor, layout,
                                   tight_avx2);
    }
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) {
      benchmark::RegisterBenchmark((std::string("Floor/avx512/") + name).c_str(), BM_Floor, layout,
                                   floor_avx512);
      benchmark::RegisterBenchmark((std::string("Tight/avx512/") + name).c_str(), BM_Floor, layout,
                                   tight_avx512);
    }
#endif
    for (const std::string& version : rhofac::detail::vector_versions()) {
      benchmark::RegisterBenchmark(("Library/" + version + "/" + name).c_str(), BM_Library, layout,
                                   version);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Registration has to come before RunSpecifiedBenchmarks, which runs what is registered by then.
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
