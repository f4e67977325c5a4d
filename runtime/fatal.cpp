#include "fatal.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace rhofac::runtime {

void write_stderr(std::string_view bytes) noexcept {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
#if defined(_WIN32)
    // The handle itself, not the C runtime's stream: no text-mode
    // translation may touch the CR LF of a report.
    DWORD written = 0;
    const DWORD chunk = left > 0x4000 ? 0x4000 : static_cast<DWORD>(left);
    if (!WriteFile(GetStdHandle(STD_ERROR_HANDLE), data, chunk, &written, nullptr) ||
        written == 0) {
      return;  // nowhere left to say it
    }
#else
    const ssize_t written = ::write(2, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to say it
    }
#endif
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

void fatal_report(std::string_view bytes) noexcept {
#if !defined(_WIN32)
  // A reader of standard error that has gone must not turn the report into
  // a SIGPIPE death: the process ends with status 1, after the termination
  // step, whether or not anyone reads the report.
  ::signal(SIGPIPE, SIG_IGN);
#endif
  write_stderr(bytes);
  std::exit(1);
}

}  // namespace rhofac::runtime
