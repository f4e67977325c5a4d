#include "fatal.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "write_all.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace rhofac::runtime {

void write_stderr(std::string_view bytes) noexcept {
#if defined(_WIN32)
  // The handle itself, not the C runtime's stream: no text-mode
  // translation may touch the CR LF of a report.
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD chunk = left > 0x4000 ? 0x4000 : static_cast<DWORD>(left);
    if (!WriteFile(GetStdHandle(STD_ERROR_HANDLE), data, chunk, &written, nullptr) ||
        written == 0) {
      return;  // nowhere left to say it
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
#else
  // On failure there is nowhere left to say it.
  static_cast<void>(write_all(2, bytes.data(), bytes.size()));
#endif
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
