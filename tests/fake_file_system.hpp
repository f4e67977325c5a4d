// An in-memory file system for the table file's tests: one directory of
// files, failures injected at chosen calls, and every call logged to
// standard error as it happens, so that a test reading a child's stderr sees
// the calls and the failure report in the order they came.
#ifndef RHOFAC_TESTS_FAKE_FILE_SYSTEM_HPP
#define RHOFAC_TESTS_FAKE_FILE_SYSTEM_HPP

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fatal.hpp"
#include "file_system.hpp"

namespace rhofac::test {

class FakeFileSystem final : public driver::FileSystem {
 public:
  using FileError = driver::FileError;
  using FileResult = driver::FileResult;

  std::map<std::string, std::string> files;
  // Failures: the n-th open attempt (from 0), the n-th write (from 0), the
  // cut, the close; FileError::none means no failure.
  std::vector<FileError> open_failures;
  int failing_write = -1;
  FileError write_failure = FileError::none;
  std::size_t written_before_failure = 0;  // bytes the failing write leaves
  FileError cut_back_failure = FileError::none;
  FileError cut_failure = FileError::none;
  FileError close_failure = FileError::none;
  bool no_memory = false;
  bool log = true;
  // Any one call, counted from 0 over every call the file system gets, can
  // fail instead (a failing write first writes written_before_failure).
  int failing_call = -1;
  FileError failing_call_error = FileError::none;

  bool exists(const std::string& name) override { return files.count(name) != 0; }

  FileResult open(const std::string& name, driver::FileAccess access, bool create,
                  driver::FileHandle& handle) override {
    const std::size_t attempt = opens_++;
    say(std::string("<open ") + access_name(access) + (create ? " create" : "") + ">");
    const bool fails = injected();
    if (attempt < open_failures.size() && open_failures[attempt] != FileError::none) {
      return fail(open_failures[attempt]);
    }
    if (fails) return fail(failing_call_error);
    if (create) files[name];
    name_ = name;
    access_ = access;
    handle = 3;
    return {};
  }

  FileResult cut_to_zero(driver::FileHandle) override {
    say("<cut>");
    const bool fails = injected();
    if (cut_failure != FileError::none) return fail(cut_failure);
    if (fails) return fail(failing_call_error);
    files[name_].clear();
    return {};
  }

  FileResult write(driver::FileHandle, const char* data, std::size_t size) override {
    const int index = writes_++;
    say("<write " + std::to_string(size) + ">");
    const bool fails = injected();
    if (index == failing_write || fails) {
      files[name_].append(data, std::min(size, written_before_failure));
      return fail(fails ? failing_call_error : write_failure);
    }
    files[name_].append(data, size);
    return {};
  }

  FileResult cut_back(driver::FileHandle, std::uint64_t length) override {
    say("<cut back " + std::to_string(length) + ">");
    const bool fails = injected();
    if (cut_back_failure != FileError::none) return fail(cut_back_failure);
    if (fails) return fail(failing_call_error);
    files[name_].resize(static_cast<std::size_t>(length));
    return {};
  }

  FileResult close(driver::FileHandle) override {
    say("<close>");
    const bool fails = injected();
    if (close_failure != FileError::none) return fail(close_failure);
    if (fails) return fail(failing_call_error);
    return {};
  }

  std::unique_ptr<char[]> allocate_block(std::size_t size) override {
    if (no_memory) return nullptr;
    return FileSystem::allocate_block(size);
  }

 private:
  static const char* access_name(driver::FileAccess access) {
    switch (access) {
      case driver::FileAccess::read_write:
        return "rw";
      case driver::FileAccess::read_only:
        return "r";
      case driver::FileAccess::write_only:
        return "w";
    }
    return "?";
  }
  static FileResult fail(FileError error) {
    FileResult result{error, {}};
    if (error == FileError::other) result.system_message = "Stale file handle";
    return result;
  }
  bool injected() { return calls_++ == failing_call; }
  void say(const std::string& event) const {
    if (log) runtime::write_stderr(event);
  }

  std::size_t opens_ = 0;
  int calls_ = 0;
  int writes_ = 0;
  std::string name_;
  driver::FileAccess access_ = driver::FileAccess::read_write;
};

}  // namespace rhofac::test

#endif  // RHOFAC_TESTS_FAKE_FILE_SYSTEM_HPP
