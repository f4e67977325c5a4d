/* A minimal C host: computes the sample layout's table and prints it. */
#include <stdio.h>

#include "rhofac/rhofac.h"
#include "rhofac/sample_layout.h"

int main(void) {
  const float ab = RHOFAC_SAMPLE_AB, mn = RHOFAC_SAMPLE_MN, dsta = RHOFAC_SAMPLE_DSTA,
              dline = RHOFAC_SAMPLE_DLINE, dunit = RHOFAC_SAMPLE_DUNIT;
  const int32_t nfirst = RHOFAC_SAMPLE_NFIRST, nlast = RHOFAC_SAMPLE_NLAST,
                nline = RHOFAC_SAMPLE_NLINE, na = RHOFAC_SAMPLE_NA, ndim1 = RHOFAC_SAMPLE_NDIM1,
                ndim2 = RHOFAC_SAMPLE_NDIM2;
  /* Static storage keeps the table off the stack and starts it zeroed. */
  static float table[RHOFAC_SAMPLE_NDIM1 * RHOFAC_SAMPLE_NDIM2];
  int32_t ierr = 0;

  RHOFAC(&ab, &mn, &nfirst, &nlast, &dsta, &dline, &nline, &na, &dunit, &ndim1, &ndim2, table,
         &ierr);
  /* A rejected layout ends here with status 1, before anything reaches standard output. */
  if (ierr != 0) {
    fprintf(stderr, "layout rejected\n");
    return 1;
  }
  /* Records lie back to back, five floats each: r = 99 reads table[495] to table[499], so the
     table must hold at least 500 floats. */
  for (int r = 0; r < 100; ++r) {
    const float *rec = table + r * 5;
    printf("%8.1f %8.1f %15.6E %15.6E %15.6E\n", rec[0], rec[1], rec[2], rec[3], rec[4]);
  }
  return 0;
}
