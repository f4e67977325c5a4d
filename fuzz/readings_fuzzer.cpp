// The readings' CSV reader against a plain model of the same rules, written
// here byte by byte with no shortcut: lines end at LF (a CR before it is
// dropped), the last line needs none; blank lines and lines starting with
// '#' are skipped; the header's most used delimiter of ',', ';' and tab
// (ties to the first) splits every line; a field starting with a quote
// runs to the closing quote ("" is a quote), blanks may follow it, then a
// delimiter or the end. The reader's word-at-a-time path for lines without
// quotes and its general path must both agree with the model, field for
// field, and fail on the same line.
//
// Each field is then read as a number both ways the reader does: the plain
// decimal shortcut, where it applies, must give the bits and the text of
// the general reading, which must agree with strtod on the same decimal
// (a decimal comma where the delimiter is not a comma).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/output_files.hpp"
#include "io/readings.hpp"
#include "io/text.hpp"
#include "numbers/numbers.hpp"

namespace {

using rhofac::tools::CsvReader;

struct ModelLine {
  std::int64_t number;
  std::vector<std::string> fields;
  bool bad = false;  // an unclosed quote, or text after a quoted field
};

std::string_view trim(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

ModelLine model_split(std::string_view line, char delimiter, std::int64_t number) {
  ModelLine out{number, {}, false};
  std::size_t i = 0;
  for (;;) {
    std::string field;
    if (i < line.size() && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        field += line[i++];
      }
      if (!closed) return {number, {}, true};
      while (i < line.size() && line[i] == ' ') ++i;
      if (i < line.size() && line[i] != delimiter) return {number, {}, true};
    } else {
      while (i < line.size() && line[i] != delimiter) field += line[i++];
    }
    out.fields.push_back(field);
    if (i >= line.size()) return out;
    ++i;
  }
}

// The lines the reader takes, each with its number in the file. Lines end
// at LF (a CR before it dropped), or at CR alone where the first CR of the
// file does not stand before an LF; a byte-order mark before the first line
// is no part of it.
std::vector<std::pair<std::int64_t, std::string_view>> model_lines(std::string_view text) {
  char end_of_line = '\n';
  const std::size_t cr = text.find('\r'), lf = text.find('\n');
  if (cr != std::string_view::npos && cr < lf && (cr + 1 == text.size() || text[cr + 1] != '\n')) {
    end_of_line = '\r';
  }
  std::vector<std::pair<std::int64_t, std::string_view>> lines;
  std::int64_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find(end_of_line);
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (end_of_line == '\n' && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    if (trim(line).empty() || line.front() == '#') continue;
    lines.emplace_back(number, line);
  }
  return lines;
}

char model_delimiter(std::string_view header) {
  char chosen = ',';
  std::size_t best = 0;
  for (char c : {',', ';', '\t'}) {
    std::size_t count = 0;
    for (char h : header) count += h == c;
    if (count > best) {
      best = count;
      chosen = c;
    }
  }
  return chosen;
}

std::optional<double> model_real(std::string_view field, char delimiter) {
  std::string text(trim(field));
  // One plus sign is taken, as from_chars takes none.
  if (!text.empty() && text.front() == '+') text.erase(0, 1);
  if (text.empty() || text.size() > 64 || text.front() == '+') return std::nullopt;
  // strtod reads more than a decimal: hexadecimal, inf, nan, leading blanks.
  for (char c : text) {
    if (std::strchr("0123456789.,eE+-", c) == nullptr) return std::nullopt;
  }
  if (delimiter != ',' && text.find('.') == std::string::npos) {
    for (char& c : text) c = c == ',' ? '.' : c;
  }
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // Beyond the doubles either way (an overflow, or an underflow that loses
  // the value) is no number to the reader either. A subnormal result, for
  // which strtod says ERANGE too, keeps its value and is one.
  if (end != text.c_str() + text.size() || !std::isfinite(value) ||
      (errno == ERANGE && value == 0.0)) {
    return std::nullopt;
  }
  return value;
}

void fail(const char* what) {
  std::fprintf(stderr, "readings fuzzer: %s\n", what);
  std::abort();
}

void check_numbers(const std::vector<std::string>& fields, char delimiter, int shift) {
  for (const std::string& field : fields) {
    const std::optional<double> general = rhofac::tools::field_real(field, delimiter, shift);
    if (shift == 0) {
      const std::optional<double> model = model_real(field, delimiter);
      if (general.has_value() != model.has_value()) fail("field_real and strtod disagree");
      if (general && std::memcmp(&*general, &*model, sizeof(double)) != 0) {
        fail("field_real and strtod give different values");
      }
    }
    double value = 0.0;
    char text[rhofac::tools::plain_text_max];
    int length = 0;
    rhofac::tools::DecimalDigits decimal;
    if (!rhofac::tools::quick_decimal(field, delimiter, shift, value, text, length, &decimal)) {
      continue;
    }
    if (shift == 0) {
      // The digits it gives are those of the text it writes.
      char again[rhofac::tools::plain_text_max];
      const bool negative = decimal.digits < 0;
      const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(decimal.digits)
                                               : static_cast<std::uint64_t>(decimal.digits);
      const int again_length = decimal.places < 0 ? -1
                                                  : rhofac::tools::write_fixed(
                                                        magnitude, decimal.places, negative, again);
      if (again_length != length || std::string_view(again, static_cast<std::size_t>(length)) !=
                                        std::string_view(text, static_cast<std::size_t>(length))) {
        fail("the plain decimal shortcut gives digits of another number than its text");
      }
    }
    if (!general || std::memcmp(&value, &*general, sizeof value) != 0) {
      fail("the plain decimal shortcut and field_real disagree");
    }
    char expected[rhofac::tools::plain_text_max];
    const int expected_length = rhofac::tools::plain_text(value, expected);
    if (std::string_view(text, static_cast<std::size_t>(length)) !=
        std::string_view(expected, static_cast<std::size_t>(expected_length))) {
      fail("the plain decimal shortcut writes another text than plain_text");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the unit shift of the numbers; the rest is the file.
  const int shift = (data[0] % 3) * 3;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  rhofac::tools::InputFile input;
  input.open_bytes(text);
  CsvReader reader(input, "fuzz.csv");
  const auto lines = model_lines(text);

  std::vector<std::string> names;
  std::string error;
  const bool has_header = reader.header(names, error);
  if (lines.empty()) {
    if (has_header) fail("a header where the model has none");
    return 0;
  }
  const char delimiter = model_delimiter(lines.front().second);
  ModelLine header = model_split(lines.front().second, delimiter, lines.front().first);
  if (has_header == header.bad) fail("header: reader and model disagree on failure");
  if (!has_header) return 0;
  while (!header.fields.empty() && trim(header.fields.back()).empty()) header.fields.pop_back();
  if (reader.delimiter() != delimiter) fail("another delimiter than the model's");
  if (names.size() != header.fields.size()) fail("another number of header names");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] != rhofac::tools::to_utf8(trim(header.fields[i]))) fail("another header name");
  }

  std::vector<std::string_view> fields;
  for (std::size_t at = 1; at < lines.size(); ++at) {
    ModelLine model = model_split(lines[at].second, delimiter, lines[at].first);
    // Empty cells past the header's are dropped, and a row of empty cells
    // is skipped.
    while (model.fields.size() > names.size() && trim(model.fields.back()).empty()) {
      model.fields.pop_back();
    }
    if (!model.bad && std::all_of(model.fields.begin(), model.fields.end(),
                                  [](const std::string& f) { return trim(f).empty(); })) {
      continue;
    }
    const int got = reader.row(fields, error);
    if (got == 0) fail("the reader ended before the model");
    if ((got == CsvReader::bad_row) != model.bad || got == -1) {
      fail("row: reader and model disagree on failure");
    }
    if (reader.line_number() != model.number) fail("another line number");
    if (got < 0) {
      if (error.rfind("fuzz.csv:" + std::to_string(model.number) + ": ", 0) != 0) {
        fail("an error that does not name its line");
      }
      continue;  // a bad row is skipped; the reader goes on
    }
    if (fields.size() != model.fields.size()) fail("another number of fields");
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i] != model.fields[i]) fail("another field");
    }
    check_numbers(model.fields, delimiter, shift);
  }
  if (reader.row(fields, error) != 0) fail("the reader goes on after the model's last line");
  return 0;
}
