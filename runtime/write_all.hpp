// The one loop that writes a buffer out whole: short writes are continued
// and interrupted ones retried, so that no caller loses bytes to a signal
// or a pipe that takes a piece at a time.
#ifndef RHOFAC_RUNTIME_WRITE_ALL_HPP
#define RHOFAC_RUNTIME_WRITE_ALL_HPP

#include <cstddef>

namespace rhofac::runtime {

// Writes size bytes of data to the file descriptor (the C runtime's on
// Windows); 0, or the errno value of the failure.
int write_all(int fd, const char* data, std::size_t size) noexcept;

}  // namespace rhofac::runtime

#endif  // RHOFAC_RUNTIME_WRITE_ALL_HPP
