// The table file's calls on Windows: GetFileAttributesA, CreateFileA,
// SetFilePointer with SetEndOfFile, WriteFile and CloseHandle.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "file_system.hpp"

namespace rhofac::driver {
namespace {

// Asks Windows for the code's text in US English. Inserts are ignored because no arguments are
// passed for placeholders such as %1. The loop strips the line end, blanks and full stops that
// system messages end in, so the text fits inside a report line. When Windows gives no text, or
// trimming leaves nothing, code 1234 becomes "system error 1234".
std::string system_message(DWORD code) {
  char text[512];
  DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                     MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    --length;
  }
  if (length == 0) return "system error " + std::to_string(code);
  return std::string(text, length);
}

// Only a code outside the listed cases carries the system's own text. Callers pass GetLastError()
// straight after the failing call, since a later system call may overwrite it.
FileResult failure(DWORD code) {
  FileResult result;
  switch (code) {
    case ERROR_ACCESS_DENIED:
      result.error = FileError::access_denied;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      result.error = FileError::not_found;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      result.error = FileError::already_exists;
      break;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      result.error = FileError::invalid_request;
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      result.error = FileError::no_handles;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      result.error = FileError::no_space;
      break;
    case ERROR_WRITE_PROTECT:
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION:
      result.error = FileError::read_only_or_locked;
      break;
    default:
      result.error = FileError::other;
      result.system_message = system_message(code);
      break;
  }
  return result;
}

HANDLE to_handle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

class WindowsFileSystem final : public FileSystem {
 public:
  bool exists(const std::string& name) override {
    // True for a directory as well, and false whenever the attributes cannot be read, whatever the
    // reason.
    return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // Neither mode truncates: CREATE_NEW fails when the name already exists, OPEN_EXISTING when it
  // does not. handle is set only on success.
  FileResult open(const std::string& name, FileAccess access, bool create,
                  FileHandle& handle) override {
    DWORD desired = GENERIC_READ | GENERIC_WRITE;
    if (access == FileAccess::read_only) desired = GENERIC_READ;
    if (access == FileAccess::write_only) desired = GENERIC_WRITE;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE h =
        CreateFileA(name.c_str(), desired, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                    create ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failure(GetLastError());
    handle = reinterpret_cast<FileHandle>(h);
    return {};
  }

  FileResult cut_to_zero(FileHandle handle) override {
    const HANDLE h = to_handle(handle);
    if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR) {
      return failure(GetLastError());
    }
    LARGE_INTEGER size;
    // A file that is already empty needs no cut, so this succeeds even on a handle without write
    // access, which SetEndOfFile requires. If the size cannot be read, the cut is tried anyway.
    if (GetFileSizeEx(h, &size) && size.QuadPart == 0) return {};
    if (!SetEndOfFile(h)) return failure(GetLastError());
    return {};
  }

  FileResult write(FileHandle handle, const char* data, std::size_t size) override {
    while (size > 0) {
      // WriteFile takes a 32-bit count, so larger sizes go in pieces: 0x50000000 bytes become
      // 0x40000000, then 0x10000000. A short write continues from the first byte not taken.
      const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
      DWORD written = 0;
      if (!WriteFile(to_handle(handle), data, chunk, &written, nullptr)) {
        return failure(GetLastError());
      }
      data += written;
      size -= written;
    }
    return {};
  }

  FileResult cut_back(FileHandle handle, std::uint64_t length) override {
    const HANDLE h = to_handle(handle);
    LONG high = static_cast<LONG>(length >> 32);
    // The length goes in as two halves: 0x100000400 gives high 1 and low 0x400. A low half of
    // 0xFFFFFFFF is also a valid position, so only the last error tells it from a failure. The
    // pointer stays at the new end, where the next write continues.
    if (SetFilePointer(h, static_cast<LONG>(length & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR) {
      return failure(GetLastError());
    }
    if (!SetEndOfFile(h)) return failure(GetLastError());
    return {};
  }

  FileResult close(FileHandle handle) override {
    if (!CloseHandle(to_handle(handle))) return failure(GetLastError());
    return {};
  }
};

}  // namespace

FileSystem& native_file_system() {
  // Built on the first call and shared by all callers; the class adds no data of its own.
  static WindowsFileSystem file_system;
  return file_system;
}

}  // namespace rhofac::driver
