#include "sample_driver.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "list_statement.hpp"
#include "rhofac/rhofac.h"
#include "rhofac/sample_layout.h"
#include "table_file.hpp"

namespace rhofac::driver {
namespace {

// The fixed layout in static storage, passed to RHOFAC by address as any
// host passes it.
float AB = RHOFAC_SAMPLE_AB;
float MN = RHOFAC_SAMPLE_MN;
std::int32_t NFIRST = RHOFAC_SAMPLE_NFIRST;
std::int32_t NLAST = RHOFAC_SAMPLE_NLAST;
float DSTA = RHOFAC_SAMPLE_DSTA;
float DLINE = RHOFAC_SAMPLE_DLINE;
std::int32_t NLINE = RHOFAC_SAMPLE_NLINE;
std::int32_t NA = RHOFAC_SAMPLE_NA;
float DUNIT = RHOFAC_SAMPLE_DUNIT;
std::int32_t NDIM1 = RHOFAC_SAMPLE_NDIM1;
std::int32_t NDIM2 = RHOFAC_SAMPLE_NDIM2;
float TABLE[RHOFAC_SAMPLE_NDIM1 * RHOFAC_SAMPLE_NDIM2];
std::int32_t IERR = 0;

// Set again before every run: a run in the same process (the tests) must
// not see what RHOFAC or an earlier run may have left in the storage.
void set_layout() {
  AB = RHOFAC_SAMPLE_AB;
  MN = RHOFAC_SAMPLE_MN;
  NFIRST = RHOFAC_SAMPLE_NFIRST;
  NLAST = RHOFAC_SAMPLE_NLAST;
  DSTA = RHOFAC_SAMPLE_DSTA;
  DLINE = RHOFAC_SAMPLE_DLINE;
  NLINE = RHOFAC_SAMPLE_NLINE;
  NA = RHOFAC_SAMPLE_NA;
  DUNIT = RHOFAC_SAMPLE_DUNIT;
  NDIM1 = RHOFAC_SAMPLE_NDIM1;
  NDIM2 = RHOFAC_SAMPLE_NDIM2;
}

}  // namespace

float check_value() noexcept {
  // 2*pi/MN with pi as 3.1415926 in single precision, and r1^3 and r2^3 for
  // r1^2 = 500^2 + 200^2 = 290000 and r2^2 = 1900^2 + 200^2 = 3650000.
  const double c20 = std::bit_cast<float>(0x3E20D97Cu);
  const double p1 = std::bit_cast<float>(0x5AAD4B55u);
  const double p2 = std::bit_cast<float>(0x6028B590u);
  return static_cast<float>(c20 / (500.0 / std::sqrt(p1) + 1900.0 / std::sqrt(p2)));
}

int run_sample_driver(FileSystem& file_system) {
  set_layout();
  const float ff = check_value();
  RHOFAC(&AB, &MN, &NFIRST, &NLAST, &DSTA, &DLINE, &NLINE, &NA, &DUNIT, &NDIM1, &NDIM2, TABLE,
         &IERR);

  TableFile file(file_system, table_file_name);
  file.open();
  ListStatement statement;
  statement.list_begin(file);
  statement.list_text("ff=", 3);
  statement.list_real32(ff);
  statement.list_end();

  // Records written, header included: (NLAST-NFIRST)/ISTEP + 2 in double.
  const double step = static_cast<double>(DSTA) / static_cast<double>(DUNIT);
  auto rows = static_cast<std::int32_t>(static_cast<double>(NLAST - NFIRST) / step + 2.0);
  const std::int32_t fields = NLINE + 3;
  rows = std::min(rows, NDIM1 * NDIM2 / fields);  // never read past TABLE
  for (std::int32_t i = 1; i <= rows; ++i) {
    statement.list_begin(file);
    for (std::int32_t f = 0; f < fields; ++f) statement.list_real32(TABLE[(i - 1) * fields + f]);
    statement.list_end();
  }
  file.close();
  return 0;
}

}  // namespace rhofac::driver
