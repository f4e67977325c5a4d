// Writes sample_table.hex: the bit pattern of each of the sample table's
// 500 values, one a line as eight hex digits, record after record. Run only
// by the rhofac_update_golden target, when the golden files are meant to
// change.
#include <bit>
#include <cstdint>
#include <cstdio>

#include "rhofac/rhofac.hpp"

int main() {
  const rhofac::Table table = rhofac::make_table(rhofac::sample_layout());
  for (const float value : table.values) {
    std::printf("%08X\n", static_cast<unsigned>(std::bit_cast<std::uint32_t>(value)));
  }
  return 0;
}
