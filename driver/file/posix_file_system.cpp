// The table file's calls on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_system.hpp"
#include "write_all.hpp"

namespace rhofac::driver {

namespace {

// The system's message for an error number, in English whatever the locale.
std::string system_message(int number) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  // Gives null for a number it does not know, which then becomes text such as "error 9999".
  const char* text = strerrordesc_np(number);
  if (text != nullptr) return text;
  return "error " + std::to_string(number);
#else
  return std::strerror(number);
#endif
}

// Sorts an errno value into the causes the table file reports. Only the default case keeps the
// system's message; the named causes have fixed texts there.
FileResult failure(int number) {
  FileResult result;
  switch (number) {
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
      result.error = FileError::access_denied;
      break;
    case ENOENT:
    case ENOTDIR:
      result.error = FileError::not_found;
      break;
    case EEXIST:
      result.error = FileError::already_exists;
      break;
    case EINVAL:
    case ENAMETOOLONG:
      result.error = FileError::invalid_request;
      break;
    case EMFILE:
    case ENFILE:
      result.error = FileError::no_handles;
      break;
    case ENOSPC:
    case EDQUOT:
      result.error = FileError::no_space;
      break;
    default:
      result.error = FileError::other;
      result.system_message = system_message(number);
      break;
  }
  return result;
}

int open_flags(FileAccess access) {
  switch (access) {
    case FileAccess::read_write:
      return O_RDWR;
    case FileAccess::read_only:
      return O_RDONLY;
    case FileAccess::write_only:
      return O_WRONLY;
  }
  // Reached only by a value outside the enumeration.
  return O_RDWR;
}

class PosixFileSystem final : public FileSystem {
 public:
  bool exists(const std::string& name) override {
    struct stat info;
    // lstat does not follow a symbolic link, so a dangling link counts as existing and is then
    // opened without O_CREAT. Any failure of the call counts as absent.
    return ::lstat(name.c_str(), &info) == 0;
  }

  FileResult open(const std::string& name, FileAccess access, bool create,
                  FileHandle& handle) override {
    // No O_CLOEXEC: the handle is inheritable. O_EXCL makes the creation
    // fail if the file appeared since the existence test.
    int flags = open_flags(access) | O_NOCTTY;
    if (create) flags |= O_CREAT | O_EXCL;
    int fd;
    // A signal can interrupt the open before it gets a descriptor, so that case is tried again.
    do {
      fd = ::open(name.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failure(errno);
    struct stat info;
    // The table file tries read_only after read_write is refused, and that attempt would succeed
    // on a directory.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
      ::close(fd);  // a directory opens for reading here, not as a file
      return failure(EISDIR);
    }
    handle = fd;
    return {};
  }

  FileResult cut_to_zero(FileHandle handle) override {
    const int fd = static_cast<int>(handle);
    // Done before the size test, so the position is 0 even when an empty file returns early.
    if (::lseek(fd, 0, SEEK_SET) < 0) return failure(errno);
    struct stat info;
    // ftruncate fails on a descriptor opened only for reading, so an empty file must return before
    // it.
    if (::fstat(fd, &info) == 0 && info.st_size == 0) return {};
    if (::ftruncate(fd, 0) != 0) return failure(errno);
    return {};
  }

  FileResult write(FileHandle handle, const char* data, std::size_t size) override {
    // write_all returns 0 or an error number, which is sorted like any errno.
    const int error = runtime::write_all(static_cast<int>(handle), data, size);
    return error == 0 ? FileResult{} : failure(error);
  }

  FileResult cut_back(FileHandle handle, std::uint64_t length) override {
    const int fd = static_cast<int>(handle);
    const auto offset = static_cast<off_t>(length);
    if (::ftruncate(fd, offset) != 0) return failure(errno);
    // ftruncate leaves the position alone. If 1000 bytes of a block got out after length 8192, the
    // position is 9192, and a later write there would leave a gap of zeros.
    if (::lseek(fd, offset, SEEK_SET) < 0) return failure(errno);
    return {};
  }

  FileResult close(FileHandle handle) override {
    // POSIX leaves the descriptor closed even when close reports an error,
    // so it is never retried.
    if (::close(static_cast<int>(handle)) != 0 && errno != EINTR) return failure(errno);
    return {};
  }
};

}  // namespace

FileSystem& native_file_system() {
  // Built at the first call and shared by every caller.
  static PosixFileSystem file_system;
  return file_system;
}

}  // namespace rhofac::driver
