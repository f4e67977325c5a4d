// Runs of bytes written to an output on a thread of its own, in the order
// handed over, while the caller goes on: for the rows of readings, whose
// writing into the page cache is the one step no second core can share
// (a buffered write holds the file's lock). A bounded pool of buffers
// passes between the caller and the writer, so that what is held does not
// grow with the output. Without threads in the build it writes at once.
#ifndef RHOFAC_IO_WRITE_BEHIND_HPP
#define RHOFAC_IO_WRITE_BEHIND_HPP

#include <atomic>
#include <cstddef>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

#include "io/output_files.hpp"
#include "io/pipeline.hpp"

namespace rhofac::tools {

class WriteBehind {
 public:
  // in_flight: the most buffers handed over and not yet written.
  explicit WriteBehind(OutputStream& out, std::size_t in_flight = 8);
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Hands over the first used bytes of buffer, which becomes a buffer of
  // the pool (its size kept, as room for the next rows); waits while
  // in_flight are on their way.
  void write(std::vector<char>& buffer, std::size_t used);
  // Waits until every byte handed over is written: before the output is
  // written any other way, or read.
  void drain();
  // Whether a write has failed (the output's error() says why once
  // drained).
  bool failed() const { return failed_.load(std::memory_order_acquire); }

 private:
  OutputStream& out_;
  std::atomic<bool> failed_ = false;
#if RHOFAC_PIPELINE_THREADS
  std::size_t in_flight_;
  struct Piece {
    std::vector<char> bytes;
    std::size_t used = 0;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> queue_;              // to be written, in order
  std::vector<std::vector<char>> pool_;  // written, for the caller again
  bool writing_ = false, ending_ = false;
  std::thread thread_;
  void run();
#endif
};

}  // namespace rhofac::tools

#endif  // RHOFAC_IO_WRITE_BEHIND_HPP
