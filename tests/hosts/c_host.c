/* A C host built with `pkg-config --cflags --libs rhofac`: the sample table
 * bit for bit against the hex file named on the command line. */
#include <rhofac/rhofac.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  const float ab = 2400, mn = 40, dsta = 40, dline = 200, dunit = 20;
  const int32_t nfirst = -2, nlast = 194, nline = 2, na = -25, ndim1 = 100, ndim2 = 5;
  float table[500];
  int32_t ierr = 0;
  int failures = 0;
  FILE *expected;

  if (argc < 2 || (expected = fopen(argv[1], "r")) == NULL) return 2;
  RHOFAC(&ab, &mn, &nfirst, &nlast, &dsta, &dline, &nline, &na, &dunit, &ndim1, &ndim2, table,
         &ierr);
  if (ierr != 0) return 3;
  for (int i = 0; i < 500; ++i) {
    unsigned want, got;
    if (fscanf(expected, "%x", &want) != 1) return 4;
    memcpy(&got, &table[i], sizeof got);
    if (got != want) ++failures;
  }
  fclose(expected);
  if (failures != 0) {
    printf("%d values differ\n", failures);
    return 1;
  }
  printf("C host: 500 values match\n");
  return 0;
}
