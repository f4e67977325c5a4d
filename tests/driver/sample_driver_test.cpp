// The sample driver and its table file: the file byte for byte, the
// handling of an existing file, the 1024-byte blocks, the failure reports
// (on the real file system where this machine can cause them, injected
// otherwise) and the termination step.
#include "sample_driver.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "fake_file_system.hpp"
#include "list_statement.hpp"
#include "rhofac/rhofac.h"
#include "table_file.hpp"

namespace rhofac::driver {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a caller that must tell a missing file
// from an empty one has to ask the file system itself.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so the bytes are flushed and the file closed when the statement ends.
// Callers rely on that when they take away the write permission right afterwards.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// If the copy cannot be opened this returns an empty string, which makes the comparison with the
// driver's output fail rather than pass unnoticed.
std::string golden() { return read_file(fs::path(RHOFAC_GOLDEN_DIR) / "tb-1.txt"); }

// A scratch directory that anyone may enter, removed with its contents.
class ScratchDirectory {
 public:
  // mkdtemp fills in the X's in place, so the name must be a writable array. It creates the
  // directory with mode 0700, and the wider mode lets a child that has become another user enter
  // it.
  ScratchDirectory() {
    char name[] = "/tmp/rhofac-test-XXXXXX";
    path_ = ::mkdtemp(name);
    fs::permissions(path_, fs::perms(0755));
  }
  // Tests may have removed permissions on the directory or on what it holds. The directory's own
  // bits come back first, because it cannot be listed or emptied without them. The error codes
  // keep the destructor from throwing.
  ~ScratchDirectory() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::all, ignored);
    for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  // The path where the driver's table lands when its working directory is this one. The file need
  // not exist.
  fs::path file() const { return path_ / table_file_name; }

 private:
  fs::path path_;
};

// Permission bits do not stop root: failures that depend on them run as the
// unprivileged user "nobody".
void drop_privileges() {
  if (::geteuid() != 0) return;
  // The order matters: once setuid has given up root, the process may no longer change its groups.
  // A failed step ends the child with 99, a status no test expects, so a case cannot pass while
  // still running as root.
  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
    std::_Exit(99);
  }
}

// Runs the driver in a child, because the change of user, the change of directory and the exit all
// affect a whole process. The hook runs after chdir, so it can change the directory the child
// already stands in. A failed chdir gives status 98, apart from the driver's own 0 and 1.
test::ChildResult run_driver(const fs::path& directory, bool unprivileged,
                             const std::function<void()>& before = {}) {
  return test::run_child([&] {
    if (unprivileged) drop_privileges();
    if (::chdir(directory.c_str()) != 0) std::_Exit(98);
    if (before) before();
    std::exit(run_sample_driver(native_file_system()));
  });
}

// Splits at CR LF and leaves the pair out of the lines. Bytes after the last pair are not returned
// but fail the test: for "a\r\nb" start ends at 3 while the size is 4. Empty input gives no lines
// and passes.
std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0, end;
  while ((end = bytes.find("\r\n", start)) != std::string::npos) {
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  EXPECT_EQ(start, bytes.size()) << "bytes after the last CR LF";
  return lines;
}

// Builds the whole expected report, line ends included, so that comparing it with the captured
// bytes also shows that nothing else was printed. It fits only failures that name an operation and
// the table file; the others are spelled out where they are expected.
std::string report(const char* code, const char* word, const char* text) {
  return std::string("\r\nrun-time error ") + code + ": " + word + "(tb-1.txt)\r\n- " + text +
         "\r\n";
}

TEST(SampleDriver, WritesTheGoldenFile) {
  ScratchDirectory dir;
  const test::ChildResult result = run_driver(dir.path(), false);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.stderr_bytes, "");
  const std::string bytes = read_file(dir.file());
  EXPECT_EQ(bytes, golden());

  // What the file is known to hold, independently of the golden copy.
  EXPECT_EQ(bytes.size(), 8421u);
  // The size follows from the layout: the heading takes 19 characters and CR LF, 21 bytes, and 100
  // records take two lines of 64 and 16 characters with their CR LFs, 84 bytes. 21 + 8400 = 8421.
  const std::vector<std::string> lines = lines_of(bytes);
  ASSERT_EQ(lines.size(), 201u);
  EXPECT_EQ(lines[0], " ff=   45214.340000");
  EXPECT_EQ(lines[1], "    0.000000E+00    0.000000E+00    0.000000E+00      200.000000");
  EXPECT_EQ(lines[2], "      400.000000");
  EXPECT_EQ(lines[3], "       -2.000000      460.000000    31412.280000    40210.070000");
  EXPECT_EQ(lines[4], "    68885.200000");
  EXPECT_EQ(lines[5], "    0.000000E+00      500.000000    36671.290000    45214.340000");
  // Station 96 (record 50): M on B, its -0.0 shown without a sign.
  EXPECT_EQ(lines[101].substr(0, 48), "       96.000000     2420.000000    0.000000E+00");
  EXPECT_EQ(lines[199], "      194.000000     4380.000000   511278.900000  -788321.600000");
  EXPECT_EQ(lines[200], "  -832250.700000");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].size(), i % 2 == 1 ? 64u : 16u) << "line " << i + 1;
  }
}

TEST(SampleDriver, CheckValue) {
  // Comparing the bit pattern demands the exact single-precision result. A tolerance, or a
  // comparison of printed digits, would let a difference in the last bit through.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(check_value()), 0x47309E57u);
}

// The native file system, watched: the old content when the cut comes, and
// the file's length after every call.
class WatchedFileSystem final : public FileSystem {
 public:
  // The path should be absolute, because the driver opens its file by bare name in the working
  // directory while this class looks at the file on its own.
  explicit WatchedFileSystem(fs::path file) : file_(std::move(file)) {}
  std::string content_at_cut;
  std::vector<std::uintmax_t> lengths;  // after the cut and after each write
  std::vector<std::size_t> writes;

  bool exists(const std::string& name) override { return real().exists(name); }
  FileResult open(const std::string& name, FileAccess access, bool create,
                  FileHandle& handle) override {
    return real().open(name, access, create, handle);
  }
  FileResult cut_to_zero(FileHandle handle) override {
    // The content must be read before the call is passed on, since afterwards it is gone. The
    // length is taken after the call, so the first entry in lengths shows the effect of the cut.
    content_at_cut = read_file(file_);
    const FileResult result = real().cut_to_zero(handle);
    lengths.push_back(fs::file_size(file_));
    return result;
  }
  FileResult write(FileHandle handle, const char* data, std::size_t size) override {
    // The size is noted before the write and the length after it, so lengths holds one entry more
    // than writes once the cut has been made.
    writes.push_back(size);
    const FileResult result = real().write(handle, data, size);
    lengths.push_back(fs::file_size(file_));
    return result;
  }
  FileResult cut_back(FileHandle handle, std::uint64_t length) override {
    return real().cut_back(handle, length);
  }
  FileResult close(FileHandle handle) override { return real().close(handle); }

 private:
  static FileSystem& real() { return native_file_system(); }
  fs::path file_;
};

TEST(SampleDriver, ExistingLongerFileIsReplacedBlockByBlock) {
  ScratchDirectory dir;
  // Longer than the 8421 bytes of the new table, so any old bytes left in place would show up at
  // its end.
  const std::string old(20000, 'o');
  write_file(dir.file(), old);
  WatchedFileSystem watched(dir.file());
  const fs::path saved = fs::current_path();
  // This run stays in the test's own process, so that the recorded calls can be read afterwards.
  // The working directory belongs to the whole process and is put back at once for the tests that
  // follow.
  fs::current_path(dir.path());
  const int status = run_sample_driver(watched);
  fs::current_path(saved);

  EXPECT_EQ(status, 0);
  EXPECT_EQ(watched.content_at_cut, old);  // untouched until the first statement ended
  EXPECT_EQ(watched.writes,
            (std::vector<std::size_t>{1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 229}));
  ASSERT_EQ(watched.lengths.size(), 10u);
  // Entry 0 is the length after the cut, and entry i the length after i full blocks, up to 8192
  // for i = 8. The loop stops before the last entry, which follows the short write of 229 bytes;
  // the comparison with the golden file covers that one.
  for (std::size_t i = 0; i + 1 < watched.lengths.size(); ++i) {
    EXPECT_EQ(watched.lengths[i], 1024u * i) << "before the close, call " << i;
  }
  EXPECT_EQ(read_file(dir.file()), golden());
}

TEST(SampleDriverFailure, OnTheRealFileSystem) {
  struct Case {
    const char* what;
    std::function<void(const ScratchDirectory&)> prepare;
    bool unprivileged;
    std::string expected;
    const char* left_behind;  // the table file's content afterwards, or null if absent
  };
  const std::string old = "old table\r\n";
  const Case cases[] = {
      {"a directory of that name",
       [](const ScratchDirectory& d) { fs::create_directory(d.file()); }, false,
       report("F6414", "OPEN", "access not allowed"), nullptr},
      {"a working directory where files cannot be created",
       [](const ScratchDirectory& d) { fs::permissions(d.path(), fs::perms(0555)); }, true,
       report("F6414", "OPEN", "access not allowed"), nullptr},
      {"a read-only file",
       [&](const ScratchDirectory& d) {
         // The content has to go in before the mode changes, because an unprivileged test process
         // could not write to the file afterwards.
         write_file(d.file(), old);
         fs::permissions(d.file(), fs::perms(0444));
       },
       true, report("F6421", "WRITE", "file read-only or locked against writing"), "old table\r\n"},
      {"an empty read-only file: the first block write fails",
       [](const ScratchDirectory& d) {
         write_file(d.file(), "");
         fs::permissions(d.file(), fs::perms(0444));
       },
       true, report("F6421", "WRITE", "file read-only or locked against writing"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    c.prepare(dir);
    const test::ChildResult result = run_driver(dir.path(), c.unprivileged);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.stderr_bytes, c.expected);
    // Null and "" mean different things here: null expects no regular file, "" expects an empty
    // one. The check asks for a regular file rather than for existence, since in the first case a
    // directory of that name remains.
    if (c.left_behind == nullptr) {
      EXPECT_FALSE(fs::is_regular_file(dir.file()));
    } else {
      EXPECT_EQ(read_file(dir.file()), c.left_behind);
    }
  }
}

TEST(SampleDriverFailure, WorkingDirectoryRemoved) {
  ScratchDirectory dir;
  const fs::path gone = dir.path() / "gone";
  fs::create_directory(gone);
  // The removal runs once the child is inside the directory. The child then has a working
  // directory with no entry in the file system, where a file can be neither found nor created.
  const test::ChildResult result = run_driver(gone, false, [&] { fs::remove(gone); });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.stderr_bytes, report("F6416", "OPEN", "file not found"));
}

TEST(SampleDriverFailure, InjectedCauses) {
  using E = FileError;
  // The log of the full blocks in a complete run. The ninth write, of 229 bytes, comes when the
  // file is closed.
  const std::string eight_blocks = [] {
    std::string s;
    for (int i = 0; i < 8; ++i) s += "<write 1024>";
    return s;
  }();
  struct Case {
    const char* what;
    bool file_exists;
    std::function<void(test::FakeFileSystem&)> inject;
    std::string expected;  // calls and report on stderr, in order
  };
  const Case cases[] = {
      {"sharing refused by another process", true,
       [](test::FakeFileSystem& f) {
         // Opening tries read-write, read-only and write-only in turn, and each list entry answers
         // one attempt. All three must fail for the open to be reported; an attempt beyond the end
         // of the list succeeds.
         f.open_failures = {E::read_only_or_locked, E::read_only_or_locked, E::read_only_or_locked};
       },
       "<open rw><open r><open w>" + report("F6414", "OPEN", "access not allowed")},
      {"file appeared before the creation", false,
       [](test::FakeFileSystem& f) {
         f.open_failures = {E::already_exists, E::already_exists, E::already_exists};
       },
       "<open rw create><open r create><open w create>" +
           report("F6415", "OPEN", "file already exists")},
      {"request the system rejects", false,
       [](test::FakeFileSystem& f) {
         f.open_failures = {E::invalid_request, E::invalid_request, E::invalid_request};
       },
       "<open rw create><open r create><open w create>" +
           report("F6412", "OPEN", "SHARE not installed")},
      {"no file handle left", false,
       [](test::FakeFileSystem& f) {
         f.open_failures = {E::no_handles, E::no_handles, E::no_handles};
       },
       "<open rw create><open r create><open w create>" +
           report("F6417", "OPEN", "too many open files")},
      {"an unlisted cause names the system's message", false,
       [](test::FakeFileSystem& f) {
         f.open_failures = {E::other, E::other, E::other};
       },
       "<open rw create><open r create><open w create>" +
           report("F6499", "OPEN", "Stale file handle")},
      {"the third attempt's failure is the one reported", false,
       [](test::FakeFileSystem& f) {
         // Three different causes show which one counts: F6416 belongs to not_found, the last,
         // while the first two would give F6414 and F6417.
         f.open_failures = {E::access_denied, E::no_handles, E::not_found};
       },
       "<open rw create><open r create><open w create>" +
           report("F6416", "OPEN", "file not found")},
      {"read-only fallback, then the cut is refused, whatever the system's code", true,
       [](test::FakeFileSystem& f) {
         // With a single entry the read-only attempt succeeds and the run gets as far as the cut.
         // There invalid_request is reported as F6421, not as the F6412 it gives on opening.
         f.open_failures = {E::access_denied};
         f.cut_failure = E::invalid_request;
       },
       "<open rw><open r><cut>" +
           report("F6421", "WRITE", "file read-only or locked against writing") + "<close>"},
      {"device full at the third block", false,
       [](test::FakeFileSystem& f) {
         // Writes count from 0, so 2 is the third block. Two blocks are complete by then, and the
         // file is cut back to 2 * 1024 = 2048 bytes.
         f.failing_write = 2;
         f.write_failure = E::no_space;
       },
       "<open rw create><write 1024><write 1024><write 1024><cut back 2048>" +
           report("F6422", "WRITE", "no space left on device") + "<close>"},
      {"region locked at the first block", false,
       [](test::FakeFileSystem& f) {
         f.failing_write = 0;
         f.write_failure = E::read_only_or_locked;
       },
       "<open rw create><write 1024><cut back 0>" +
           report("F6421", "WRITE", "file read-only or locked against writing") + "<close>"},
      {"an unlisted write failure", false,
       [](test::FakeFileSystem& f) {
         f.failing_write = 0;
         f.write_failure = E::other;
       },
       "<open rw create><write 1024><cut back 0>" + report("F6499", "WRITE", "Stale file handle") +
           "<close>"},
      {"device full at the final write", false,
       [](test::FakeFileSystem& f) {
         // Index 8 is the ninth write, the 229 bytes left over after eight blocks. It happens
         // while closing, so the report says CLOSE instead of WRITE, and the cut goes back to 8 *
         // 1024 = 8192.
         f.failing_write = 8;
         f.write_failure = E::no_space;
       },
       "<open rw create>" + eight_blocks + "<write 229><cut back 8192>" +
           report("F6422", "CLOSE", "no space left on device") + "<close>"},
      {"the close itself fails: no second close", false,
       [](test::FakeFileSystem& f) { f.close_failure = E::no_space; },
       "<open rw create>" + eight_blocks + "<write 229><close>" +
           report("F6422", "CLOSE", "no space left on device")},
      {"no memory for the output block", false, [](test::FakeFileSystem& f) { f.no_memory = true; },
       "\r\nrun-time error F6700\r\n- heap space limit exceeded\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::ChildResult result = test::run_child([&] {
      test::FakeFileSystem fake;
      // The entry makes exists() true, so the open calls are logged without "create". Its content
      // must not be empty if the case about the refused cut is to reach a cut.
      if (c.file_exists) fake.files[table_file_name] = "old";
      c.inject(fake);
      // std::exit does not unwind the stack, so the local fake is still intact while the exit
      // handlers run and may call it. The calls they make are part of the expected log.
      std::exit(run_sample_driver(fake));
    });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.stderr_bytes, c.expected);
  }
}

TEST(SampleDriverFailure, WriteFailureKeepsTheBlocksBefore) {
  // The failed fourth block is dropped; the three before it stay. The
  // fake's content is shown by an exit handler.
  const test::ChildResult result = test::run_child([] {
    // Static, because atexit takes a plain function and the lambda can therefore capture nothing.
    // It is also constructed before the handler is registered, so it is destroyed only after the
    // handler has run.
    static test::FakeFileSystem fake;
    fake.log = false;
    fake.failing_write = 3;
    fake.write_failure = FileError::no_space;
    // Exit handlers run in reverse order of registration. Registered before the driver starts,
    // this one runs after any the driver adds, and so shows the file's final size: 3 * 1024 =
    // 3072.
    std::atexit([] {
      std::string sizes = "[" + std::to_string(fake.files[table_file_name].size()) + "]";
      runtime::write_stderr(sizes);
    });
    std::exit(run_sample_driver(fake));
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.stderr_bytes, report("F6422", "WRITE", "no space left on device") + "[3072]");
}

// A block whose write fails part way is taken back whole: the file keeps
// only whole blocks. When even the cut back is refused, the file keeps the
// piece and the report is still the write's.
TEST(SampleDriverFailure, PartWrittenBlockIsTakenBack) {
  for (const bool cut_back_fails : {false, true}) {
    SCOPED_TRACE(cut_back_fails ? "cut back refused" : "cut back done");
    const test::ChildResult result = test::run_child([cut_back_fails] {
      static test::FakeFileSystem fake;
      fake.log = false;
      fake.failing_write = 2;
      fake.write_failure = FileError::no_space;
      // The failing third write leaves 500 bytes behind, so the file stands at 2048 + 500 = 2548.
      // The cut back brings it to 2048; when that is refused, 2548 remains.
      fake.written_before_failure = 500;
      if (cut_back_fails) fake.cut_back_failure = FileError::other;
      std::atexit([] {
        runtime::write_stderr("[" + std::to_string(fake.files[table_file_name].size()) + "]");
      });
      std::exit(run_sample_driver(fake));
    });
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.stderr_bytes, report("F6422", "WRITE", "no space left on device") +
                                       (cut_back_fails ? "[2548]" : "[2048]"));
  }
}

// The program itself, under a file-size limit and with nobody reading its
// standard error: either way a report-worthy failure, never a signal.
TEST(SampleDriverProgram, FileSizeLimitAndAGoneReader) {
  struct Case {
    const char* what;
    bool size_limit;   // 2000 bytes: the second block is cut short
    bool reader_gone;  // standard error is a pipe nobody reads
    bool directory;    // a directory named tb-1.txt: an open failure
  };
  const Case cases[] = {
      {"file-size limit", true, false, false},
      {"file-size limit, report to a closed pipe", true, true, false},
      {"open failure, report to a closed pipe", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    // The directory takes the table file's name, so the program fails on opening and has to report
    // before it has written anything.
    if (c.directory) fs::create_directory(dir.file());
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::chdir(dir.path().c_str()) != 0) std::_Exit(98);
      if (c.size_limit) {
        // The limit survives exec. After the first block 976 bytes are left, so the second block
        // is written in part and the rest is refused. Going over the limit also raises SIGXFSZ,
        // which ends a process that leaves it at its default.
        const struct rlimit limit = {2000, 2000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      ::dup2(pipe_fds[1], 2);
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      ::execl(RHOFAC_SAMPLE_DRIVER, RHOFAC_SAMPLE_DRIVER, static_cast<char*>(nullptr));
      // Reached only if exec fails. _Exit skips the exit handlers and buffered output the child
      // inherited from the test process, and 99 cannot be taken for the expected 1.
      std::_Exit(99);
    }
    ::close(pipe_fds[1]);
    std::string stderr_bytes;
    // The child closes its own copy of the read end before exec, so closing this one leaves the
    // pipe without a reader. Writing to such a pipe raises SIGPIPE or fails with EPIPE, and
    // neither may change the exit status.
    if (c.reader_gone) {
      ::close(pipe_fds[0]);
    } else {
      char buffer[512];
      // Reading ends when the last write end is closed, which is why the parent has given up its
      // own. Draining the pipe before waiting also keeps the child from blocking on a full pipe.
      for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        stderr_bytes.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(pipe_fds[0]);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS means something only after a normal exit, so a death by signal has to stop the
    // test here.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    if (c.size_limit) {
      // The first block stays; the second, cut short by the limit, is taken back.
      EXPECT_EQ(fs::file_size(dir.file()), 1024u);
      if (!c.reader_gone) {
        EXPECT_EQ(stderr_bytes, report("F6499", "WRITE", "File too large"));
      }
    }
  }
}

TEST(TerminationStep, WritesOutOpenFilesBeforeTheSquareRootReportEndsTheProcess) {
  ScratchDirectory dir;
  const test::ChildResult result = test::run_child([&] {
    if (::chdir(dir.path().c_str()) != 0) std::_Exit(98);
    static TableFile file(native_file_system(), table_file_name);
    file.open();
    ListStatement statement;
    // This statement makes only six bytes, far less than a block, so they are still in memory when
    // the library fails. Finding them in the file shows that the termination step wrote them out.
    statement.list_begin(file);
    statement.list_text("ff=", 3);
    statement.list_end();
    // A NaN AB with a parallel line: the library's fatal report.
    const float ab = std::numeric_limits<float>::quiet_NaN(), mn = 40, dsta = 40, dline = 200,
                dunit = 20;
    const std::int32_t nfirst = -2, nlast = 194, nline = 2, na = -25, ndim1 = 500, ndim2 = 5;
    // The size is ndim1 * ndim2 = 500 * 5 = 2500 elements, the dimensions passed to the call.
    static float table[2500];
    std::int32_t ierr = 0;
    RHOFAC(&ab, &mn, &nfirst, &nlast, &dsta, &dline, &nline, &na, &dunit, &ndim1, &ndim2, table,
           &ierr);
  });
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.stderr_bytes, "\r\nrun-time error M6201: MATH\r\n- sqrt: DOMAIN error\r\n");
  EXPECT_EQ(read_file(dir.file()), " ff=\r\n");
}

TEST(TerminationStep, AFailureInsideItIsReportedOnce) {
  const test::ChildResult result = test::run_child([] {
    // Statics are destroyed in reverse order of construction, so the fake, built first, outlives
    // the table file that works through it.
    static test::FakeFileSystem fake;
    fake.failing_write = 0;
    fake.write_failure = FileError::no_space;
    static TableFile file(fake, table_file_name);
    file.open();
    ListStatement statement;
    statement.list_begin(file);
    statement.list_real32(1.0f);
    statement.list_end();
    std::exit(0);  // without closing: the termination step writes and closes
  });
  // The failure arises while the process is already exiting with 0, so the status stays 0 where
  // the other failures give 1. The 18 bytes in the log are one field of 16 characters and CR LF.
  EXPECT_EQ(result.exit_status, 0);  // the process ends once, as it was ending
  EXPECT_EQ(result.stderr_bytes, "<open rw create><write 18><cut back 0>" +
                                     report("F6422", "CLOSE", "no space left on device") +
                                     "<close>");
}

}  // namespace
}  // namespace rhofac::driver
