// A C++ host of an installed rhofac: the C++ API and the exported routine
// give the same 500 values, equal to the hex file named on the command line.
#include <rhofac/rhofac.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <rhofac/rhofac.hpp>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ifstream in(argv[1]);
  std::vector<std::uint32_t> expected;
  std::uint32_t bits;
  while (in >> std::hex >> bits) expected.push_back(bits);
  if (expected.size() != 500) return 2;

  const rhofac::Table table = rhofac::make_table(rhofac::sample_layout());
  rhofac::Layout l = rhofac::sample_layout();
  const std::int32_t ndim1 = 100, ndim2 = 5;
  std::vector<float> routine(500);
  std::int32_t ierr = 0;
  RHOFAC(&l.ab, &l.mn, &l.first, &l.last, &l.station_spacing, &l.line_spacing, &l.lines,
         &l.a_station, &l.unit, &ndim1, &ndim2, routine.data(), &ierr);
  if (ierr != 0 || table.values.size() != 500) return 3;
  int failures = 0;
  for (std::size_t i = 0; i < 500; ++i) {
    if (std::bit_cast<std::uint32_t>(table.values[i]) != expected[i]) ++failures;
    if (std::bit_cast<std::uint32_t>(routine[i]) != expected[i]) ++failures;
  }
  if (failures != 0) {
    std::printf("%d values differ\n", failures);
    return 1;
  }
  try {
    l.unit = 0;
    (void)rhofac::make_table(l);
    return 4;
  } catch (const rhofac::Error& error) {
    if (error.status() != rhofac::Status::zero_unit) return 5;
  }
  std::printf("CMake consumer: 1000 values match\n");
  return 0;
}
