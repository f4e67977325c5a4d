/* A minimal C host: computes the sample layout's table and prints it. */
#include <stdio.h>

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
  for (int r = 0; r < 100; ++r) {
    const float *rec = table + r * 5;
    printf("%8.1f %8.1f %15.6E %15.6E %15.6E\n", rec[0], rec[1], rec[2], rec[3], rec[4]);
  }
  return 0;
}
