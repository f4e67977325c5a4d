// What the output layer asks of the system, one implementation for POSIX
// systems (output_files_posix.cpp) and one for Windows
// (output_files_windows.cpp); output_files.cpp builds the outputs' promises
// (all files of a run in place together, or none) from these alone.
#ifndef RHOFAC_IO_OUTPUT_FILES_PLATFORM_HPP
#define RHOFAC_IO_OUTPUT_FILES_PLATFORM_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/output_files.hpp"

namespace rhofac::tools {
namespace platform {

// strerror's text.
std::string system_message(int error);
// Reads up to size bytes: the count, 0 at the end, -1 with errno's value in
// error.
long read_some(int fd, char* data, std::size_t size, int& error) noexcept;
// Back to the start of the file (0 or an errno value), or emptied as well.
int rewind(int fd) noexcept;
int empty(int fd) noexcept;
// 0, or the errno value of a close that lost data.
int close_file(int fd) noexcept;
void remove_file(const std::string& path) noexcept;
// Gives an existing file a second name (a hard link), so that it can be
// put back; false when the file system cannot.
bool second_name(const std::string& path, const std::string& name) noexcept;
// Moves from over to, replacing it; 0 or an errno value.
int replace_file(const std::string& from, const std::string& to) noexcept;
// Forgets a temporary name the signal or console handler would remove.
void release_temporary(int slot) noexcept;

// What a name stands for, to tell whether two names are one file: an
// existing regular file by its device and number, a name not yet taken by
// its folder resolved and its own name. Anything else (a device, a pipe)
// has no key.
struct FileKey {
  enum class Kind { none, existing, new_name } kind = Kind::none;
  std::uint64_t device = 0, number = 0;
  std::string resolved;
  bool operator==(const FileKey& other) const;
};
FileKey file_key(const std::string& path);
FileKey descriptor_key(int fd);

// Whether what fd writes to cannot be taken back, so that a run held back
// until it has succeeded must spool it: a pipe, a socket, a terminal. A
// regular file is cut back instead, and a device such as the null one
// needs neither.
bool needs_spool(int fd) noexcept;
// The size of a regular file, or -1 for anything else.
long long regular_size(int fd) noexcept;
// Cuts a file back to size bytes; 0 or an errno value.
int cut_to(int fd, long long size) noexcept;

// An exclusive advisory lock on a folder, held while it lives and waited
// for while another run holds it: the commits of runs writing into one
// folder take turns, so that each puts its whole set in place before the
// next begins. A folder that cannot be locked is not waited for.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder) noexcept;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  std::intptr_t handle_ = -1;
};

// The folder a file is in, as written ("." for a bare name), and its own
// name within it.
std::string folder_of(const std::string& path);
std::string name_of(const std::string& path);
// A folder as the system resolves it (absolute, links followed), or empty
// when it cannot: the name folders are locked in order of and journals
// record.
std::string resolved_folder(const std::string& folder);
// folder and name joined.
std::string joined_path(const std::string& folder, const std::string& name);
// The names of folder's entries that begin with prefix and end with suffix.
std::vector<std::string> names_in(const std::string& folder, const std::string& prefix,
                                  const std::string& suffix);
// A new file of folder holding text, written whole before it takes its
// name (.rhofac-XXXXXX followed by suffix): its path, or empty with errno's
// value in error.
std::string write_new_file(const std::string& folder, const std::string& suffix,
                           const std::string& text, int& error);
// The whole of a small file; false when it cannot be read.
bool read_whole(const std::string& path, std::string& text);
// Whether a name is taken, by a file of any kind.
bool exists(const std::string& path) noexcept;
// Whether path is a regular file of the user the run is (no link): a file
// another user left in a folder others can write is not the run's to act on.
bool owned_by_user(const std::string& path) noexcept;

// Holds back, while it lives, what would end the run between two moves.
class MovesGuard {
 public:
  MovesGuard();
  ~MovesGuard();
  MovesGuard(const MovesGuard&) = delete;
  MovesGuard& operator=(const MovesGuard&) = delete;

 private:
  alignas(16) unsigned char saved_[256];
};

}  // namespace platform

enum class TargetKind { standard_output, in_place, replaced };

struct OutputSet::Target {
  std::string option, path;
  TargetKind kind = TargetKind::replaced;
  std::string final_path;  // replaced: the file the temporary goes over
  std::string temporary;
  bool existed = false;
  int fd = -1;
  int slot = -1;
  std::unique_ptr<OutputStream> stream;
  std::unique_ptr<Spool> spool;  // in place, held back until commit
  platform::FileKey key;         // the file written, for telling names apart
  platform::FileKey written;     // replaced: the temporary's own, once written
  // In place on a regular file (standard output to a file): its size
  // before the run, to cut it back to if the run fails; else -1.
  long long cut_back_to = -1;

  void remove_temporary() noexcept;
};

}  // namespace rhofac::tools

#endif  // RHOFAC_IO_OUTPUT_FILES_PLATFORM_HPP
