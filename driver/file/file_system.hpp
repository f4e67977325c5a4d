// The operating-system calls the table file makes, behind one small
// interface: POSIX here, Windows calls in the Windows build, and fakes that
// inject failures in the tests.
#ifndef RHOFAC_DRIVER_FILE_SYSTEM_HPP
#define RHOFAC_DRIVER_FILE_SYSTEM_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace rhofac::driver {

// What went wrong, sorted by the failure report it leads to.
enum class FileError {
  none,
  access_denied,        // permission, a directory of that name, sharing refused
  not_found,            // the file or a directory on its path
  already_exists,       // created by someone else between test and create
  invalid_request,      // a request or name the system does not accept
  no_handles,           // no file handle left
  no_space,             // device full, quota exhausted
  read_only_or_locked,  // the handle cannot write, or a region is locked
  other,                // anything else: the system's own message is kept
};

struct FileResult {
  FileError error = FileError::none;
  std::string system_message;  // for FileError::other

  bool ok() const noexcept { return error == FileError::none; }
};

using FileHandle = std::intptr_t;

enum class FileAccess { read_write, read_only, write_only };

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Whether any directory entry of that name exists.
  virtual bool exists(const std::string& name) = 0;
  // Opens an existing file unchanged (create false) or creates a new one,
  // failing if it exists (create true). No locks, other processes may read
  // and write it; the handle is inherited by child processes. A directory
  // is refused as access_denied.
  virtual FileResult open(const std::string& name, FileAccess access, bool create,
                          FileHandle& handle) = 0;
  // Moves the position to 0 and ends the file there. An empty file is left
  // alone, whatever the handle's access.
  virtual FileResult cut_to_zero(FileHandle handle) = 0;
  // Writes all size bytes at the current position.
  virtual FileResult write(FileHandle handle, const char* data, std::size_t size) = 0;
  // Ends the file at length and moves the position there: takes back what
  // a write that failed part way left behind it.
  virtual FileResult cut_back(FileHandle handle, std::uint64_t length) = 0;
  // Releases the handle; the file is kept, not forced to disk.
  virtual FileResult close(FileHandle handle) = 0;
  // Memory for an output block; null when none can be had.
  virtual std::unique_ptr<char[]> allocate_block(std::size_t size);
};

// The operating system's own file calls.
FileSystem& native_file_system();

}  // namespace rhofac::driver

#endif  // RHOFAC_DRIVER_FILE_SYSTEM_HPP
