// Field readings as CSV: a header row, then one reading a row. The
// delimiter (comma, semicolon or tab) is the one the header uses most;
// blank lines and lines starting with '#' are skipped; a field may be
// quoted ("a, b" with "" for a quote) within one line. Read a piece at a
// time, so memory does not grow with the file.
#ifndef RHOFAC_TOOLS_IO_READINGS_HPP
#define RHOFAC_TOOLS_IO_READINGS_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/output_files.hpp"

namespace rhofac::tools {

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

  char delimiter() const { return delimiter_; }
  std::int64_t line_number() const { return line_; }
  // "FILE:LINE: " for messages about the current row.
  std::string where() const { return name_ + ":" + std::to_string(line_) + ": "; }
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
  bool split(std::string_view line, std::vector<std::string_view>& fields, std::string& error);

  InputFile& in_;
  std::string name_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  bool at_end_ = false;
  std::int64_t line_ = 0;
  char delimiter_ = ',';
  char line_end_ = '\n';
  std::size_t columns_ = 0;  // the header's
  bool line_end_known_ = false;
  std::string unquoted_;
};

// A real in a field: blanks around it allowed; a decimal comma where the
// delimiter is not a comma. nullopt unless it is a finite number. The
// decimal value is divided by 10^shift before it is rounded to a double,
// so 11.8 mV is exactly the double nearest 0.0118 V.
std::optional<double> field_real(std::string_view text, char delimiter, int shift = 0);
// A whole number in a field, blanks around it allowed.
std::optional<std::int64_t> field_integer_in_full(std::string_view text);
// The same, false where there is none. Its value comes back through a
// reference: an optional returned from here went through memory in pieces
// and was read back whole, which stalled the loop over the readings.
inline bool field_integer(std::string_view text, std::int64_t& value) {
  // Station and line numbers as written: a few digits, perhaps a minus,
  // read here in the caller's loop.
  if (!text.empty() && text.size() <= 18) {
    const bool negative = text.front() == '-';
    std::int64_t n = 0;
    std::size_t i = negative ? 1 : 0;
    bool digits = i < text.size();
    for (; i < text.size() && digits; ++i) {
      const auto digit = static_cast<unsigned>(text[i] - '0');
      digits = digit <= 9;
      n = n * 10 + digit;
    }
    if (digits) {
      value = negative ? -n : n;
      return true;
    }
  }
  const std::optional<std::int64_t> full = field_integer_in_full(text);
  if (full) value = *full;
  return full.has_value();
}

// A field that is a plain decimal as instruments write them ([-+]digits,
// a point or, where the delimiter is not a comma, a decimal comma, then
// digits; no blanks, no exponent, at most 15 significant digits, not
// zero), read with the value field_real gives and with the text
// plain_text writes for that value, both found from the digits alone: at
// most 15 significant digits name one double, and no shorter decimal names
// the same one. False for anything else, which field_real and plain_text
// then take. out holds at least plain_text_max bytes.
bool quick_decimal(std::string_view text, char delimiter, int shift, double& value, char* out,
                   int& length) noexcept;

}  // namespace rhofac::tools

#endif  // RHOFAC_TOOLS_IO_READINGS_HPP
