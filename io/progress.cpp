/*
 * Keeps one status line on standard error, overwritten in place. The constructor settles whether
 * drawing is possible at all, update() redraws only once next_draw_ has passed, and drawn_ lets
 * clear(), which the destructor also runs, write only when a line is there.
 */
#include "io/progress.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "fatal.hpp"

namespace rhofac::tools {
namespace {

using runtime::write_stderr;

std::string duration(double seconds) {
  char text[32];
  // Rounded before the split into units, so 59.6 gives 60 and prints "1 min 00 s", not "60 s".
  const auto s = static_cast<long long>(seconds + 0.5);
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld h %02lld min", s / 3600, s / 60 % 60);
  } else if (s >= 60) {
    std::snprintf(text, sizeof text, "%lld min %02lld s", s / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld s", s);
  }
  return text;
}

}  // namespace

Progress::Progress(std::int64_t total, bool enabled)
    : total_(total), enabled_(enabled && ::isatty(2) == 1), start_(clock::now()) {
  // The first line only after a second: short runs stay silent.
  next_draw_ = start_ + std::chrono::seconds(1);
}

Progress::~Progress() { clear(); }

void Progress::update(std::int64_t done) {
  if (!enabled_) return;
  const auto now = clock::now();
  if (now < next_draw_) return;
  next_draw_ = now + std::chrono::milliseconds(250);
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double rate = elapsed > 0.0 ? static_cast<double>(done) / elapsed : 0.0;
  // The average since the start: 50 of 200 after 10 s is 5 records/s, so 30 s left.
  const double left = rate > 0.0 ? static_cast<double>(total_ - done) / rate : 0.0;
  char line[160];
  // \r returns to the first column; \033[K erases what a longer previous line left behind.
  std::snprintf(
      line, sizeof line, "\rrhofac: %lld of %lld records (%.0f%%), %.0f records/s, %s left\033[K",
      static_cast<long long>(done), static_cast<long long>(total_),
      total_ > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total_) : 100.0, rate,
      duration(left).c_str());
  write_stderr(line);
  drawn_ = true;
}

void Progress::clear() {
  if (!drawn_) return;
  write_stderr("\r\033[K");
  drawn_ = false;
}

}  // namespace rhofac::tools
