/* A Windows host as existing ones are written: loads rhofac.dll by name,
 * finds the routine with GetProcAddress (_RHOFAC@52 in the 32-bit DLL,
 * RHOFAC in the 64-bit one) and checks the sample table bit for bit against
 * the hex file named on the command line, then a rejected layout. */
#define WIN32_LEAN_AND_MEAN
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "rhofac/rhofac.h"

typedef void(RHOFAC_CALL *rhofac_routine)(const float *, const float *, const int32_t *,
                                          const int32_t *, const float *, const float *,
                                          const int32_t *, const int32_t *, const float *,
                                          const int32_t *, const int32_t *, float *, int32_t *);

int main(int argc, char **argv) {
  const char *name = sizeof(void *) == 4 ? "_RHOFAC@52" : "RHOFAC";
  HMODULE library = LoadLibraryA("rhofac.dll");
  if (library == NULL) {
    printf("LoadLibraryA(rhofac.dll) failed: %lu\n", (unsigned long)GetLastError());
    return 2;
  }
  rhofac_routine routine = (rhofac_routine)(void *)GetProcAddress(library, name);
  if (routine == NULL) {
    printf("GetProcAddress(%s) failed\n", name);
    return 2;
  }

  const float ab = 2400, mn = 40, dsta = 40, dline = 200, zero = 0;
  float dunit = 20;
  const int32_t nfirst = -2, nlast = 194, nline = 2, na = -25, ndim1 = 100, ndim2 = 5;
  static float table[500];
  int32_t ierr = 0;
  routine(&ab, &mn, &nfirst, &nlast, &dsta, &dline, &nline, &na, &dunit, &ndim1, &ndim2, table,
          &ierr);
  if (ierr != 0) return 3;

  FILE *expected = argc > 1 ? fopen(argv[1], "r") : NULL;
  if (expected == NULL) return 2;
  int failures = 0;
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

  dunit = zero;
  routine(&ab, &mn, &nfirst, &nlast, &dsta, &dline, &nline, &na, &dunit, &ndim1, &ndim2, table,
          &ierr);
  if (ierr != 1) return 5;
  printf("Windows host (%s): 500 values match, rejection sets IERR\n", name);
  return 0;
}
