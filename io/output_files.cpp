// The outputs' promises, kept with the system calls of
// output_files_platform.hpp: a stream that keeps its first failure, and a
// set of targets moved into place all together or not at all.
#include "io/output_files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "io/output_files_platform.hpp"
#include "io/text.hpp"
#include "write_all.hpp"

namespace rhofac::tools {

namespace {

// The journal of a commit of several files, written beside each of them
// before the first is moved and removed once all are in place. A run that
// finds one whose run has gone (its folders' locks are free) sets its
// files right: the old set back when some file was still to be moved,
// else only the old copies removed. One line a record, fields apart by
// tabs, each with %, tab, CR and LF written as %XX:
//   rhofac commit journal 1
//   id      <the first new file's temporary name: every copy's the same>
//   folder  <each folder of the set, resolved>
//   target  <file> <its new content's temporary> <the old one's copy, or
//           empty> <1: the file existed> <the new content's device> <number>
//   end
constexpr std::string_view journal_head = "rhofac commit journal 1";
constexpr const char* journal_prefix = ".rhofac-";
constexpr const char* journal_suffix = ".commit";

// The second name an existing target keeps while the commit moves files,
// so that its old content can be put back.
std::string old_copy_of(const std::string& temporary) { return temporary + ".old"; }

struct JournalEntry {
  std::string file, temporary, backup;
  bool existed = false;
  std::uint64_t device = 0, number = 0;
};

struct Journal {
  std::string id;
  std::vector<std::string> folders;
  std::vector<JournalEntry> entries;
};

std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '%' || c == '\t' || c == '\r' || c == '\n') {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += '%';
      out += hex[static_cast<unsigned char>(c) >> 4];
      out += hex[static_cast<unsigned char>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescaped(std::string_view text) {
  std::string out;
  const auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 &&
        digit(text[i + 2]) >= 0) {
      out += static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string journal_text(const Journal& journal) {
  std::string text(journal_head);
  text += "\nid\t" + escaped(journal.id) + "\n";
  for (const std::string& folder : journal.folders) text += "folder\t" + escaped(folder) + "\n";
  for (const JournalEntry& e : journal.entries) {
    text += "target\t" + escaped(e.file) + "\t" + escaped(e.temporary) + "\t" + escaped(e.backup) +
            "\t" + (e.existed ? "1" : "0") + "\t" + std::to_string(e.device) + "\t" +
            std::to_string(e.number) + "\n";
  }
  return text + "end\n";
}

// False for anything but a whole journal, as journal_text writes it.
bool parse_journal(std::string_view text, Journal& journal) {
  journal = Journal{};
  std::vector<std::vector<std::string>> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;
    std::vector<std::string> fields;
    std::string_view line = text.substr(0, end);
    for (std::size_t tab; (tab = line.find('\t')) != std::string_view::npos;) {
      fields.push_back(unescaped(line.substr(0, tab)));
      line.remove_prefix(tab + 1);
    }
    fields.push_back(unescaped(line));
    lines.push_back(std::move(fields));
    text.remove_prefix(end + 1);
  }
  if (lines.size() < 3 || lines.front().size() != 1 || lines.front()[0] != journal_head ||
      lines.back().size() != 1 || lines.back()[0] != "end") {
    return false;
  }
  const auto number = [](const std::string& digits, std::uint64_t& out) {
    if (digits.empty() || digits.size() > 20) return false;
    out = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  };
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::vector<std::string>& f = lines[i];
    if (f[0] == "id" && f.size() == 2) {
      journal.id = f[1];
    } else if (f[0] == "folder" && f.size() == 2) {
      journal.folders.push_back(f[1]);
    } else if (f[0] == "target" && f.size() == 7) {
      JournalEntry e{f[1], f[2], f[3], f[4] == "1", 0, 0};
      if (!number(f[5], e.device) || !number(f[6], e.number)) return false;
      journal.entries.push_back(std::move(e));
    } else {
      return false;
    }
  }
  return !journal.id.empty();
}

// Whether every name a journal would act on is one of its own: each file in
// one of its folders, the temporaries and old copies by the names commits
// give them there. A journal is outside input: without this, one left in a
// shared folder could name any file to be moved over or removed.
bool names_its_own(const Journal& journal, const std::string& folder) {
  const auto listed = [&](const std::string& f) {
    return std::find(journal.folders.begin(), journal.folders.end(), f) != journal.folders.end();
  };
  if (!listed(folder)) return false;
  for (const JournalEntry& e : journal.entries) {
    for (const std::string* path : {&e.file, &e.temporary, &e.backup}) {
      if (path->empty()) continue;
      if (!listed(platform::folder_of(*path))) return false;
    }
    if (platform::name_of(e.temporary).rfind(journal_prefix, 0) != 0) return false;
    if (!e.backup.empty() && e.backup != old_copy_of(e.temporary)) return false;
    if (platform::name_of(e.file).rfind(journal_prefix, 0) == 0) return false;
  }
  return true;
}

// Locks on folders, taken in the order of their resolved names, so that
// runs waiting for each other's folders never wait in a circle.
class FolderLocks {
 public:
  explicit FolderLocks(std::vector<std::string> folders) {
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::string& folder : folders) {
      if (!folder.empty()) locks_.push_back(std::make_unique<platform::FolderLock>(folder));
    }
  }

 private:
  std::vector<std::unique_ptr<platform::FolderLock>> locks_;
};

// Whether path holds the file of that device and number.
bool holds(const std::string& path, std::uint64_t device, std::uint64_t number) {
  const platform::FileKey key = platform::file_key(path);
  return key.kind == platform::FileKey::Kind::existing && key.device == device &&
         key.number == number;
}

// The journal's copies: every one in its folders with its id.
std::vector<std::string> copies_of(const Journal& journal) {
  std::vector<std::string> copies;
  for (const std::string& folder : journal.folders) {
    for (const std::string& name : platform::names_in(folder, journal_prefix, journal_suffix)) {
      const std::string path = platform::joined_path(folder, name);
      std::string text;
      Journal other;
      if (platform::owned_by_user(path) && platform::read_whole(path, text) &&
          parse_journal(text, other) && other.id == journal.id) {
        copies.push_back(path);
      }
    }
  }
  return copies;
}

// Sets right what the journal's run left: with every new file moved in,
// the set is whole and only the old copies go; else each file moved in
// (and still the run's) gets its old content back, and the files not yet
// moved are left as they were. The notice of what was done.
std::string settle(const Journal& journal) {
  const bool whole =
      std::none_of(journal.entries.begin(), journal.entries.end(),
                   [](const JournalEntry& e) { return platform::exists(e.temporary); });
  std::string names;
  for (const JournalEntry& e : journal.entries) {
    std::string said = printable(e.file);
    if (whole) {
      if (!e.backup.empty()) platform::remove_file(e.backup);
    } else if (platform::exists(e.temporary)) {
      // Not moved: the old file is in place, and its copy a second name.
      platform::remove_file(e.temporary);
      if (!e.backup.empty()) platform::remove_file(e.backup);
    } else if (holds(e.file, e.device, e.number)) {
      if (!e.backup.empty() && platform::exists(e.backup)) {
        platform::replace_file(e.backup, e.file);
      } else if (!e.existed) {
        platform::remove_file(e.file);
        said += " (removed: it was new)";
      } else {
        said += " (kept as it was written: no copy of the old one)";
      }
    } else if (!e.backup.empty()) {
      // Replaced since by another run: the old copy is of no use.
      platform::remove_file(e.backup);
      said += " (left: written since by another run)";
    }
    names += (names.empty() ? "" : ", ") + said;
  }
  for (const std::string& copy : copies_of(journal)) platform::remove_file(copy);
  return whole ? "an earlier run ended after putting its files in place, before removing their "
                 "old copies; removed those: " +
                     names
               : "an earlier run ended while putting its files in place; put back what they held "
                 "before it: " +
                     names;
}

}  // namespace

bool OutputStream::flush() {
  if (used_ > 0 && error_ == 0) {
    if (sink_ != nullptr) {
      sink_->insert(sink_->end(), buffer_, buffer_ + used_);
    } else {
      error_ = runtime::write_all(fd_, buffer_, used_);
    }
  }
  used_ = 0;
  return error_ == 0;
}

void OutputStream::spill(std::string_view bytes) {
  flush();
  if (error_ != 0) return;
  if (sink_ != nullptr) {
    sink_->insert(sink_->end(), bytes.begin(), bytes.end());
  } else {
    error_ = runtime::write_all(fd_, bytes.data(), bytes.size());
  }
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

bool is_null_device(const std::string& path) {
#if defined(_WIN32)
  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper == "NUL";
#else
  return path == "/dev/null";
#endif
}

bool read_whole_file(const std::string& path, std::string& text, std::string& error) {
  InputFile input;
  if (!input.open(path, error)) return false;
  std::array<char, std::size_t{1} << 16> buffer{};
  for (;;) {
    const long got = input.read(buffer.data(), buffer.size(), error);
    if (got < 0) return false;
    if (got == 0) return true;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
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
    error = (path_ == "-" ? std::string("standard input") : printable(path_)) +
            ": cannot read: " + platform::system_message(failed);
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

bool OutputSet::recover(const std::string& folder, std::string& error) {
  const std::string resolved = platform::resolved_folder(folder);
  if (resolved.empty() ||
      std::find(recovered_.begin(), recovered_.end(), resolved) != recovered_.end()) {
    return true;
  }
  recovered_.push_back(resolved);
  for (const std::string& name : platform::names_in(resolved, journal_prefix, journal_suffix)) {
    const std::string path = platform::joined_path(resolved, name);
    std::string text;
    Journal journal;
    // Another user's journal (a shared folder such as /tmp) is theirs.
    if (!platform::owned_by_user(path)) continue;
    if (!platform::read_whole(path, text)) continue;  // finished meanwhile
    if (!parse_journal(text, journal) || !names_its_own(journal, resolved)) {
      error = printable(path) +
              ": the journal of a run that ended while putting its files in place, and it "
              "cannot be read; the old content of each file is the .rhofac-*.old file beside "
              "it: move each back over its file, then remove the journal";
      return false;
    }
    // Its run, were it alive, would hold these till it is done.
    const FolderLocks locks(journal.folders);
    if (!platform::owned_by_user(path) || !platform::read_whole(path, text) ||
        !parse_journal(text, journal) || !names_its_own(journal, resolved)) {
      continue;
    }
    notices_.push_back(settle(journal) + " (" + printable(path) + ")");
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
  if (!write_all(error) || !move_all(error)) {
    discard();
    return false;
  }
  committed_ = true;
  discard();
  return true;
}

bool OutputSet::write_all(std::string& error) {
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
      return false;
    }
    if (!t->stream->flush()) {
      error = where + "cannot write: " + system_message(t->stream->error());
      return false;
    }
    if (t->kind != TargetKind::standard_output && t->fd >= 0) {
      const int fd = t->fd;
      if (t->kind == TargetKind::replaced) t->written = platform::descriptor_key(fd);
      t->fd = -1;
      if (const int failed = platform::close_file(fd); failed != 0) {
        error = where + "cannot write: " + system_message(failed);
        return false;
      }
    }
  }
  return true;
}

// The moves, with nothing let in that could stop the run between two of
// them, and no other run's commit into these folders beside them. An
// existing target first gets a second name, so that it can be put back if
// a later move fails; with several, the journal says how.
bool OutputSet::move_all(std::string& error) {
  const platform::MovesGuard guard;
  Journal journal;
  for (const auto& t : targets_) {
    if (t->kind != TargetKind::replaced) continue;
    const std::string folder = platform::resolved_folder(platform::folder_of(t->final_path));
    if (folder.empty()) continue;
    const auto whole = [&](const std::string& path) {
      return platform::joined_path(folder, platform::name_of(path));
    };
    if (std::find(journal.folders.begin(), journal.folders.end(), folder) ==
        journal.folders.end()) {
      journal.folders.push_back(folder);
    }
    journal.entries.push_back({whole(t->final_path), whole(t->temporary),
                               t->existed ? whole(old_copy_of(t->temporary)) : std::string(),
                               t->existed, t->written.device, t->written.number});
  }
  const FolderLocks locks(journal.folders);
  std::vector<std::string> journals;
  if (journal.entries.size() >= 2) {
    journal.id = journal.entries.front().temporary;
    const std::string text = journal_text(journal);
    for (const std::string& folder : journal.folders) {
      int failed = 0;
      const std::string written = platform::write_new_file(folder, journal_suffix, text, failed);
      if (written.empty()) {
        for (const std::string& done : journals) platform::remove_file(done);
        error = "cannot write the journal of the files' moves in " + printable(folder) + ": " +
                platform::system_message(failed);
        return false;
      }
      journals.push_back(written);
    }
  }
  std::vector<std::string> backups(targets_.size());
  const bool ok = replace_all(backups, error);
  for (const std::string& backup : backups) {
    if (!backup.empty()) platform::remove_file(backup);
  }
  for (const std::string& written : journals) platform::remove_file(written);
  return ok;
}

bool OutputSet::replace_all(std::vector<std::string>& backups, std::string& error) {
  std::size_t moved = 0;
  for (; moved < targets_.size(); ++moved) {
    Target& t = *targets_[moved];
    if (t.kind != TargetKind::replaced) continue;
    if (t.existed) {
      const std::string backup = old_copy_of(t.temporary);
      if (platform::second_name(t.final_path, backup)) backups[moved] = backup;
    }
    if (const int failed = platform::replace_file(t.temporary, t.final_path); failed != 0) {
      error = t.option + " " + printable(t.path) + ": cannot replace " + printable(t.final_path) +
              ": " + platform::system_message(failed);
      break;
    }
    t.temporary.clear();
  }
  if (moved == targets_.size()) return true;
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
  return false;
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
