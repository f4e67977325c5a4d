// Rendering floats as list-style text against snprintf("%15.6E"), and laying
// out the sample table's 100 statements.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "list_statement.hpp"
#include "real32_text.hpp"
#include "rhofac/rhofac.hpp"

namespace {

// Finite floats with random bit patterns, and a second set drawn from the
// magnitudes a coefficient table holds.
std::vector<float> random_finite(bool table_like) {
  // The fixed seed gives both renderers the same values, so their times compare.
  std::mt19937 random(1);
  std::vector<float> values;
  std::uniform_int_distribution<std::uint32_t> pattern;
  std::uniform_real_distribution<float> magnitude(-1.0e6f, 1.0e6f);
  // 4096 is a power of two, so the benchmarks can wrap their index with & 4095. Rejected patterns
  // are drawn again, hence a loop on the size.
  while (values.size() < 4096) {
    const float v = table_like ? magnitude(random) : std::bit_cast<float>(pattern(random));
    // An exponent of all ones marks an infinity or a NaN: 0x7F800000 is dropped, 0x7F7FFFFF, the
    // largest finite float, is kept.
    if ((std::bit_cast<std::uint32_t>(v) & 0x7F800000u) != 0x7F800000u) values.push_back(v);
  }
  return values;
}

void BM_Render(benchmark::State& state) {
  const std::vector<float> values = random_finite(state.range(0) != 0);
  char text[rhofac::driver::real32_text_max];
  std::size_t i = 0;
  for (auto _ : state) {
    // The index wraps after 4096 values, and the clobber makes the compiler treat the text as
    // read.
    benchmark::DoNotOptimize(rhofac::driver::render_real32(values[i++ & 4095], text));
    benchmark::ClobberMemory();
  }
}

void BM_Snprintf(benchmark::State& state) {
  const std::vector<float> values = random_finite(state.range(0) != 0);
  // The longest finite result, such as -3.402823E+38, is 13 characters, padded to 15.
  char text[32];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        std::snprintf(text, sizeof text, "%15.6E", static_cast<double>(values[i++ & 4095])));
    benchmark::ClobberMemory();
  }
}

// Argument 0: random bit patterns; 1: table-like magnitudes.
BENCHMARK(BM_Render)->Arg(0)->Arg(1);
BENCHMARK(BM_Snprintf)->Arg(0)->Arg(1);

void BM_SampleTableStatements(benchmark::State& state) {
  const rhofac::Table table = rhofac::make_table(rhofac::sample_layout());
  rhofac::driver::ListStatement statement;
  for (auto _ : state) {
    // A new sink each iteration, so its growth is part of the time; the statement object is
    // reused.
    rhofac::driver::MemorySink fresh;
    for (std::int64_t r = 0; r < table.shape.records; ++r) {
      statement.list_begin(fresh);
      for (std::int64_t f = 0; f < table.shape.fields; ++f) statement.list_real32(table.at(r, f));
      statement.list_end();
    }
    benchmark::DoNotOptimize(fresh.bytes().data());
  }
}
BENCHMARK(BM_SampleTableStatements);

}  // namespace

BENCHMARK_MAIN();
