/*
 * Loops over system writes, stepping past the bytes each one took, until none are left or one
 * fails.
 */
#include "write_all.hpp"

#include <algorithm>
#include <cerrno>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace rhofac::runtime {

int write_all(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
#if defined(_WIN32)
    // _write returns its count as an int, so at most 2^30 bytes a call keep that count from
    // overflowing.
    const auto chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    const int written = _write(fd, data, chunk);
    if (written < 0) return errno;
    if (written == 0) return ENOSPC;  // a device that takes nothing more
#else
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
#endif
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace rhofac::runtime
