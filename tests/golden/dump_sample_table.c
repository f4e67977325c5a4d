/* Writes sample_table.hex: the bit pattern of each of the sample table's
 * 500 values, one a line as eight hex digits, record after record. Run only
 * by the rhofac_update_golden target, when the golden files are meant to
 * change. */
#include <stdio.h>
#include <string.h>

#include "rhofac/rhofac.h"

int main(void) {
  const float ab = 2400.0f, mn = 40.0f, dsta = 40.0f, dline = 200.0f, dunit = 20.0f;
  const int32_t nfirst = -2, nlast = 194, nline = 2, na = -25, ndim1 = 500, ndim2 = 5;
  static float table[500 * 5];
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
