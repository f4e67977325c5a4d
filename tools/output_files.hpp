// The outputs of one run: standard output, files replaced whole, and
// devices or pipes written in place.
//
// A regular file (or a symbolic link to one, which is followed and kept) is
// written to a temporary file in its directory and renamed over it only
// when the whole run has succeeded, keeping the old file's permission bits
// and, where allowed, its owner and group. All the files of a run are moved
// into place together: if one cannot be, those already moved are put back,
// so every target is left as it was. Anything that is not a regular file (a
// terminal, /dev/null, a FIFO, /dev/stdout, a process substitution) is
// opened and written in place and never replaced. Temporary files are
// removed on every failure and when SIGINT, SIGTERM or SIGHUP ends the run;
// SIGXFSZ is ignored, so a file-size limit is a write error like any other.
#ifndef RHOFAC_TOOLS_OUTPUT_FILES_HPP
#define RHOFAC_TOOLS_OUTPUT_FILES_HPP

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rhofac::tools {

// Bytes buffered for one file descriptor. The first failure is kept and
// every later write is dropped, so a writer checks once, at the end.
class OutputStream {
 public:
  explicit OutputStream(int fd) : fd_(fd) {}
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  void put(std::string_view bytes) {
    if (bytes.size() > sizeof buffer_ - used_) {
      spill(bytes);
      return;
    }
    for (char c : bytes) buffer_[used_++] = c;
  }
  void put(char c) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
  }
  // Writes what is buffered; false once anything has failed.
  bool flush();
  // errno of the first failure, 0 while none.
  int error() const noexcept { return error_; }

 private:
  void spill(std::string_view bytes);
  int fd_;
  int error_ = 0;
  std::size_t used_ = 0;
  char buffer_[1 << 16];
};

class OutputSet {
 public:
  OutputSet();
  // Discards whatever was not committed.
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Opens the target named by option (for messages); "-" is standard
  // output. nullptr, with a message, when it cannot be opened.
  OutputStream* open(const std::string& option, const std::string& path, std::string& error);

  // Flushes every output and moves every replaced file into place, all or
  // none. False, with a message, when anything failed; then no replaced
  // target has changed.
  bool commit(std::string& error);

  // Removes every temporary file; targets keep what they had.
  void discard() noexcept;

  // True when the failure is a closed standard output (EPIPE): the reader
  // has gone, which is no fault of the run.
  bool stdout_closed() const noexcept;

 private:
  struct Target;
  std::vector<std::unique_ptr<Target>> targets_;
};

// Ignores SIGXFSZ and SIGPIPE and makes SIGINT, SIGTERM and SIGHUP remove
// the run's temporary files before they end the process. Called by
// OutputSet; idempotent.
void install_output_signal_handlers();

}  // namespace rhofac::tools

#endif  // RHOFAC_TOOLS_OUTPUT_FILES_HPP
