/* The yardstick for the tool's CSV speed: a plain C program that prints the
 * same number of floats, with printf("%.9g,"), nine digits being what a
 * float needs to read back. Usage: printf_floats ROWS COLUMNS > /dev/null */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const long long rows = atoll(argv[1]), columns = atoll(argv[2]);
  float value = 31412.28125f;
  for (long long r = 0; r < rows; ++r) {
    for (long long c = 0; c < columns; ++c) {
      printf("%.9g,", (double)value);
      value = value * 1.0001f + 0.37f; /* values that vary, as a table's do */
    }
    putchar('\n');
  }
  return 0;
}
