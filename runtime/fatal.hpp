// Fatal run-time reports: the bytes go to standard error unchanged, then the
// process ends with status 1 through exit(), so every termination step
// registered with atexit() (the table file's, for one) still runs.
#ifndef RHOFAC_RUNTIME_FATAL_HPP
#define RHOFAC_RUNTIME_FATAL_HPP

#include <cstddef>
#include <string_view>

namespace rhofac::runtime {

// Writes bytes to standard error as they are, retrying short writes.
void write_stderr(std::string_view bytes) noexcept;

// Writes the report and ends the process with status 1.
[[noreturn]] void fatal_report(std::string_view bytes) noexcept;

}  // namespace rhofac::runtime

#endif  // RHOFAC_RUNTIME_FATAL_HPP
