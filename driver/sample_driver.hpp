// The sample driver: one fixed survey layout through RHOFAC, written to the
// table file "tb-1.txt" in the working directory.
#ifndef RHOFAC_DRIVER_SAMPLE_DRIVER_HPP
#define RHOFAC_DRIVER_SAMPLE_DRIVER_HPP

#include "file_system.hpp"

namespace rhofac::driver {

inline constexpr const char* table_file_name = "tb-1.txt";

// The check value: station 0's coefficient on line 1, from the driver's own
// constants rather than from the routine.
float check_value() noexcept;

// Runs the driver on a file system and returns the exit status (0); file
// failures end the process with their report and status 1.
int run_sample_driver(FileSystem& file_system);

}  // namespace rhofac::driver

#endif  // RHOFAC_DRIVER_SAMPLE_DRIVER_HPP
