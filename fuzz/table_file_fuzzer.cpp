// The table file over the in-memory file system, with a failure injected at
// any one call. Each input runs in a child process, since every failure
// ends the process with a report. Input: a byte whose bits say whether the
// file exists, the failing call (or none), its error and how much of a
// failing write gets through; then statements, two bytes each. Oracle: a model of the file handling
// written here from its rules, giving the calls in order, the report, the exit status and the file
// left behind, all compared byte for byte.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_file_system.hpp"
#include "fatal.hpp"
#include "table_file.hpp"

namespace {

using rhofac::driver::FileError;

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr FileError errors[] = {FileError::access_denied,       FileError::not_found,
                                FileError::already_exists,      FileError::invalid_request,
                                FileError::no_handles,          FileError::no_space,
                                FileError::read_only_or_locked, FileError::other};

// Aborts with both sides shown, CR and LF made visible, when they differ.
void same(const char* what, const std::string& got, const std::string& expected) {
  if (got == expected) return;
  auto visible = [](const std::string& text) {
    std::string out;
    for (char c : text)
      out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return out.size() > 600 ? out.substr(0, 600) + "..." : out;
  };
  std::fprintf(stderr, "%s differs\n got:      %s\n expected: %s\n", what, visible(got).c_str(),
               visible(expected).c_str());
  std::abort();
}

struct Scenario {
  bool exists = false;
  int failing_call = -1;
  FileError error = FileError::none;
  std::size_t partial = 0;  // bytes a failing write lets through
  std::vector<std::string> statements;
};

struct Outcome {
  std::string log;  // calls and report, in order
  std::string file;
  int status = 0;
};

std::string report(const char* code, const char* word, const std::string& text) {
  return "\r\nrun-time error " + std::string(code) + ": " + word + "(tb-1.txt)\r\n- " + text +
         "\r\n";
}

// What the rules say happens.
Outcome model(const Scenario& s) {
  Outcome out;
  out.file = s.exists ? "old" : "";
  int call = 0;
  auto fails = [&] { return call++ == s.failing_call; };
  auto open_report = [&](FileError e) {
    switch (e) {
      case FileError::access_denied:
      case FileError::read_only_or_locked:
        return report("F6414", "OPEN", "access not allowed");
      case FileError::not_found:
        return report("F6416", "OPEN", "file not found");
      case FileError::already_exists:
        return report("F6415", "OPEN", "file already exists");
      case FileError::invalid_request:
        return report("F6412", "OPEN", "SHARE not installed");
      case FileError::no_handles:
        return report("F6417", "OPEN", "too many open files");
      case FileError::no_space:
        return report("F6422", "OPEN", "no space left on device");
      default:
        return report("F6499", "OPEN", "Stale file handle");
    }
  };
  bool read_only = false;
  auto write_report = [&](const char* word, FileError e) {
    if (read_only) return report("F6421", word, "file read-only or locked against writing");
    switch (e) {
      case FileError::no_space:
        return report("F6422", word, "no space left on device");
      case FileError::access_denied:
      case FileError::read_only_or_locked:
        return report("F6421", word, "file read-only or locked against writing");
      case FileError::not_found:
        return report("F6499", word, "file not found");
      case FileError::already_exists:
        return report("F6499", word, "file already exists");
      case FileError::invalid_request:
        return report("F6499", word, "invalid request");
      case FileError::no_handles:
        return report("F6499", word, "too many open files");
      default:
        return report("F6499", word, "Stale file handle");
    }
  };

  // The open: read-write, else read-only, else write-only.
  const char* accesses[] = {"rw", "r", "w"};
  bool opened = false;
  for (int a = 0; a < 3 && !opened; ++a) {
    out.log += std::string("<open ") + accesses[a] + (s.exists ? "" : " create") + ">";
    if (!fails()) {
      opened = true;
      read_only = a == 1;
    }
  }
  if (!opened) {
    out.log += open_report(s.error);
    out.status = 1;
    return out;
  }
  if (!s.exists) out.file.clear();

  // The file keeps whole blocks only; a failed block is taken back.
  std::size_t length = 0;
  std::string block;
  bool failed = false;
  auto write_block = [&](const char* word) {
    out.log += "<write " + std::to_string(block.size()) + ">";
    if (fails()) {
      out.file += block.substr(0, std::min(block.size(), s.partial));
      out.log += "<cut back " + std::to_string(length) + ">";
      if (!fails()) out.file.resize(length);
      out.log += write_report(word, s.error);
      block.clear();
      return false;
    }
    out.file += block;
    length += block.size();
    block.clear();
    return true;
  };
  auto end_after_failure = [&] {
    // The termination step: what is left in the block, then the close.
    if (!block.empty()) write_block("CLOSE");
    out.log += "<close>";
    fails();
    out.status = 1;
  };

  for (std::size_t i = 0; i < s.statements.size() && !failed; ++i) {
    if (i == 0 && s.exists) {
      out.log += "<cut>";
      if (fails()) {
        out.log += write_report("WRITE", s.error);
        end_after_failure();
        return out;
      }
      out.file.clear();
    }
    for (char c : s.statements[i]) {
      if (block.size() == 1024 && !write_block("WRITE")) {
        end_after_failure();
        return out;
      }
      block += c;
    }
  }
  // The close.
  if (!block.empty() && !write_block("CLOSE")) {
    end_after_failure();
    return out;
  }
  out.log += "<close>";
  if (fails()) {
    out.log += write_report("CLOSE", s.error);
    out.status = 1;
  }
  return out;
}

// What the table file does, in a child process.
Outcome run(const Scenario& s) {
  int pipe_fds[2];
  check(::pipe(pipe_fds) == 0);
  const pid_t pid = ::fork();
  check(pid >= 0);
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[1]);
    static rhofac::test::FakeFileSystem fake;
    if (s.exists) fake.files["tb-1.txt"] = "old";
    fake.failing_call = s.failing_call;
    fake.failing_call_error = s.error;
    fake.written_before_failure = s.partial;
    // Registered before the table file's termination step, so it runs
    // after it. It ends the child itself: the fuzzing engine's own exit
    // handler would take any exit of a child for a fault. A fatal report
    // exits with status 1; only the end of this body is a clean exit.
    static bool clean = false;
    std::atexit([] {
      // The file's bytes, then a trailer with their count: the bytes may be
      // anything, the trailer is found from the end.
      const auto found = fake.files.find("tb-1.txt");
      const std::string content = found == fake.files.end() ? "" : found->second;
      rhofac::runtime::write_stderr(content);
      rhofac::runtime::write_stderr("[file " + std::to_string(content.size()) + "]");
      ::_exit(clean ? 0 : 1);
    });
    static rhofac::driver::TableFile file(fake, "tb-1.txt");
    file.open();
    for (const std::string& statement : s.statements) file.put_statement(statement);
    file.close();
    clean = true;
    std::exit(0);
  }
  ::close(pipe_fds[1]);
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) {
    // Said, so that a child ended from outside can be told from a fault.
    std::fprintf(stderr, "table_file fuzzer: the child ended by signal %d\n",
                 WIFSIGNALED(status) ? WTERMSIG(status) : -1);
    std::abort();
  }
  Outcome out;
  out.status = WEXITSTATUS(status);
  const std::size_t trailer = bytes.rfind("[file ");
  check(trailer != std::string::npos && bytes.back() == ']');
  const std::size_t length = std::stoul(bytes.substr(trailer + 6));
  check(length <= trailer);
  out.log = bytes.substr(0, trailer - length);
  out.file = bytes.substr(trailer - length, length);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  Scenario s;
  s.exists = data[0] & 1;
  s.failing_call = (data[0] & 2) ? data[1] % 24 : -1;
  s.error = errors[(data[0] >> 2) % 8];
  s.partial = std::size_t{data[2]} * 8;
  // Statements of up to 2040 bytes, two input bytes each (a length in
  // units of 8 and a first byte that the rest counts up from), so that
  // short inputs already fill many blocks, and blocks end in every place.
  for (std::size_t i = 3; i < size; i += 2) {
    const std::size_t length = std::size_t{data[i]} * 8 + (data[i] & 7);
    const std::uint8_t first = i + 1 < size ? data[i + 1] : 0;
    std::string statement(length, '\0');
    for (std::size_t k = 0; k < length; ++k) statement[k] = static_cast<char>(first + k);
    s.statements.push_back(statement);
  }
  if (s.statements.empty()) s.statements.emplace_back();
  const Outcome expected = model(s);
  const Outcome got = run(s);
  same("exit status", std::to_string(got.status), std::to_string(expected.status));
  same("calls and report", got.log, expected.log);
  same("file", got.file, expected.file);
  return 0;
}
