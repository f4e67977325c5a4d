#include "table_file.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fatal.hpp"

namespace rhofac::driver {
namespace {

// Table files still open, for the termination step. A plain linked list of
// the files themselves: nothing here is destroyed at exit before the step
// has run.
struct OpenFile {
  TableFile* file;
  OpenFile* next;
};
OpenFile* open_files = nullptr;
bool termination_registered = false;

void run_termination_step() { TableFile::terminate_all(); }

struct Report {
  const char* code;
  const char* text;
};

// The code for an error of the open. A sharing or lock refusal at the open
// is access denied.
Report open_report(FileError error) {
  switch (error) {
    case FileError::access_denied:
    case FileError::read_only_or_locked:
      return {"F6414", "access not allowed"};
    case FileError::not_found:
      return {"F6416", "file not found"};
    case FileError::already_exists:
      return {"F6415", "file already exists"};
    case FileError::invalid_request:
      return {"F6412", "SHARE not installed"};
    case FileError::no_handles:
      return {"F6417", "too many open files"};
    case FileError::no_space:
      return {"F6422", "no space left on device"};
    case FileError::none:
    case FileError::other:
      break;
  }
  return {nullptr, nullptr};
}

// The code for an error of a write, the cut or the close. A handle refused
// writing (access denied on Windows) is a read-only file.
Report write_report(FileError error) {
  switch (error) {
    case FileError::no_space:
      return {"F6422", "no space left on device"};
    case FileError::access_denied:
    case FileError::read_only_or_locked:
      return {"F6421", "file read-only or locked against writing"};
    default:
      break;
  }
  return {nullptr, nullptr};
}

// Causes without a code of their own: one code, and the system's message.
constexpr const char* unlisted_code = "F6499";

std::string unlisted_text(const FileResult& result) {
  if (!result.system_message.empty()) return result.system_message;
  switch (result.error) {
    case FileError::access_denied:
      return "access not allowed";
    case FileError::not_found:
      return "file not found";
    case FileError::already_exists:
      return "file already exists";
    case FileError::invalid_request:
      return "invalid request";
    case FileError::no_handles:
      return "too many open files";
    default:
      return "unknown system error";
  }
}

constexpr char heap_report[] = "\r\nrun-time error F6700\r\n- heap space limit exceeded\r\n";

}  // namespace

std::string failure_report(std::string_view code, std::string_view word, std::string_view name,
                           std::string_view text) {
  std::string report = "\r\nrun-time error ";
  report.append(code).append(": ").append(word).append("(").append(name).append(")\r\n- ");
  report.append(text).append("\r\n");
  return report;
}

TableFile::TableFile(FileSystem& file_system, std::string name)
    : file_system_(file_system), name_(std::move(name)) {}

TableFile::~TableFile() { terminate(); }

void TableFile::open() {
  if (state_ != TableFileState::closed) return;
  block_ = file_system_.allocate_block(output_block_size);
  if (!block_) runtime::fatal_report(heap_report);

  existed_ = file_system_.exists(name_);
  FileResult result;
  for (FileAccess access :
       {FileAccess::read_write, FileAccess::read_only, FileAccess::write_only}) {
    result = file_system_.open(name_, access, !existed_, handle_);
    if (result.ok()) {
      read_only_ = access == FileAccess::read_only;
      break;
    }
  }
  if (!result.ok()) fail(Operation::open, result);

  state_ = TableFileState::open;
  open_files = new OpenFile{this, open_files};
  if (!termination_registered) {
    termination_registered = true;
    std::atexit(run_termination_step);
  }
}

StatementStatus TableFile::put_statement(std::string_view bytes) {
  if (state_ == TableFileState::open) {
    state_ = TableFileState::writing;
    if (existed_) {
      const FileResult cut = file_system_.cut_to_zero(handle_);
      if (!cut.ok()) fail(Operation::write, cut);
    }
  }
  if (state_ != TableFileState::writing) return StatementStatus::file_not_open;
  while (!bytes.empty()) {
    // A full block goes out only when another byte arrives for it.
    if (block_used_ == output_block_size) {
      FileResult result;
      if (!flush_block(result)) fail(Operation::write, result);
    }
    const std::size_t piece = std::min(bytes.size(), output_block_size - block_used_);
    std::memcpy(block_.get() + block_used_, bytes.data(), piece);
    block_used_ += piece;
    bytes.remove_prefix(piece);
  }
  return StatementStatus::written;
}

bool TableFile::flush_block(FileResult& result) {
  const std::size_t used = block_used_;
  block_used_ = 0;
  if (used == 0) return true;
  result = file_system_.write(handle_, block_.get(), used);
  if (result.ok()) {
    file_length_ += used;
    return true;
  }
  // A write refused part way (a full disk, a file-size limit) may have left
  // the block's first bytes. Take them back; if even that is refused, the
  // file keeps them and the report stays the write's, the one that matters.
  static_cast<void>(file_system_.cut_back(handle_, file_length_));
  return false;
}

void TableFile::close() {
  if (state_ != TableFileState::open && state_ != TableFileState::writing) return;
  FileResult result;
  // A failed write of the last block ends the process here, with the file
  // still on the open list: the termination step that exit() runs then
  // closes the handle, as it closes every file still open at the end, so
  // the handle is not released before the report.
  if (!flush_block(result)) fail(Operation::close, result);
  result = release();
  if (!result.ok()) fail(Operation::close, result);
}

// The termination step's part for one file: its reports go out and the
// step goes on, since every file still open must be closed however many of
// them fail, and the process is ending already.
void TableFile::terminate() noexcept {
  if (state_ != TableFileState::open && state_ != TableFileState::writing) return;
  FileResult result;
  if (!flush_block(result)) runtime::write_stderr(report(Operation::close, result));
  result = release();
  if (!result.ok()) runtime::write_stderr(report(Operation::close, result));
}

FileResult TableFile::release() {
  // Whatever the close reports, the handle is gone: leave the open list
  // first so that nothing closes it twice.
  state_ = TableFileState::closed_again;
  for (OpenFile** link = &open_files; *link != nullptr; link = &(*link)->next) {
    if ((*link)->file == this) {
      OpenFile* gone = *link;
      *link = gone->next;
      delete gone;
      break;
    }
  }
  return file_system_.close(handle_);
}

void TableFile::terminate_all() noexcept {
  while (open_files != nullptr) open_files->file->terminate();
}

std::string TableFile::report(Operation operation, const FileResult& given) const {
  // A file that could only be opened for reading is read-only, whatever
  // code the system gives its refused cut or write.
  FileResult result = given;
  if (operation != Operation::open && read_only_) result.error = FileError::read_only_or_locked;
  const Report listed =
      operation == Operation::open ? open_report(result.error) : write_report(result.error);
  const char* word = operation == Operation::open    ? "OPEN"
                     : operation == Operation::write ? "WRITE"
                                                     : "CLOSE";
  if (listed.code != nullptr) return failure_report(listed.code, word, name_, listed.text);
  return failure_report(unlisted_code, word, name_, unlisted_text(result));
}

void TableFile::fail(Operation operation, const FileResult& result) {
  runtime::fatal_report(report(operation, result));
}

}  // namespace rhofac::driver
