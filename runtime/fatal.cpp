#include "fatal.hpp"

#include <cerrno>
#include <cstdlib>

#if defined(_WIN32)
#  include <io.h>
#else
#  include <unistd.h>
#endif

namespace rhofac::runtime {

void write_stderr(std::string_view bytes) noexcept {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
#if defined(_WIN32)
    const int chunk = left > 0x4000 ? 0x4000 : static_cast<int>(left);
    const int written = _write(2, data, static_cast<unsigned>(chunk));
#else
    const ssize_t written = ::write(2, data, left);
#endif
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to say it
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

void fatal_report(std::string_view bytes) noexcept {
  write_stderr(bytes);
  std::exit(1);
}

}  // namespace rhofac::runtime
