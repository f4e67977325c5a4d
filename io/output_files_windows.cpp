// The outputs of one run on Windows: the same promises as on POSIX systems,
// kept with the C runtime's descriptors for the bytes and the Win32 calls
// for what it has no word for: a file replaced by MoveFileExA with
// MOVEFILE_REPLACE_EXISTING, a copy of the old file kept by a hard link
// until every file of the run is in place, devices (NUL, CON, COM1, ...)
// written in place, and the temporary files removed on failure and when
// Ctrl-C, Ctrl-Break or closing the console ends the run.
//
// Every descriptor is in binary mode, standard output included, so the
// bytes are those of the POSIX build: no line end is translated.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/output_files.hpp"
#include "io/output_files_platform.hpp"
#include "io/text.hpp"

namespace rhofac::tools {

using platform::system_message;

namespace {

// Temporary names the console handler may have to remove: fixed storage,
// as the handler runs on a thread of its own while the run goes on.
constexpr int max_temporaries = 16;
constexpr std::size_t max_path = 4 * MAX_PATH;
struct TemporarySlot {
  volatile LONG used;
  char path[max_path + 1];
};
TemporarySlot temporaries[max_temporaries];

int claim_slot(const std::string& path) {
  if (path.size() > max_path) return -1;
  for (int i = 0; i < max_temporaries; ++i) {
    if (temporaries[i].used) continue;
    std::memcpy(temporaries[i].path, path.c_str(), path.size() + 1);
    InterlockedExchange(&temporaries[i].used, 1);
    return i;
  }
  return -1;
}

void release_slot(int slot) {
  if (slot >= 0) InterlockedExchange(&temporaries[slot].used, 0);
}

BOOL WINAPI remove_temporaries(DWORD) {
  for (TemporarySlot& slot : temporaries) {
    if (slot.used) DeleteFileA(slot.path);
  }
  return FALSE;  // and let the run end as it would have
}

// The errno value of a Win32 error, so that a message reads as it does on
// POSIX systems.
int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
      return EINVAL;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return EIO;
  }
}

bool separator(char c) { return c == '/' || c == '\\'; }

std::string directory_of(const std::string& path) {
  std::size_t slash = std::string::npos;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (separator(path[i])) slash = i;
  }
  if (slash == std::string::npos) {
    // "C:name" is in the current directory of drive C.
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  }
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

std::string joined(const std::string& directory, const std::string& name) {
  if (directory.empty() || separator(directory.back()) || directory.back() == ':') {
    return directory + name;
  }
  return directory + "/" + name;
}

// A name Windows gives a device whatever the folder or extension: CON,
// NUL, PRN, AUX, COM1-9, LPT1-9, CONIN$, CONOUT$; or \\.\ names.
bool names_device(const std::string& path) {
  if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0) return true;
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (separator(path[i]) || path[i] == ':') start = i + 1;
  }
  std::string base = path.substr(start);
  base = base.substr(0, base.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (base == "CON" || base == "NUL" || base == "PRN" || base == "AUX" || base == "CONIN$" ||
      base == "CONOUT$") {
    return true;
  }
  return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// A new file of a short fixed pattern in directory, opened for writing:
// whatever the target's name, the temporary fits the path limit.
int create_temporary(const std::string& directory, const char* prefix, std::string& name,
                     int extra_flags) {
  static unsigned counter = 0;
  const unsigned seed = static_cast<unsigned>(GetCurrentProcessId()) * 2654435761u ^
                        static_cast<unsigned>(GetTickCount());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06x", (seed + 7919u * ++counter) & 0xFFFFFFu);
    name = joined(directory, std::string(prefix) + suffix);
    const int fd =
        _open(name.c_str(), _O_RDWR | _O_BINARY | _O_CREAT | _O_EXCL | _O_NOINHERIT | extra_flags,
              _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

void open_closed_standard_streams() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) == -1) {
      const int opened = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
      if (opened >= 0 && opened != fd) {
        _dup2(opened, fd);
        _close(opened);
      }
    }
  }
}

void install_output_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  SetConsoleCtrlHandler(remove_temporaries, TRUE);
  _setmode(1, _O_BINARY);
}

bool Spool::open(std::string& error) {
  char directory[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof directory, directory);
  const std::string where = length > 0 && length <= MAX_PATH ? std::string(directory, length) : ".";
  std::string name;
  // Deleted by the system when the descriptor closes, however the run ends.
  fd_ = create_temporary(where, ".rhofac-spool-", name, _O_TEMPORARY);
  if (fd_ < 0) {
    error = "cannot make a temporary file in " + where + ": " + system_message(errno);
    return false;
  }
  stream_ = std::make_unique<OutputStream>(fd_);
  return true;
}

bool InputFile::open(const std::string& path, std::string& error) {
  path_ = path;
  if (path == "-") {
    fd_ = 0;
    _setmode(0, _O_BINARY);
    return true;
  }
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = printable(path) + ": is a directory";
    return false;
  }
  fd_ = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd_ < 0) {
    error = printable(path) + ": cannot open: " + system_message(errno);
    return false;
  }
  owned_ = true;
  return true;
}

OutputStream* OutputSet::open(const std::string& option, const std::string& path,
                              std::string& error, bool spooled) {
  if (!name_is_free(option, path, error)) return nullptr;
  auto target = std::make_unique<Target>();
  target->option = option;
  target->path = path;
  const std::string where = option + " " + printable(path) + ": ";

  if (path == "-") {
    target->kind = TargetKind::standard_output;
    target->fd = 1;
    if (taken(*target, platform::descriptor_key(1), error)) return nullptr;
  } else if (names_device(path)) {
    target->kind = TargetKind::in_place;
    target->fd = _open(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (target->fd < 0) {
      error = where + "cannot open: " + system_message(errno);
      return nullptr;
    }
  } else {
    // What a commit killed half-way left beside the file is set right
    // first; another run's commit into the folder is waited for.
    if (!recover(directory_of(path), error)) {
      error = where + error;
      return nullptr;
    }
    const platform::FolderLock settled(directory_of(path));
    const DWORD attributes = GetFileAttributesA(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists) {
      const DWORD code = GetLastError();
      if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
        error = where + system_message(errno_of(code));
        return nullptr;
      }
    }
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      error = where + "is a directory";
      return nullptr;
    }
    if (separator(path.back())) {
      error = where + "names a directory";
      return nullptr;
    }
    target->kind = TargetKind::replaced;
    target->final_path = path;
    target->existed = exists;
    if (taken(*target, platform::file_key(path), error)) return nullptr;
    if (exists && !force_ && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      error = where + "the file is write-protected; give --force to replace it";
      refused_name_ = true;
      return nullptr;
    }
    std::string temporary;
    target->fd = create_temporary(directory_of(path), ".rhofac-", temporary, 0);
    if (target->fd < 0) {
      error =
          where + "cannot create a file in " + directory_of(path) + ": " + system_message(errno);
      return nullptr;
    }
    target->temporary = temporary;
    target->slot = claim_slot(temporary);
    if (target->slot < 0) {
      target->remove_temporary();
      error = where + "too many output files";
      return nullptr;
    }
  }
  return adopt(std::move(target), spooled, error);
}

namespace platform {

std::string system_message(int error) { return std::strerror(error); }

namespace {

FileKey handle_key(HANDLE handle) {
  FileKey key;
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
      GetFileInformationByHandle(handle, &info) != 0 &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    key.kind = FileKey::Kind::existing;
    key.device = info.dwVolumeSerialNumber;
    key.number = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  return key;
}

}  // namespace

bool needs_spool(int fd) noexcept {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  return handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK;
}

long long regular_size(int fd) noexcept {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  LARGE_INTEGER size{};
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
      GetFileSizeEx(handle, &size) == 0) {
    return -1;
  }
  return size.QuadPart;
}

int cut_to(int fd, long long size) noexcept { return _chsize_s(fd, size) == 0 ? 0 : errno; }

FileKey descriptor_key(int fd) { return handle_key(reinterpret_cast<HANDLE>(_get_osfhandle(fd))); }

FileKey file_key(const std::string& path) {
  const HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    const FileKey key = handle_key(handle);
    CloseHandle(handle);
    return key;
  }
  FileKey key;
  const DWORD code = GetLastError();
  if (code != ERROR_FILE_NOT_FOUND) return key;
  // Not there yet: its full name, in one case, as Windows compares names.
  char full[MAX_PATH + 1];
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  if (n == 0 || n > MAX_PATH) return key;
  key.kind = FileKey::Kind::new_name;
  key.resolved.assign(full, n);
  for (char& c : key.resolved) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

long read_some(int fd, char* data, std::size_t size, int& error) noexcept {
  const int n = _read(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
  if (n < 0) error = errno;
  return n;
}

int rewind(int fd) noexcept { return _lseeki64(fd, 0, SEEK_SET) == 0 ? 0 : errno; }

int empty(int fd) noexcept { return _chsize_s(fd, 0) == 0 ? rewind(fd) : errno; }

int close_file(int fd) noexcept { return _close(fd) != 0 ? errno : 0; }

void remove_file(const std::string& path) noexcept { DeleteFileA(path.c_str()); }

bool second_name(const std::string& path, const std::string& name) noexcept {
  return CreateHardLinkA(name.c_str(), path.c_str(), nullptr) != 0;
}

int replace_file(const std::string& from, const std::string& to) noexcept {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)
             ? 0
             : errno_of(GetLastError());
}

void release_temporary(int slot) noexcept { release_slot(slot); }

// A folder's lock is a named mutex of its full name in one case: Windows
// locks no folder itself. A run that ends holding it abandons it, and the
// next run takes it.
FolderLock::FolderLock(const std::string& folder) noexcept {
  std::string name = resolved_folder(folder);
  if (name.empty()) return;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char mutex_name[64];
  std::snprintf(mutex_name, sizeof mutex_name, "Local\\rhofac-folder-%016llx",
                static_cast<unsigned long long>(hash));
  const HANDLE mutex = CreateMutexA(nullptr, FALSE, mutex_name);
  if (mutex == nullptr) return;
  const DWORD got = WaitForSingleObject(mutex, INFINITE);
  if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(mutex);
}

FolderLock::~FolderLock() {
  if (handle_ == -1) return;
  const auto mutex = reinterpret_cast<HANDLE>(handle_);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

std::string folder_of(const std::string& path) { return directory_of(path); }

std::string name_of(const std::string& path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (separator(path[i]) || path[i] == ':') start = i + 1;
  }
  return path.substr(start);
}

std::string resolved_folder(const std::string& folder) {
  char full[MAX_PATH + 1];
  const DWORD n = GetFullPathNameA(folder.c_str(), sizeof full, full, nullptr);
  if (n == 0 || n > MAX_PATH) return {};
  const DWORD attributes = GetFileAttributesA(full);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return {};
  }
  return std::string(full, n);
}

std::string joined_path(const std::string& folder, const std::string& name) {
  return joined(folder, name);
}

std::vector<std::string> names_in(const std::string& folder, const std::string& prefix,
                                  const std::string& suffix) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found{};
  const HANDLE search = FindFirstFileA(joined(folder, prefix + "*" + suffix).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name.size() >= prefix.size() + suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(name);
    }
  } while (FindNextFileA(search, &found) != 0);
  FindClose(search);
  return names;
}

std::string write_new_file(const std::string& folder, const std::string& suffix,
                           const std::string& text, int& error) {
  std::string name;
  const int fd = create_temporary(folder, ".rhofac-", name, 0);
  if (fd < 0) {
    error = errno;
    return {};
  }
  error = 0;
  for (std::size_t done = 0; done < text.size() && error == 0;) {
    const int n =
        _write(fd, text.data() + done,
               static_cast<unsigned>(std::min<std::size_t>(text.size() - done, 1u << 20)));
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (_close(fd) != 0 && error == 0) error = errno;
  const std::string final_name = name + suffix;
  if (error == 0 && !MoveFileExA(name.c_str(), final_name.c_str(), 0)) {
    error = errno_of(GetLastError());
  }
  if (error != 0) {
    DeleteFileA(name.c_str());
    return {};
  }
  return final_name;
}

bool read_whole(const std::string& path, std::string& text) {
  const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return false;
  text.clear();
  char buffer[4096];
  int n = 0;
  while ((n = _read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  _close(fd);
  return n == 0;
}

bool exists(const std::string& path) noexcept {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Windows folders give no other user a place beside the run's files as a
// shared sticky folder does: a regular file (no link) is the run's.
bool owned_by_user(const std::string& path) noexcept {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Ctrl-C cannot be held back; its handler only removes temporary names,
// which are gone once moved, so a move half done is not undone by it.
MovesGuard::MovesGuard() : saved_{} {}
MovesGuard::~MovesGuard() = default;

}  // namespace platform

}  // namespace rhofac::tools
