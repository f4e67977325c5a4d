#include "io/readings.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <functional>

#include "io/text.hpp"
#include "numbers/numbers.hpp"

namespace rhofac::tools {

CsvReader::CsvReader(InputFile& in, std::string name) : in_(in), name_(printable(name)) {
  buffer_.resize(max_line + 1);
}

void CsvReader::find_line_end() {
  const char* start = buffer_.data() + begin_;
  const std::size_t size = end_ - begin_;
  const void* lf = std::memchr(start, '\n', size);
  const void* cr = std::memchr(start, '\r', size);
  if (cr != nullptr && (lf == nullptr || cr < lf)) {
    // A carriage return alone ends the lines of old Mac files; before a
    // line feed it is part of CR LF.
    const auto at = static_cast<std::size_t>(static_cast<const char*>(cr) - start);
    if (at + 1 < size) {
      line_end_ = start[at + 1] == '\n' ? '\n' : '\r';
      line_end_known_ = true;
    } else if (at_end_) {
      line_end_ = '\r';
      line_end_known_ = true;
    }
  } else if (lf != nullptr || at_end_) {
    line_end_known_ = true;
  }
}

int CsvReader::next_line(std::string_view& line, std::string& error) {
  for (;;) {
    if (!line_end_known_) find_line_end();
    const char* start = buffer_.data() + begin_;
    const void* newline = line_end_known_ ? std::memchr(start, line_end_, end_ - begin_) : nullptr;
    if (newline != nullptr || (at_end_ && begin_ < end_)) {
      const std::size_t length =
          newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - start)
                             : end_ - begin_;
      begin_ += length + (newline != nullptr);
      ++line_;
      line = std::string_view(start, length);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return 1;
    }
    if (at_end_) return 0;
    // A line of max_line bytes is read whether a newline ends it or the
    // file does: the buffer holds one byte more, to see which.
    if (end_ - begin_ > max_line) {
      error = name_ + ":" + std::to_string(line_ + 1) + ": the line is longer than " +
              std::to_string(max_line) + " bytes";
      return -1;
    }
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    const long n = in_.read(buffer_.data() + end_, buffer_.size() - end_, error);
    if (n < 0) return -1;
    if (n == 0) at_end_ = true;
    end_ += static_cast<std::size_t>(n);
  }
}

namespace {

// The fields of a line with no quote in it, the delimiters found eight
// bytes at a time: a byte equal to c leaves its top bit set in the mask
// (exactly: no borrow runs between bytes). False at the first quote, for
// the full reading.
bool split_unquoted(std::string_view line, char delimiter, std::vector<std::string_view>& fields) {
  if constexpr (std::endian::native != std::endian::little) return false;
  constexpr std::uint64_t ones = 0x0101010101010101u, low7 = 0x7F7F7F7F7F7F7F7Fu;
  auto equal_bytes = [&](std::uint64_t word, char c) {
    const std::uint64_t v = word ^ (ones * static_cast<unsigned char>(c));
    return ~(((v & low7) + low7) | v | low7);
  };
  const char* const data = line.data();
  const std::size_t size = line.size();
  std::size_t start = 0, i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, data + i, 8);
    if (equal_bytes(word, '"') != 0) return false;
    for (std::uint64_t hits = equal_bytes(word, delimiter); hits != 0; hits &= hits - 1) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(hits) / 8);
      fields.emplace_back(data + start, at - start);
      start = at + 1;
    }
    // One field past the limit tells the caller; the rest are not kept.
    if (fields.size() > CsvReader::max_columns) return true;
  }
  for (; i < size; ++i) {
    if (data[i] == '"') return false;
    if (data[i] == delimiter) {
      fields.emplace_back(data + start, i - start);
      start = i + 1;
    }
  }
  fields.emplace_back(data + start, size - start);
  return true;
}

// The fields of a line, quoted ones unquoted into `unquoted`; false with
// what is wrong.
bool split_line(std::string_view line, char delimiter, std::vector<std::string_view>& fields,
                std::string& unquoted, const char*& problem) {
  fields.clear();
  if (split_unquoted(line, delimiter, fields)) return true;
  fields.clear();
  // Unquoted copies live here; reserved so that no copy moves the others.
  unquoted.clear();
  unquoted.reserve(line.size());
  std::size_t i = 0;
  for (;;) {
    if (i < line.size() && line[i] == '"') {
      const std::size_t start = unquoted.size();
      for (++i;; ++i) {
        if (i >= line.size()) {
          problem =
              "a quoted field has no closing quote on its line; close it, or write \"\" for a "
              "quote inside it";
          return false;
        }
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            unquoted += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        unquoted += line[i];
      }
      while (i < line.size() && line[i] == ' ') ++i;
      if (i < line.size() && line[i] != delimiter) {
        problem = "text after a quoted field; put it inside the quotes";
        return false;
      }
      fields.emplace_back(unquoted.data() + start, unquoted.size() - start);
    } else {
      const std::size_t next = std::min(line.find(delimiter, i), line.size());
      fields.push_back(line.substr(i, next - i));
      i = next;
    }
    if (i >= line.size() || fields.size() > CsvReader::max_columns) return true;
    ++i;
  }
}

}  // namespace

std::string where_in(const std::string& name, std::int64_t line, std::ptrdiff_t column) {
  std::string where = name + ":" + std::to_string(line) + ":";
  if (column >= 0) where += std::to_string(column + 1) + ":";
  return where + " ";
}

int CsvSplitter::split(std::string_view line, std::int64_t number,
                       std::vector<std::string_view>& fields, std::string& error) {
  const char* problem = nullptr;
  if (!split_line(line, delimiter_, fields, unquoted_, problem)) {
    error = where_in(name_, number) + problem;
    return CsvReader::bad_row;
  }
  if (fields.size() > CsvReader::max_columns) {
    error = where_in(name_, number) + "more than " + grouped(CsvReader::max_columns) + " fields";
    return CsvReader::bad_row;
  }
  // A spreadsheet pads rows with empty cells: those beyond the header are
  // no fields, and a row of empty cells alone is no row.
  while (fields.size() > columns_ && trimmed(fields.back()).empty()) fields.pop_back();
  // (A first field that starts with text says at once that the row has
  // some.)
  const std::string_view first = fields.front();
  if (!first.empty() && first.front() != ' ' && first.front() != '\t') return 1;
  return std::all_of(fields.begin(), fields.end(),
                     [](std::string_view field) { return trimmed(field).empty(); })
             ? 0
             : 1;
}

bool CsvReader::header(std::vector<std::string>& names, std::string& error) {
  std::string_view line;
  for (;;) {
    const int got = next_line(line, error);
    if (got < 0) return false;
    if (got == 0) {
      error = name_ + ": no header row (station, line, voltage, current ...)";
      return false;
    }
    // A spreadsheet's "CSV UTF-8" starts with a byte-order mark.
    if (line_ == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    if (!trimmed(line).empty() && line.front() != '#') break;
  }
  // The delimiter the header uses most; ties go to the comma, then the
  // semicolon.
  std::size_t best = 0;
  for (char candidate : {',', ';', '\t'}) {
    const auto count = static_cast<std::size_t>(std::count(line.begin(), line.end(), candidate));
    if (count > best) {
      best = count;
      delimiter_ = candidate;
    }
  }
  std::vector<std::string_view> fields;
  std::string unquoted;
  if (const char* problem = nullptr; !split_line(line, delimiter_, fields, unquoted, problem)) {
    error = where() + problem;
    return false;
  }
  if (fields.size() > max_columns) {
    error = where() + "the header has more than " + grouped(max_columns) +
            " columns, the most a readings file may have";
    return false;
  }
  names.clear();
  while (!fields.empty() && trimmed(fields.back()).empty()) fields.pop_back();
  splitter_ = CsvSplitter(name_, delimiter_, fields.size());
  // Instruments write Latin-1 headers ("N\xB0 electrode"): names that are
  // not UTF-8 are read as Windows-1252, so every output is UTF-8.
  for (std::string_view field : fields) names.push_back(to_utf8(trimmed(field)));
  return true;
}

int CsvReader::line(std::string_view& line, std::string& error) {
  for (;;) {
    const int got = next_line(line, error);
    if (got <= 0 || (!trimmed(line).empty() && line.front() != '#')) return got;
  }
}

int CsvReader::row(std::vector<std::string_view>& fields, std::string& error) {
  for (;;) {
    std::string_view text;
    const int got = line(text, error);
    if (got <= 0) return got;
    if (const int split = splitter_.split(text, line_, fields, error); split != 0) return split;
  }
}

}  // namespace rhofac::tools

namespace rhofac::tools {

bool TakenLines::take(CsvReader& reader, std::size_t lines_max, std::size_t bytes_max) {
  if (!ready) {
    splitter = reader.splitter();
    file = reader.name();
    ready = true;
  }
  clear();
  while (size() < lines_max && (size() == 0 || bytes.size() < bytes_max)) {
    std::string_view line;
    if (reader.line(line, error) <= 0) return false;
    bytes.insert(bytes.end(), line.begin(), line.end());
    starts.push_back(bytes.size());
    numbers.push_back(reader.line_number());
  }
  return true;
}

bool TakenLines::holds(std::string_view field) const {
  const std::less<const char*> before;
  return !bytes.empty() && !before(field.data(), bytes.data()) &&
         !before(bytes.data() + bytes.size(), field.data() + field.size());
}

}  // namespace rhofac::tools
