// Two stages over a stream, a batch at a time: one fills batches (reads and
// checks input), the other drains them (computes and writes). With threads
// the filling runs on a thread of its own, so that reading a file and
// writing its results overlap on two cores; where the standard library has
// no threads (the Windows build's thread model) the stages take turns on
// the caller's thread. Either way the batches are drained in the order they
// were filled, and every one filled before the end is drained.
#ifndef RHOFAC_TOOLS_PIPELINE_HPP
#define RHOFAC_TOOLS_PIPELINE_HPP

#include <array>
#include <cstddef>
#include <exception>

#if defined(_GLIBCXX_HAS_GTHREADS) || (!defined(__GLIBCXX__) && !defined(_WIN32))
#define RHOFAC_PIPELINE_THREADS 1
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#else
#define RHOFAC_PIPELINE_THREADS 0
#endif

namespace rhofac::tools {

// Whether run_pipeline fills on a thread of its own in this build.
inline constexpr bool pipeline_threads = RHOFAC_PIPELINE_THREADS != 0;

// The stages taking turns on the caller's thread: what run_pipeline does
// without threads.
template <typename Batch, typename Fill, typename Drain>
void run_in_turns(Fill&& fill, Drain&& drain) {
  Batch batch;
  for (bool more = true; more;) {
    more = fill(batch);
    if (!drain(batch)) break;
  }
}

// fill(Batch&) -> bool: fills a batch (emptied by the filler itself), true
// while more may follow; its last batch, returned false, is drained too.
// drain(Batch&) -> bool: false to stop early; then no more is filled. An
// exception thrown by either stage ends both and is thrown again here,
// after the filling thread has ended.
template <typename Batch, typename Fill, typename Drain>
void run_pipeline(Fill&& fill, Drain&& drain) {
#if RHOFAC_PIPELINE_THREADS
  // Three batches: one being filled, one being drained, one ready between.
  constexpr std::size_t count = 3;
  std::array<Batch, count> batches;
  std::array<Batch*, count> free_ring{}, full_ring{};
  std::size_t free_first = 0, free_size = count, full_first = 0, full_size = 0;
  for (std::size_t i = 0; i < count; ++i) free_ring[i] = &batches[i];
  bool filled_all = false, stop = false;
  std::exception_ptr fill_failure;
  std::mutex mutex;
  std::condition_variable changed;

  auto fill_all = [&] {
    try {
      for (;;) {
        Batch* batch = nullptr;
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return free_size > 0 || stop; });
          if (stop) return;
          batch = free_ring[free_first];
          free_first = (free_first + 1) % count;
          --free_size;
        }
        const bool more = fill(*batch);
        {
          const std::lock_guard lock(mutex);
          full_ring[(full_first + full_size) % count] = batch;
          ++full_size;
          filled_all = !more;
        }
        changed.notify_all();
        if (!more) return;
      }
    } catch (...) {
      {
        const std::lock_guard lock(mutex);
        fill_failure = std::current_exception();
        filled_all = true;
      }
      changed.notify_all();
    }
  };
  std::thread filler;
  try {
    filler = std::thread(fill_all);
  } catch (const std::system_error&) {
    // No thread to be had (a process limit): the stages take turns.
    run_in_turns<Batch>(fill, drain);
    return;
  }

  std::exception_ptr drain_failure;
  try {
    for (;;) {
      Batch* batch = nullptr;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return full_size > 0 || filled_all; });
        if (full_size == 0) break;
        batch = full_ring[full_first];
        full_first = (full_first + 1) % count;
        --full_size;
      }
      const bool go_on = drain(*batch);
      {
        const std::lock_guard lock(mutex);
        free_ring[(free_first + free_size) % count] = batch;
        ++free_size;
        stop = !go_on;
      }
      changed.notify_all();
      if (!go_on) break;
    }
  } catch (...) {
    drain_failure = std::current_exception();
    {
      const std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
  }
  filler.join();
  if (drain_failure) std::rethrow_exception(drain_failure);
  if (fill_failure) std::rethrow_exception(fill_failure);
#else
  run_in_turns<Batch>(fill, drain);
#endif
}

}  // namespace rhofac::tools

#endif  // RHOFAC_TOOLS_PIPELINE_HPP
