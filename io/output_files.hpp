// The outputs of one run: standard output, files replaced whole, and
// devices or pipes written in place.
//
// A regular file (or a symbolic link to one, which is followed and kept) is
// written to a temporary file in its directory and renamed over it only
// when the whole run has succeeded, keeping the old file's permission bits
// and, where allowed, its owner and group. All the files of a run are moved
// into place together: if one cannot be, those already moved are put back,
// so every target is left as it was. Commits into one folder take turns
// (an advisory lock), and a commit of several files writes a journal first,
// so that the next run to write beside them puts back the old set if the
// run is killed half-way (or completes the set, if only its clean-up was
// left). Anything that is not a regular file (a
// terminal, /dev/null, a FIFO, /dev/stdout, a process substitution) is
// opened and written in place and never replaced. Temporary files are
// removed on every failure and when SIGINT, SIGTERM or SIGHUP ends the run;
// SIGXFSZ is ignored, so a file-size limit is a write error like any other.
//
// output_files_posix.cpp keeps these promises on POSIX systems;
// output_files_windows.cpp keeps them on Windows, where there are no links
// to follow and Ctrl-C takes the place of the signals.
#ifndef RHOFAC_IO_OUTPUT_FILES_HPP
#define RHOFAC_IO_OUTPUT_FILES_HPP

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rhofac::tools {
namespace platform {
struct FileKey;
}

// Bytes buffered for one file descriptor. The first failure is kept and
// every later write is dropped, so a writer checks once, at the end.
class OutputStream {
 public:
  explicit OutputStream(int fd) : fd_(fd) {}
  // Into memory: each flush appends what is buffered to sink (for text put
  // together on one thread and written out by another).
  explicit OutputStream(std::vector<char>& sink) : fd_(-1), sink_(&sink) {}
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  void put(std::string_view bytes) {
    if (bytes.size() > sizeof buffer_ - used_) {
      spill(bytes);
      return;
    }
    // Through a local pointer: a store through a char pointer could
    // change used_, so a loop on used_ itself reloads it every byte.
    char* out = buffer_ + used_;
    used_ += bytes.size();
    for (char c : bytes) *out++ = c;
  }
  void put(char c) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
  }
  // Room for n bytes to be written straight into the buffer, up to the
  // end that commit() is then given: for a row put together in place.
  // nullptr where n is more than the whole buffer (put() takes those).
  char* room(std::size_t n) {
    if (n > sizeof buffer_ - used_) {
      flush();
      if (n > sizeof buffer_) return nullptr;
    }
    return buffer_ + used_;
  }
  void commit(const char* end) { used_ = static_cast<std::size_t>(end - buffer_); }
  // Writes what is buffered; false once anything has failed.
  bool flush();
  // errno of the first failure, 0 while none.
  int error() const noexcept { return error_; }

 private:
  void spill(std::string_view bytes);
  int fd_;
  std::vector<char>* sink_ = nullptr;
  int error_ = 0;
  std::size_t used_ = 0;
  char buffer_[1 << 16];
};

// Bytes held in an unnamed temporary file (in $TMPDIR, else /tmp) until
// they can be written out: for a count that must come before the rows it
// counts, and for standard output when the run may still fail on its input.
// The file has no name once created, so nothing is left behind however the
// run ends.
class Spool {
 public:
  Spool() = default;
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // False, with a message, when no temporary file can be made.
  bool open(std::string& error);
  OutputStream& stream() { return *stream_; }
  // Writes everything spooled so far to out and starts empty again; false,
  // with a message, when reading it back failed.
  bool copy_to(OutputStream& out, std::string& error);
  // The same, a line at a time through line(text, out), text without its
  // '\n'.
  bool copy_lines_to(OutputStream& out, std::string& error,
                     const std::function<void(std::string_view, OutputStream&)>& line);

 private:
  int fd_ = -1;
  std::unique_ptr<OutputStream> stream_;
};

// Reads a file, or standard input for "-", in large pieces.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool open(const std::string& path, std::string& error);
  // Reads bytes held in memory instead, which must outlive the reads.
  void open_bytes(std::string_view bytes);
  // Reads up to size bytes into data: the count, 0 at the end, -1 with a
  // message on failure.
  long read(char* data, std::size_t size, std::string& error);

 private:
  int fd_ = -1;
  bool owned_ = false;
  std::string path_;
  bool in_memory_ = false;
  std::string_view bytes_;
};

// The whole text of the file at path (a small one: a survey file); false,
// with a message, when it cannot be read.
bool read_whole_file(const std::string& path, std::string& text, std::string& error);

// Whether an output's name is the system's null device (/dev/null; NUL on
// Windows): what is written there is thrown away, so need not be made.
bool is_null_device(const std::string& path);

class OutputSet {
 public:
  OutputSet();
  // Discards whatever was not committed.
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Notes an input of the run ("-": standard input), which no output may
  // be, by any name.
  void add_input(const std::string& option, const std::string& path);

  // Opens the target named by option (for messages); "-" is standard
  // output. nullptr, with a message, when it cannot be opened. With
  // spooled, a target written in place (standard output, a device, a pipe)
  // receives nothing until commit(), so a run that fails half-way leaves it
  // untouched like any replaced file.
  OutputStream* open(const std::string& option, const std::string& path, std::string& error,
                     bool spooled = false);

  // Flushes every output and moves every replaced file into place, all or
  // none. False, with a message, when anything failed; then no replaced
  // target has changed.
  bool commit(std::string& error);

  // Removes every temporary file; targets keep what they had.
  void discard() noexcept;

  // True when the failure is a closed standard output (EPIPE): the reader
  // has gone, which is no fault of the run.
  bool stdout_closed() const noexcept;

  // Replaces write-protected targets too (--force).
  void force(bool replace_protected) noexcept { force_ = replace_protected; }

  // Whether open() refused a name as the user gave it (empty, or a file
  // that is already an input or another output): a usage error, not a
  // failure of the system.
  bool refused_name() const noexcept { return refused_name_; }

  // What open() found and set right beside its targets: the outputs of an
  // earlier run that ended during its commit (killed, or its machine
  // stopped), put back as they were before it, one line a run.
  const std::vector<std::string>& notices() const noexcept { return notices_; }

 private:
  struct Target;
  // Whether path can be opened as option's target: named, and not already
  // another option's.
  bool name_is_free(const std::string& option, const std::string& path, std::string& error);
  // Whether the file target writes is none of the inputs' and the other
  // targets', by any name; the key is kept in target.
  bool file_is_free(Target& target, std::string& error);
  // Gives target its key; true, with target's descriptor closed and the
  // message in error, when that file is taken already. Called before
  // anything is created for a target.
  bool taken(Target& target, platform::FileKey key, std::string& error);
  // Puts right, once for each folder a target is in, what a commit that
  // never ended left there; false, with a message, when it cannot.
  bool recover(const std::string& folder, std::string& error);
  // Makes target the replacement of the regular file current (existing or
  // not): its temporary beside it, its guards checked.
  bool open_replaced(Target& target, const std::string& current, const std::string& where,
                     std::string& error);
  // The commit in its steps: every target written and closed, standard
  // output last; then the moves, with a journal where there are several;
  // the replacing itself, each target's old file kept under a second name
  // in backups until the last move is done, and put back if one fails.
  bool write_all(std::string& error);
  bool move_all(std::string& error);
  bool replace_all(std::vector<std::string>& backups, std::string& error);
  std::vector<std::string> recovered_;  // resolved folders looked at
  std::vector<std::string> notices_;
  struct Input;
  std::vector<std::unique_ptr<Input>> inputs_;
  bool refused_name_ = false;
  bool committed_ = false;
  bool force_ = false;
  // Takes an opened target into the set: its stream, and its spool when
  // asked for one.
  OutputStream* adopt(std::unique_ptr<Target> target, bool spooled, std::string& error);
  std::vector<std::unique_ptr<Target>> targets_;
};

// Opens the null device on any of standard input, output and error that
// is closed, so that no file the run opens later takes its number (and a
// table meant for standard output lands in the map's file). Call first.
void open_closed_standard_streams() noexcept;

// Ignores SIGXFSZ and SIGPIPE and makes SIGINT, SIGTERM and SIGHUP remove
// the run's temporary files before they end the process. Called by
// OutputSet; idempotent.
void install_output_signal_handlers();

}  // namespace rhofac::tools

#endif  // RHOFAC_IO_OUTPUT_FILES_HPP
