// The outputs' promises, kept with the system calls of
// output_files_platform.hpp: a stream that keeps its first failure, and a
// set of targets moved into place all together or not at all.
#include "io/output_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "io/output_files_platform.hpp"
#include "io/text.hpp"
#include "write_all.hpp"

namespace rhofac::tools {

bool OutputStream::flush() {
  if (used_ > 0 && error_ == 0) error_ = runtime::write_all(fd_, buffer_, used_);
  used_ = 0;
  return error_ == 0;
}

void OutputStream::spill(std::string_view bytes) {
  flush();
  if (error_ == 0) error_ = runtime::write_all(fd_, bytes.data(), bytes.size());
}

Spool::~Spool() {
  if (fd_ >= 0) platform::close_file(fd_);
}

bool Spool::copy_to(OutputStream& out, std::string& error) {
  return copy_lines_to(out, error, nullptr);
}

bool Spool::copy_lines_to(OutputStream& out, std::string& error,
                          const std::function<void(std::string_view, OutputStream&)>& line) {
  using platform::system_message;
  if (!stream_->flush()) {
    error = "cannot write a temporary file: " + system_message(stream_->error());
    return false;
  }
  if (const int failed = platform::rewind(fd_); failed != 0) {
    error = "cannot read a temporary file back: " + system_message(failed);
    return false;
  }
  std::vector<char> buffer(1 << 16);
  std::string partial;
  for (;;) {
    int failed = 0;
    const long n = platform::read_some(fd_, buffer.data(), buffer.size(), failed);
    if (n < 0) {
      error = "cannot read a temporary file back: " + system_message(failed);
      return false;
    }
    if (n == 0) break;
    const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
    if (!line) {
      out.put(piece);
      continue;
    }
    // Whole lines go through; a line cut by the buffer's end waits for the
    // rest.
    partial.append(piece);
    std::size_t start = 0;
    for (std::size_t end = partial.find('\n'); end != std::string::npos;
         end = partial.find('\n', start)) {
      line(std::string_view(partial).substr(start, end - start), out);
      start = end + 1;
    }
    partial.erase(0, start);
  }
  if (line && !partial.empty()) line(partial, out);
  if (const int failed = platform::empty(fd_); failed != 0) {
    error = "cannot empty a temporary file: " + system_message(failed);
    return false;
  }
  return true;
}

InputFile::~InputFile() {
  if (owned_) platform::close_file(fd_);
}

void InputFile::open_bytes(std::string_view bytes) {
  in_memory_ = true;
  bytes_ = bytes;
}

long InputFile::read(char* data, std::size_t size, std::string& error) {
  if (in_memory_) {
    const std::size_t n = std::min(size, bytes_.size());
    std::memcpy(data, bytes_.data(), n);
    bytes_.remove_prefix(n);
    return static_cast<long>(n);
  }
  int failed = 0;
  const long n = platform::read_some(fd_, data, size, failed);
  if (n < 0) {
    error = (path_ == "-" ? std::string("standard input") : printable(path_)) + ": cannot read: " +
            platform::system_message(failed);
  }
  return n;
}

void OutputSet::Target::remove_temporary() noexcept {
  if (fd >= 0 && kind != TargetKind::standard_output) platform::close_file(fd);
  fd = -1;
  if (!temporary.empty()) platform::remove_file(temporary);
  temporary.clear();
  platform::release_temporary(slot);
  slot = -1;
}

OutputSet::OutputSet() { install_output_signal_handlers(); }

OutputSet::~OutputSet() { discard(); }

struct OutputSet::Input {
  std::string option, path;
  platform::FileKey key;
};

bool platform::FileKey::operator==(const FileKey& other) const {
  if (kind == Kind::none || kind != other.kind) return false;
  return kind == Kind::existing ? device == other.device && number == other.number
                                : resolved == other.resolved;
}

void OutputSet::add_input(const std::string& option, const std::string& path) {
  inputs_.push_back(std::make_unique<Input>(
      Input{option, path, path == "-" ? platform::descriptor_key(0) : platform::file_key(path)}));
}

bool OutputSet::name_is_free(const std::string& option, const std::string& path,
                             std::string& error) {
  if (path.empty()) {
    error = option + ": the file name is empty";
    refused_name_ = true;
    return false;
  }
  for (const auto& other : targets_) {
    if (other->path == path) {
      error = option + " " + printable(path) + ": already the target of " + other->option;
      refused_name_ = true;
      return false;
    }
  }
  return true;
}

bool OutputSet::taken(Target& target, platform::FileKey key, std::string& error) {
  target.key = std::move(key);
  if (file_is_free(target, error)) return false;
  if (target.kind == TargetKind::in_place && target.fd >= 0) platform::close_file(target.fd);
  target.fd = -1;
  return true;
}

bool OutputSet::file_is_free(Target& target, std::string& error) {
  auto refuse = [&](const std::string& option, const std::string& path, const char* what) {
    error = target.option + " " + printable(target.path) + ": the same file as " + what + option +
            " " + printable(path);
    refused_name_ = true;
    return false;
  };
  for (const auto& input : inputs_) {
    if (target.key == input->key) {
      return refuse(input->option, input->path == "-" ? "(standard input)" : input->path,
                    "the input ");
    }
  }
  for (const auto& other : targets_) {
    if (target.key == other->key) return refuse(other->option, other->path, "");
  }
  return true;
}

OutputStream* OutputSet::adopt(std::unique_ptr<Target> target, bool spooled, std::string& error) {
  target->stream = std::make_unique<OutputStream>(target->fd);
  // Written at once where the writes can be taken back or need not be, so
  // that a full disk or /dev/full stops the run at its first failed write
  // and no spool needs room for the whole output. A file that standard
  // error writes to as well is spooled: cutting it back would take the
  // run's own messages with it.
  const bool in_place = target->kind != TargetKind::replaced;
  const bool shares_errors =
      in_place && platform::descriptor_key(target->fd) == platform::descriptor_key(2);
  if (in_place && !shares_errors) target->cut_back_to = platform::regular_size(target->fd);
  if (spooled && in_place && (shares_errors || platform::needs_spool(target->fd))) {
    target->spool = std::make_unique<Spool>();
    if (!target->spool->open(error)) {
      error = target->option + " " + printable(target->path) + ": " + error;
      target->remove_temporary();
      return nullptr;
    }
  }
  targets_.push_back(std::move(target));
  Target& opened = *targets_.back();
  return opened.spool ? &opened.spool->stream() : opened.stream.get();
}

bool OutputSet::commit(std::string& error) {
  using platform::system_message;
  // Everything written and closed first: a failure here changes no target.
  // Standard output last, so that nothing reaches it unless every file has
  // been written and closed.
  std::vector<Target*> order;
  for (const auto& t : targets_) {
    if (t->kind != TargetKind::standard_output) order.push_back(t.get());
  }
  for (const auto& t : targets_) {
    if (t->kind == TargetKind::standard_output) order.push_back(t.get());
  }
  for (Target* t : order) {
    const std::string where = t->option + " " + printable(t->path) + ": ";
    if (t->spool && !t->spool->copy_to(*t->stream, error)) {
      error = where + error;
      discard();
      return false;
    }
    if (!t->stream->flush()) {
      error = where + "cannot write: " + system_message(t->stream->error());
      discard();
      return false;
    }
    if (t->kind != TargetKind::standard_output && t->fd >= 0) {
      const int fd = t->fd;
      t->fd = -1;
      if (const int failed = platform::close_file(fd); failed != 0) {
        error = where + "cannot write: " + system_message(failed);
        discard();
        return false;
      }
    }
  }

  // Then the moves, with nothing let in that could stop the run between
  // two of them. An existing target first gets a second name, so that it
  // can be put back if a later move fails.
  const platform::MovesGuard guard;
  std::vector<std::string> backups(targets_.size());
  std::size_t moved = 0;
  bool ok = true;
  for (; moved < targets_.size(); ++moved) {
    Target& t = *targets_[moved];
    if (t.kind != TargetKind::replaced) continue;
    if (t.existed) {
      const std::string backup = t.temporary + ".old";
      if (platform::second_name(t.final_path, backup)) backups[moved] = backup;
    }
    if (const int failed = platform::replace_file(t.temporary, t.final_path); failed != 0) {
      error = t.option + " " + printable(t.path) + ": cannot replace " + printable(t.final_path) + ": " +
              system_message(failed);
      ok = false;
      break;
    }
    t.temporary.clear();
  }
  if (!ok) {
    for (std::size_t i = 0; i < moved; ++i) {
      Target& t = *targets_[i];
      if (t.kind != TargetKind::replaced) continue;
      if (!backups[i].empty()) {
        platform::replace_file(backups[i], t.final_path);
        backups[i].clear();
      } else if (!t.existed) {
        platform::remove_file(t.final_path);
      }
    }
  }
  for (const std::string& backup : backups) {
    if (!backup.empty()) platform::remove_file(backup);
  }
  committed_ = ok;
  discard();
  return ok;
}

void OutputSet::discard() noexcept {
  for (const auto& t : targets_) {
    // A file written in place gets back the size it had; what it held
    // before stays.
    if (!committed_ && t->cut_back_to >= 0 && t->fd >= 0) platform::cut_to(t->fd, t->cut_back_to);
    t->remove_temporary();
  }
}

bool OutputSet::stdout_closed() const noexcept {
  for (const auto& t : targets_) {
    if (t->kind == TargetKind::standard_output && t->stream->error() == EPIPE) return true;
  }
  return false;
}

}  // namespace rhofac::tools
