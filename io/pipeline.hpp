// Two stages over a stream, a batch at a time: one fills batches (reads and
// checks input), the other drains them (computes and writes). With threads
// the filling runs on a thread of its own, so that reading a file and
// writing its results overlap on two cores; where the standard library has
// no threads (the Windows build's thread model) the stages take turns on
// the caller's thread. Either way the batches are drained in the order they
// were filled, and every one filled before the end is drained.
#ifndef RHOFAC_IO_PIPELINE_HPP
#define RHOFAC_IO_PIPELINE_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#if (defined(_GLIBCXX_HAS_GTHREADS) || (!defined(__GLIBCXX__) && !defined(_WIN32))) && \
    !defined(__EMSCRIPTEN__)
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

// A value on cache lines of its own. What one stage writes at every row
// must share no line with what the other stage touches, or the line passes
// between the two cores at every write and both run at a fraction of
// their speed.
template <typename T>
struct alignas(64) OwnLines {
  T value;
};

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
  // They pass from the empty ring to the filler, to the full ring, to the
  // drain and back.
  constexpr std::size_t count = 3;
  struct Ring {
    std::array<Batch*, count> at{};
    std::size_t first = 0, size = 0;
    void push(Batch* batch) {
      at[(first + size) % count] = batch;
      ++size;
    }
    Batch* pop() {
      Batch* batch = at[first];
      first = (first + 1) % count;
      --size;
      return batch;
    }
  };
  std::array<OwnLines<Batch>, count> batches;
  Ring empty, full;
  for (OwnLines<Batch>& batch : batches) empty.push(&batch.value);
  bool filled_all = false, stop = false;
  std::exception_ptr fill_failure;
  std::mutex mutex;
  std::condition_variable changed;
  // The next batch of a ring; null once it is empty and `over` holds.
  auto take = [&](Ring& from, const bool& over) -> Batch* {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return from.size > 0 || over; });
    return from.size > 0 ? from.pop() : nullptr;
  };
  // A batch into a ring (if any), and a flag set with it (if any). Once
  // stopped, no empty batch is left for the filler.
  auto hand = [&](Ring* to, Batch* batch, bool* flag) {
    {
      const std::lock_guard lock(mutex);
      if (to != nullptr) to->push(batch);
      if (flag != nullptr) *flag = true;
      if (stop) empty.size = 0;
    }
    changed.notify_all();
  };

  // One stage: batches from one ring, through its work, into the other.
  // Its flag is set when the work says there is no more (the filler: the
  // input has ended; the drain: stop) or fails.
  auto stage = [&](Ring& from, const bool& over, Ring& to, bool& done, auto& work,
                   std::exception_ptr& failure) {
    try {
      for (Batch* batch = take(from, over); batch != nullptr; batch = take(from, over)) {
        const bool more = work(*batch);
        hand(&to, batch, more ? nullptr : &done);
        if (!more) return;
      }
    } catch (...) {
      failure = std::current_exception();  // read after the join
      hand(nullptr, nullptr, &done);
    }
  };
  std::exception_ptr drain_failure;
  std::thread filler;
  try {
    filler = std::thread([&] { stage(empty, stop, full, filled_all, fill, fill_failure); });
  } catch (const std::system_error&) {
    // No thread to be had (a process limit): the stages take turns.
    run_in_turns<Batch>(fill, drain);
    return;
  }
  stage(full, filled_all, empty, stop, drain, drain_failure);
  filler.join();
  if (drain_failure) std::rethrow_exception(drain_failure);
  if (fill_failure) std::rethrow_exception(fill_failure);
#else
  run_in_turns<Batch>(fill, drain);
#endif
}

// A stream whose work is mostly each batch's own, in three steps: take(Batch&)
// -> bool fills a batch from the input, true while more may follow (its last
// batch is worked out and committed too); work(Batch&) does the batch's own
// work; commit(Batch&) -> bool hands its results on, false to stop early
// (nothing more is taken then). Takes run one at a time in the input's
// order, and so do commits. Here: in turns on the caller's thread.
template <typename Batch, typename Take, typename Work, typename Commit>
void run_ordered_in_turns(Take&& take, Work&& work, Commit&& commit) {
  Batch batch;
  for (bool more = true; more;) {
    more = take(batch);
    work(batch);
    if (!commit(batch)) break;
  }
}

// As run_ordered_in_turns, on `workers` threads (the caller's among them)
// that each run whole batches, the work of one beside the work of the
// others: a batch's data stays in one core's caches from its taking to its
// commit, and only the input's and the results' state pass between the
// cores, once a batch. (Handing each batch from a reading thread to a
// writing one, as run_pipeline does, passes every byte of it between the
// cores: for large batches that costs more than a second core gains.) Each
// worker has a batch of its own for the whole run, so what a batch keeps
// from one use to the next stays with one thread. An exception thrown by
// any step stops every thread, no batch is committed after it, and it is
// thrown again here. Threads the system will not give are done without.
template <typename Batch, typename Take, typename Work, typename Commit>
void run_ordered(std::size_t workers, Take&& take, Work&& work, Commit&& commit) {
#if RHOFAC_PIPELINE_THREADS
  if (workers <= 1) {
    run_ordered_in_turns<Batch>(take, work, commit);
    return;
  }
  std::mutex input;  // held while taking
  std::mutex mutex;  // the counts and flags below
  // Each worker waits on its own for its batch's turn, and a commit wakes
  // only the worker whose batch is next: waking every waiting thread at
  // each commit costs more than the commit where waking is dear (a
  // virtual machine's).
  std::vector<std::condition_variable> turn(workers);
  constexpr std::uint64_t none = ~std::uint64_t{0};
  std::vector<std::uint64_t> waits_for(workers, none);
  std::uint64_t taken = 0, committed = 0;
  bool input_over = false, stopped = false;
  std::exception_ptr failure;  // the first
  std::vector<OwnLines<Batch>> batches(workers);
  // After a commit or a stop, with mutex held: whom to wake.
  auto wake = [&] {
    for (std::size_t w = 0; w < workers; ++w) {
      if (waits_for[w] != none && (stopped || waits_for[w] == committed)) turn[w].notify_one();
    }
  };
  auto worker = [&](std::size_t me, Batch& batch) {
    try {
      for (;;) {
        std::uint64_t number = 0;
        bool more = true;
        {
          const std::lock_guard lock(input);
          {
            const std::lock_guard state(mutex);
            if (input_over || stopped) return;
            number = taken++;
          }
          more = take(batch);
          if (!more) {
            const std::lock_guard state(mutex);
            input_over = true;
          }
        }
        work(batch);
        {
          std::unique_lock lock(mutex);
          waits_for[me] = number;
          turn[me].wait(lock, [&] { return committed == number || stopped; });
          waits_for[me] = none;
          if (stopped) return;
        }
        // Alone here: every later batch waits for this one's count.
        const bool go_on = commit(batch);
        {
          const std::lock_guard lock(mutex);
          ++committed;
          if (!go_on) stopped = true;
          wake();
        }
        if (!go_on || !more) return;
      }
    } catch (...) {
      const std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
      stopped = true;
      wake();
    }
  };
  std::vector<std::thread> others;
  others.reserve(workers - 1);
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      others.emplace_back([&worker, w, &batch = batches[w].value] { worker(w, batch); });
    } catch (const std::system_error&) {
      break;  // a process limit: the threads started share the work
    }
  }
  worker(0, batches[0].value);
  for (std::thread& other : others) other.join();
  if (failure) std::rethrow_exception(failure);
#else
  (void)workers;
  run_ordered_in_turns<Batch>(take, work, commit);
#endif
}

}  // namespace rhofac::tools

#endif  // RHOFAC_IO_PIPELINE_HPP
