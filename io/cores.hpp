// How many cores this process may run on: those its CPU affinity allows
// where the system says (a container or `taskset` gives fewer than the
// machine has), else the machine's; at least 1.
#ifndef RHOFAC_IO_CORES_HPP
#define RHOFAC_IO_CORES_HPP

#include <cstddef>

namespace rhofac::tools {

std::size_t usable_cores() noexcept;

}  // namespace rhofac::tools

#endif  // RHOFAC_IO_CORES_HPP
