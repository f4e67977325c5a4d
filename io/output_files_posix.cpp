#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/output_files.hpp"
#include "io/output_files_platform.hpp"
#include "io/text.hpp"
#include "write_all.hpp"

namespace rhofac::tools {

using platform::system_message;

namespace {

// Temporary names the signal handler may have to remove: fixed storage, so
// that the handler touches nothing but these bytes and unlink().
constexpr int max_temporaries = 16;
struct TemporarySlot {
  volatile std::sig_atomic_t used;
  char path[PATH_MAX + 1];
};
TemporarySlot temporaries[max_temporaries];

int claim_slot(const std::string& path) {
  if (path.size() > PATH_MAX) return -1;
  for (int i = 0; i < max_temporaries; ++i) {
    if (temporaries[i].used) continue;
    std::memcpy(temporaries[i].path, path.c_str(), path.size() + 1);
    temporaries[i].used = 1;
    return i;
  }
  return -1;
}

void release_slot(int slot) {
  if (slot >= 0) temporaries[slot].used = 0;
}

extern "C" void remove_temporaries_and_die(int signal_number) {
  for (TemporarySlot& slot : temporaries) {
    if (slot.used) ::unlink(slot.path);
  }
  // Die of the same signal, so the caller sees why the run ended.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// The signals whose handler removes the temporary files.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  return set;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The descriptor number of /dev/fd/N or /proc/self/fd/N, or -1. Such a
// name means a stream this process already holds: reopening it may be
// refused (a pipe made by another user) or start a second file offset.
int descriptor_named(const std::string& path) {
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::size_t length = std::strlen(prefix);
    if (path.compare(0, length, prefix) != 0 || path.size() == length) continue;
    int fd = 0;
    for (std::size_t i = length; i < path.size(); ++i) {
      if (path[i] < '0' || path[i] > '9' || fd > 100000) return -1;
      fd = fd * 10 + (path[i] - '0');
    }
    return fd;
  }
  return -1;
}

bool under_system_tree(const std::string& path) {
  return path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0;
}

// A regular file in a folder under /dev (a memory file system such as
// /dev/shm), or a new one there: an ordinary file, replaced whole like any
// other, never opened in place (that appended to an old table, or failed
// to create a new one). /dev itself holds devices; a name there that does
// not exist is a mistyped device, not a file to create.
bool ordinary_file_under_dev(const std::string& path, bool exists, const struct stat& st) {
  if (path.rfind("/dev/", 0) != 0) return false;
  if (exists) return S_ISREG(st.st_mode);
  const std::string folder = directory_of(path);
  struct stat info {};
  return folder != "/dev" && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A regular file reached through /proc (/proc/self/cwd/t.csv), or a new
// name there, by its name outside /proc: the file is then replaced whole
// like any other, never opened in place (that appended to the old one).
// Anything else (a device, a process's pipe) is left as it is. False only
// when the folder cannot be resolved.
bool resolved_out_of_proc(std::string& path, bool& exists, struct stat& st) {
  if (path.rfind("/proc/", 0) != 0 || (exists && !S_ISREG(st.st_mode))) return true;
  char* folder = ::realpath(directory_of(path).c_str(), nullptr);
  if (folder == nullptr) return exists;
  std::string real = folder;
  std::free(folder);
  if (real.rfind("/proc/", 0) == 0 || real == "/proc") return true;
  path = real + "/" + path.substr(path.rfind('/') + 1);
  exists = ::lstat(path.c_str(), &st) == 0;
  return true;
}

// The kernel's rule for protected symbolic links, kept where links are
// followed by hand: in a sticky folder that others can write (/tmp), a
// link is followed only if it is the caller's or the folder owner's.
bool link_may_be_followed(const std::string& link, const struct stat& st) {
  struct stat folder {};
  if (::stat(directory_of(link).c_str(), &folder) != 0) return true;
  const bool sticky_shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !sticky_shared || st.st_uid == ::geteuid() || st.st_uid == folder.st_uid;
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

void open_closed_standard_streams() noexcept {
  // In order: open() takes the lowest free number, the closed one.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
}

void install_output_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // A size limit or a reader that has gone becomes a write error (EFBIG,
  // EPIPE) that the run handles, instead of a signal that kills it with its
  // temporary files still on disk.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = remove_temporaries_and_die;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
  }
}

bool Spool::open(std::string& error) {
  const char* directory = std::getenv("TMPDIR");
  std::string name = std::string(directory != nullptr && *directory ? directory : "/tmp") +
                     "/.rhofac-spool-XXXXXX";
  // Blocked while the file still has a name, so that a signal cannot leave
  // it behind.
  sigset_t block = ending_signals(), old;
  ::sigprocmask(SIG_BLOCK, &block, &old);
  fd_ = ::mkstemp(name.data());
  const int saved = errno;
  if (fd_ >= 0) ::unlink(name.c_str());
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  if (fd_ < 0) {
    error = "cannot make a temporary file in " + directory_of(name) + ": " + system_message(saved);
    return false;
  }
  ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
  stream_ = std::make_unique<OutputStream>(fd_);
  return true;
}

bool InputFile::open(const std::string& path, std::string& error) {
  path_ = path;
  if (path == "-") {
    fd_ = 0;
    return true;
  }
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) {
    error = printable(path) + ": cannot open: " + system_message(errno);
    return false;
  }
  owned_ = true;
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    error = printable(path) + ": is a directory";
    return false;
  }
  return true;
}

namespace {

// Where a name finally leads: symbolic links followed by hand to the file
// they name, so that the link stays and its target is replaced; a
// descriptor this process holds (/dev/stdout, /dev/fd/63), which is
// written through a copy of it; and whether anything on the way was under
// /dev or /proc, which is written in place.
struct Reached {
  std::string current;
  struct stat st {};
  bool exists = false, special = false;
  int held = -1;
};

// False, with the message in error (refused set when the name is one the
// tool will not follow), when path leads nowhere it can write.
bool reach(const std::string& path, const std::string& where, Reached& r, std::string& error,
           bool& refused) {
  r.current = path;
  for (int hops = 0;; ++hops) {
    r.special = r.special || under_system_tree(r.current);
    r.held = descriptor_named(r.current);
    if (r.held >= 0) break;
    if (::lstat(r.current.c_str(), &r.st) != 0) {
      if (errno != ENOENT) {
        error = where + system_message(errno);
        return false;
      }
      break;
    }
    if (!S_ISLNK(r.st.st_mode)) {
      r.exists = true;
      break;
    }
    if (hops == 40) {
      error = where + system_message(ELOOP);
      return false;
    }
    if (!link_may_be_followed(r.current, r.st)) {
      error = where +
              "a symbolic link in a sticky folder that others can write, owned by "
              "neither you nor the folder's owner: not followed";
      refused = true;
      return false;
    }
    std::string link(PATH_MAX + 1, '\0');
    const ssize_t n = ::readlink(r.current.c_str(), link.data(), link.size());
    if (n < 0 || n > PATH_MAX) {
      error = where + system_message(n < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    link.resize(static_cast<std::size_t>(n));
    r.current = link.front() == '/' ? link : directory_of(r.current) + "/" + link;
  }
  if (r.held < 0 && r.special) {
    if (!resolved_out_of_proc(r.current, r.exists, r.st)) {
      error = where + "cannot resolve the name: " + system_message(errno);
      return false;
    }
    r.special = under_system_tree(r.current);
  }
  return true;
}

// Replacing works through the folder, so the file's own guards are
// checked here: its write permission (as cp has it) and its other names,
// which a replacement would part from it. Empty, or why it is refused.
// (A folder that takes no new file fails later, with its own reason.)
std::string replacing_refused(const Reached& r, bool force) {
  if (!r.exists) return {};
  if (!force && ::access(r.current.c_str(), W_OK) != 0 && errno == EACCES &&
      ::access(directory_of(r.current).c_str(), W_OK) == 0) {
    return "the file is write-protected; give --force to replace it";
  }
  if (r.st.st_nlink > 1) {
    return "the file has " + std::to_string(r.st.st_nlink - 1) + " other name" +
           (r.st.st_nlink > 2 ? "s" : "") +
           " (hard links) that a replacement would leave with the old content; write to "
           "another name";
  }
  return {};
}

// The replacement takes the old file's owner, group and mode, or a new
// file's.
void keep_owner_and_mode(int fd, const Reached& r) {
  if (r.exists) {
    // Owner and group first: changing them may clear set-id bits that the
    // mode below puts back. Either may be refused to an ordinary user; the
    // file is then theirs, as any new file would be. Where only the group
    // may be kept, keep that.
    const bool owner_kept = ::fchown(fd, r.st.st_uid, r.st.st_gid) == 0 ||
                            ::fchown(fd, static_cast<uid_t>(-1), r.st.st_gid) == 0;
    static_cast<void>(owner_kept);
    ::fchmod(fd, r.st.st_mode & 07777);
  } else {
    ::fchmod(fd, 0666 & ~current_umask());
  }
}

}  // namespace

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
    return adopt(std::move(target), spooled, error);
  }
  Reached r;
  if (!reach(path, where, r, error, refused_name_)) return nullptr;
  if (r.held >= 0) {
    target->kind = TargetKind::in_place;
    const int flags = ::fcntl(r.held, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
      error = where + "not open for writing";
      return nullptr;
    }
    target->fd = ::fcntl(r.held, F_DUPFD_CLOEXEC, 3);
    if (target->fd < 0) {
      error = where + "cannot open: " + system_message(errno);
      return nullptr;
    }
    if (taken(*target, platform::descriptor_key(target->fd), error)) return nullptr;
    return adopt(std::move(target), spooled, error);
  }
  if ((r.special && !ordinary_file_under_dev(r.current, r.exists, r.st)) ||
      (r.exists && !S_ISREG(r.st.st_mode) && !S_ISDIR(r.st.st_mode))) {
    target->kind = TargetKind::in_place;
    int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    struct stat opened {};
    if (::stat(path.c_str(), &opened) == 0 && S_ISREG(opened.st_mode)) flags |= O_APPEND;
    target->fd = ::open(path.c_str(), flags);
    if (target->fd < 0) {
      error = where + "cannot open: " + system_message(errno);
      return nullptr;
    }
    if (taken(*target, platform::descriptor_key(target->fd), error)) return nullptr;
    return adopt(std::move(target), spooled, error);
  }
  if (r.exists && S_ISDIR(r.st.st_mode)) {
    error = where + "is a directory";
    return nullptr;
  }
  if (!r.current.empty() && r.current.back() == '/') {
    error = where + "names a directory";
    return nullptr;
  }
  if (!open_replaced(*target, r.current, where, error)) return nullptr;
  return adopt(std::move(target), spooled, error);
}

// A regular file, written to a temporary beside it. What a commit killed
// half-way left beside the file is set right first; another run's commit
// into the folder is waited for, so that its files (and their second
// names) are seen as it leaves them.
bool OutputSet::open_replaced(Target& target, const std::string& current, const std::string& where,
                              std::string& error) {
  const std::string folder = directory_of(current);
  if (!recover(folder, error)) {
    error = where + error;
    return false;
  }
  const platform::FolderLock settled(folder);
  Reached r;
  r.current = current;
  r.exists = ::lstat(current.c_str(), &r.st) == 0;
  target.kind = TargetKind::replaced;
  target.final_path = current;
  target.existed = r.exists;
  if (taken(target, platform::file_key(current), error)) return false;
  if (const std::string refused = replacing_refused(r, force_); !refused.empty()) {
    error = where + refused;
    refused_name_ = true;
    return false;
  }
  // A short fixed name: whatever the target's name, the temporary fits the
  // file system's limit. Blocked while the name is being registered, so a
  // signal cannot leave the file behind between its creation and its
  // registration.
  std::string temporary = folder + "/.rhofac-XXXXXX";
  sigset_t block = ending_signals(), old;
  ::sigprocmask(SIG_BLOCK, &block, &old);
  target.fd = ::mkstemp(temporary.data());
  const int saved = errno;
  if (target.fd >= 0) {
    target.temporary = temporary;
    target.slot = claim_slot(temporary);
  }
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  if (target.fd < 0) {
    error = where + "cannot create a file in " + folder + ": " + system_message(saved);
    return false;
  }
  if (target.slot < 0) {
    target.remove_temporary();
    error = where + "too many output files";
    return false;
  }
  ::fcntl(target.fd, F_SETFD, FD_CLOEXEC);
  keep_owner_and_mode(target.fd, r);
  return true;
}

namespace platform {

std::string system_message(int error) { return std::strerror(error); }

bool needs_spool(int fd) noexcept {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return true;
  if (S_ISREG(st.st_mode)) return false;
  return !S_ISCHR(st.st_mode) || ::isatty(fd) != 0;
}

long long regular_size(int fd) noexcept {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
}

int cut_to(int fd, long long size) noexcept {
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

FileKey descriptor_key(int fd) {
  FileKey key;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    key.kind = FileKey::Kind::existing;
    key.device = static_cast<std::uint64_t>(st.st_dev);
    key.number = static_cast<std::uint64_t>(st.st_ino);
  }
  return key;
}

FileKey file_key(const std::string& path) {
  FileKey key;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) {
      key.kind = FileKey::Kind::existing;
      key.device = static_cast<std::uint64_t>(st.st_dev);
      key.number = static_cast<std::uint64_t>(st.st_ino);
    }
    return key;
  }
  if (errno != ENOENT) return key;
  // Not there yet: its folder as the system resolves it, and its name.
  char* folder = ::realpath(directory_of(path).c_str(), nullptr);
  if (folder == nullptr) return key;
  const std::size_t slash = path.rfind('/');
  key.kind = FileKey::Kind::new_name;
  key.resolved =
      std::string(folder) + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
  std::free(folder);
  return key;
}

long read_some(int fd, char* data, std::size_t size, int& error) noexcept {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    error = errno;
    return -1;
  }
}

int rewind(int fd) noexcept { return ::lseek(fd, 0, SEEK_SET) == 0 ? 0 : errno; }

int empty(int fd) noexcept { return ::ftruncate(fd, 0) == 0 ? rewind(fd) : errno; }

int close_file(int fd) noexcept {
  // After EINTR the descriptor is closed all the same (Linux), and nothing
  // was lost.
  return ::close(fd) != 0 && errno != EINTR ? errno : 0;
}

void remove_file(const std::string& path) noexcept { ::unlink(path.c_str()); }

bool second_name(const std::string& path, const std::string& name) noexcept {
  return ::link(path.c_str(), name.c_str()) == 0;
}

int replace_file(const std::string& from, const std::string& to) noexcept {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void release_temporary(int slot) noexcept { release_slot(slot); }

FolderLock::FolderLock(const std::string& folder) noexcept {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  int locked = -1;
  do {
    locked = ::flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    ::close(fd);
    return;
  }
  handle_ = fd;
}

FolderLock::~FolderLock() {
  // Closing the folder's descriptor releases its lock.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::string folder_of(const std::string& path) { return directory_of(path); }

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string resolved_folder(const std::string& folder) {
  char* real = ::realpath(folder.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out = real;
  std::free(real);
  return out;
}

std::string joined_path(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::vector<std::string> names_in(const std::string& folder, const std::string& prefix,
                                  const std::string& suffix) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() >= prefix.size() + suffix.size() &&
        name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(name);
    }
  }
  ::closedir(dir);
  return names;
}

std::string write_new_file(const std::string& folder, const std::string& suffix,
                           const std::string& text, int& error) {
  std::string name = joined_path(folder, ".rhofac-XXXXXX");
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    error = errno;
    return {};
  }
  error = runtime::write_all(fd, text.data(), text.size());
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  const std::string final_name = name + suffix;
  if (error == 0 && ::rename(name.c_str(), final_name.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(name.c_str());
    return {};
  }
  return final_name;
}

bool read_whole(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char buffer[4096];
  int failed = 0;
  for (long n; (n = read_some(fd, buffer, sizeof buffer, failed)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return failed == 0;
}

bool exists(const std::string& path) noexcept {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool owned_by_user(const std::string& path) noexcept {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

MovesGuard::MovesGuard() {
  static_assert(sizeof(sigset_t) <= sizeof saved_);
  sigset_t block = ending_signals(), old;
  ::sigprocmask(SIG_BLOCK, &block, &old);
  std::memcpy(saved_, &old, sizeof old);
}

MovesGuard::~MovesGuard() {
  sigset_t old;
  std::memcpy(&old, saved_, sizeof old);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace platform

}  // namespace rhofac::tools
