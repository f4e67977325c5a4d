/*
 * Filled buffers pass through a queue to one thread, which puts them to the output and returns
 * them through a pool. One mutex guards queue, pool and flags, but is not held during the put.
 * Without a thread, write() puts the bytes itself and the caller keeps its buffer.
 */
#include "io/write_behind.hpp"

namespace rhofac::tools {

#if RHOFAC_PIPELINE_THREADS

// A limit of 0 becomes 1, since write() waits for a count below it and would wait forever.
WriteBehind::WriteBehind(OutputStream& out, std::size_t in_flight)
    : out_(out), in_flight_(in_flight == 0 ? 1 : in_flight) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: every write is done at once, in write().
  }
}

WriteBehind::~WriteBehind() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void WriteBehind::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !queue_.empty() || ending_; });
    // Empty here means ending_ is set, so pieces queued before destruction are still taken first.
    if (queue_.empty()) return;
    Piece piece = std::move(queue_.front());
    queue_.pop_front();
    // Keeps the piece counted once it has left the queue: with in_flight 8, one being written and
    // seven queued make write() wait.
    writing_ = true;
    lock.unlock();
    // After a failure pieces are dropped unwritten, yet their buffers still return, so waiting
    // callers go on.
    if (!failed()) {
      out_.put(std::string_view(piece.bytes.data(), piece.used));
      if (out_.error() != 0) failed_.store(true, std::memory_order_release);
    }
    lock.lock();
    writing_ = false;
    pool_.push_back(std::move(piece.bytes));
    changed_.notify_all();
  }
}

void WriteBehind::write(std::vector<char>& buffer, std::size_t used) {
  if (!thread_.joinable()) {
    if (!failed()) out_.put(std::string_view(buffer.data(), used));
    if (out_.error() != 0) failed_.store(true, std::memory_order_release);
    return;
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.size() + (writing_ ? 1 : 0) < in_flight_; });
  queue_.push_back({std::move(buffer), used});
  buffer = pool_.empty() ? std::vector<char>() : std::move(pool_.back());
  if (!pool_.empty()) pool_.pop_back();
  changed_.notify_all();
}

void WriteBehind::drain() {
  if (!thread_.joinable()) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.empty() && !writing_; });
}

#else

WriteBehind::WriteBehind(OutputStream& out, std::size_t /*in_flight*/) : out_(out) {}

WriteBehind::~WriteBehind() = default;

void WriteBehind::write(std::vector<char>& buffer, std::size_t used) {
  if (!failed()) out_.put(std::string_view(buffer.data(), used));
  if (out_.error() != 0) failed_.store(true, std::memory_order_release);
}

void WriteBehind::drain() {}

#endif

}  // namespace rhofac::tools
