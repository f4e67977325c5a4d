// rhofac_sample_driver: writes tb-1.txt for the fixed sample layout.
#include <csignal>

#include "sample_driver.hpp"

int main() {
#if defined(SIGXFSZ)
  // A file-size limit then makes the write fail (EFBIG), which the table
  // file reports like any other write failure and the termination step
  // follows; the signal's default action would end the process at once,
  // with no report and a part-written block left in the file.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  return rhofac::driver::run_sample_driver(rhofac::driver::native_file_system());
}
