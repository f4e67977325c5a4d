// Field readings as CSV: a header row, then one reading a row. The
// delimiter (comma, semicolon or tab) is the one the header uses most;
// blank lines and lines starting with '#' are skipped; a field may be
// quoted ("a, b" with "" for a quote) within one line. Read a piece at a
// time, so memory does not grow with the file.
#ifndef RHOFAC_IO_READINGS_HPP
#define RHOFAC_IO_READINGS_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/fields.hpp"
#include "io/output_files.hpp"

namespace rhofac::tools {

// "FILE:LINE: " for messages about a row, "FILE:LINE:COLUMN: " about a
// field (column 0 the first; -1 the row as a whole).
std::string where_in(const std::string& name, std::int64_t line, std::ptrdiff_t column = -1);

// A row's fields from its line: what CsvReader::row does once it has the
// line, apart so that lines read in one place can be split in another (a
// thread with a splitter of its own).
class CsvSplitter {
 public:
  CsvSplitter() = default;
  CsvSplitter(std::string name, char delimiter, std::size_t columns)
      : name_(std::move(name)), delimiter_(delimiter), columns_(columns) {}
  // The fields of line number `number`, valid while the line and this
  // splitter are: 1 a row, 0 no row (its fields all empty), CsvReader::
  // bad_row with a message.
  int split(std::string_view line, std::int64_t number, std::vector<std::string_view>& fields,
            std::string& error);

 private:
  std::string name_;
  char delimiter_ = ',';
  std::size_t columns_ = 0;  // the header's
  std::string unquoted_;     // quoted fields, unquoted
};

class CsvReader {
 public:
  // name: the file's name in messages.
  CsvReader(InputFile& in, std::string name);

  // Reads the header. False, with a message, when there is none or it
  // cannot be read.
  bool header(std::vector<std::string>& names, std::string& error);
  // The next row's fields, valid until the next call: 1 a row, 0 the end,
  // -1 with a message ("FILE:LINE: ...") when the file cannot be read on,
  // bad_row with one when this row cannot be split (the next can be read).
  static constexpr int bad_row = -2;
  int row(std::vector<std::string_view>& fields, std::string& error);
  // The next line that is no blank or # line, unsplit, valid until the
  // next call; as row() but no bad_row. Its fields: a splitter's.
  int line(std::string_view& line, std::string& error);
  // A splitter for the rows of this file, after the header.
  const CsvSplitter& splitter() const { return splitter_; }

  char delimiter() const { return delimiter_; }
  std::int64_t line_number() const { return line_; }
  // "FILE:LINE: " for messages about the current row.
  std::string where() const { return where_in(name_, line_); }
  // "FILE:LINE:COLUMN: " for a message about a field (0 the first; -1 the
  // row as a whole, as where()).
  std::string where(std::ptrdiff_t column) const { return where_in(name_, line_, column); }
  // The file's name as messages show it.
  const std::string& name() const { return name_; }

  static constexpr std::size_t max_line = std::size_t{1} << 20;
  // Columns of a header, and fields of a row, at the most: the memory of a
  // row then stays bounded whatever a file holds.
  static constexpr std::size_t max_columns = 10'000;

 private:
  int next_line(std::string_view& line, std::string& error);
  // Whether lines end at LF (or CR LF) or at CR alone, from the first line
  // end in the buffer; unknown until one is there.
  void find_line_end();

  InputFile& in_;
  std::string name_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  bool at_end_ = false;
  std::int64_t line_ = 0;
  char delimiter_ = ',';
  char line_end_ = '\n';
  bool line_end_known_ = false;
  CsvSplitter splitter_;
};

// Lines taken from a reader in the file's order, to be split into rows
// elsewhere (on the thread that works them out): their bytes one after
// another, where each starts and its number in the file; or the fault that
// ended the reading.
struct TakenLines {
  std::vector<char> bytes;
  std::vector<std::size_t> starts = {0};  // one more than the lines: the end
  std::vector<std::int64_t> numbers;
  std::string error;
  // The file's name and a splitter of its rows, for the thread splitting
  // them; set by the first take.
  std::string file;
  CsvSplitter splitter;
  bool ready = false;

  // The next lines of reader: at most lines_max, and past the first, no
  // more once bytes_max are held. False when the file has ended (or could
  // not be read on: error); the lines taken before are kept.
  bool take(CsvReader& reader, std::size_t lines_max, std::size_t bytes_max);
  // No lines, no fault; the splitter kept.
  void clear() {
    bytes.clear();
    starts.assign(1, 0);
    numbers.clear();
    error.clear();
  }
  std::size_t size() const { return numbers.size(); }
  std::string_view line(std::size_t i) const {
    return {bytes.data() + starts[i], starts[i + 1] - starts[i]};
  }
  // Whether a field lies in these lines' bytes (rather than in a
  // splitter's own text, unquoted).
  bool holds(std::string_view field) const;
};

// Taken lines as rows, each split when asked for: blank and comment
// lines are no rows. A row source as CsvReader is.
class TakenRows {
 public:
  static constexpr int bad_row = CsvReader::bad_row;
  explicit TakenRows(TakenLines& lines) : lines_(lines) {}
  int row(std::vector<std::string_view>& fields, std::string& error) {
    while (next_ < lines_.size()) {
      number_ = lines_.numbers[next_];
      const int got = lines_.splitter.split(lines_.line(next_++), number_, fields, error);
      if (got != 0) return got;
    }
    return 0;
  }
  std::int64_t line_number() const { return number_; }
  std::string where(std::ptrdiff_t column) const { return where_in(lines_.file, number_, column); }

 private:
  TakenLines& lines_;
  std::size_t next_ = 0;
  std::int64_t number_ = 0;
};

}  // namespace rhofac::tools

#endif  // RHOFAC_IO_READINGS_HPP
