// The native library's answer for a layout, for the browser's to be held
// against: the status, then every float of the table as its bit pattern.
// Usage: rhofac_table_dump AB MN NFIRST NLAST DSTA DLINE NLINE NA DUNIT
// (the floats as C99 hexadecimal or decimal text).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rhofac/rhofac.hpp"

int main(int argc, char** argv) {
  if (argc != 10) {
    std::fprintf(stderr, "usage: rhofac_table_dump AB MN NFIRST NLAST DSTA DLINE NLINE NA DUNIT\n");
    return 2;
  }
  auto real = [&](int i) { return std::strtof(argv[i], nullptr); };
  auto integer = [&](int i) {
    return static_cast<std::int32_t>(std::strtol(argv[i], nullptr, 10));
  };
  const rhofac::Layout layout{real(1), real(2),    integer(3), integer(4), real(5),
                              real(6), integer(7), integer(8), real(9)};
  rhofac::TableShape shape;
  rhofac::Status status = rhofac::plan_table(layout, shape);
  std::vector<float> table;
  if (status == rhofac::Status::ok) {
    table.resize(static_cast<std::size_t>(shape.size()));
    status = rhofac::compute_table(layout, table);
  }
  std::printf("%d\n", static_cast<int>(status));
  if (status != rhofac::Status::ok) return 0;
  for (const float value : table) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    std::printf("%08x\n", static_cast<unsigned>(bits));
  }
  return 0;
}
