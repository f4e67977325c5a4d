/* The public header as a C99 host sees it: it compiles, links and gives the
 * sample layout's first station record bit for bit. */
#include <stdio.h>
#include <string.h>

#include "rhofac/rhofac.h"

static unsigned bits_of(float value) {
  unsigned pattern;
  memcpy(&pattern, &value, sizeof pattern);
  return pattern;
}

int main(void) {
  const float ab = 2400.0f, mn = 40.0f, dsta = 40.0f, dline = 200.0f, dunit = 20.0f;
  const int32_t nfirst = -2, nlast = 194, nline = 2, na = -25, ndim1 = 100, ndim2 = 5;
  static float table[100 * 5];
  static const unsigned record1[5] = {0xC0000000u, 0x43E60000u, 0x46F56890u, 0x471D1211u,
                                      0x47868A99u};
  int32_t ierr = 0;
  int failures = 0;

  RHOFAC(&ab, &mn, &nfirst, &nlast, &dsta, &dline, &nline, &na, &dunit, &ndim1, &ndim2, table,
         &ierr);
  if (ierr != 0) {
    printf("IERR = %d\n", (int)ierr);
    return 1;
  }
  for (int f = 0; f < 5; ++f) {
    if (bits_of(table[5 + f]) != record1[f]) {
      printf("field %d: 0x%08X, expected 0x%08X\n", f, bits_of(table[5 + f]), record1[f]);
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
