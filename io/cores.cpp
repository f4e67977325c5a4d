/*
 * Counts the bits of the calling thread's affinity mask on Linux; elsewhere, or if that fails,
 * takes the hardware's count.
 */
#include "io/cores.hpp"

#if defined(__linux__)
#include <sched.h>
#endif

#include <thread>

namespace rhofac::tools {

std::size_t usable_cores() noexcept {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Fails where the kernel's CPU mask is larger than cpu_set_t.
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<std::size_t>(count);
  }
#endif
  const unsigned count = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 for unknown.
  return count > 0 ? count : 1;
}

}  // namespace rhofac::tools
