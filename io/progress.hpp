// A progress line on standard error for long runs: records done of the
// total, rate and time left, redrawn a few times a second and cleared at
// the end. Shown only on a terminal and only once a run has gone on long
// enough (about a second) to need it.
#ifndef RHOFAC_IO_PROGRESS_HPP
#define RHOFAC_IO_PROGRESS_HPP

#include <chrono>
#include <cstdint>

namespace rhofac::tools {

class Progress {
 public:
  // enabled: the caller allows it (not --quiet); it is shown only when
  // standard error is a terminal as well.
  Progress(std::int64_t total, bool enabled);
  ~Progress();
  void update(std::int64_t done);
  // Removes the line, if one was drawn.
  void clear();

 private:
  using clock = std::chrono::steady_clock;
  std::int64_t total_;
  bool enabled_;
  bool drawn_ = false;
  clock::time_point start_, next_draw_;
};

}  // namespace rhofac::tools

#endif  // RHOFAC_IO_PROGRESS_HPP
