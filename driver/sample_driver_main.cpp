// rhofac_sample_driver: writes tb-1.txt for the fixed sample layout.
#include "sample_driver.hpp"

int main() { return rhofac::driver::run_sample_driver(rhofac::driver::native_file_system()); }
