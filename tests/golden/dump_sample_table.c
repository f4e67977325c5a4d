/* Writes sample_table.hex: the bit pattern of each of the sample table's
 * 500 values, one a line as eight hex digits, record after record. Run only
 * by the rhofac_update_golden target, when the golden files are meant to
 * change. */
#include <stdio.h>
#include <string.h>

#include "rhofac/rhofac.h"
#include "rhofac/sample_layout.h"

int main(void) {
  const float ab = RHOFAC_SAMPLE_AB, mn = RHOFAC_SAMPLE_MN, dsta = RHOFAC_SAMPLE_DSTA,
              dline = RHOFAC_SAMPLE_DLINE, dunit = RHOFAC_SAMPLE_DUNIT;
  const int32_t nfirst = RHOFAC_SAMPLE_NFIRST, nlast = RHOFAC_SAMPLE_NLAST,
                nline = RHOFAC_SAMPLE_NLINE, na = RHOFAC_SAMPLE_NA, ndim1 = RHOFAC_SAMPLE_NDIM1,
                ndim2 = RHOFAC_SAMPLE_NDIM2;
  static float table[RHOFAC_SAMPLE_NDIM1 * RHOFAC_SAMPLE_NDIM2];
  int32_t ierr = 0;

  RHOFAC(&ab, &mn, &nfirst, &nlast, &dsta, &dline, &nline, &na, &dunit, &ndim1, &ndim2, table,
         &ierr);
  if (ierr != 0) {
    fprintf(stderr, "layout rejected\n");
    return 1;
  }
  for (int i = 0; i < 500; ++i) {
    unsigned bits;
    memcpy(&bits, &table[i], sizeof bits);
    printf("%08X\n", bits);
  }
  return 0;
}
