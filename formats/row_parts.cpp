#include "formats/row_parts.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "formats/table.hpp"
#include "io/fields.hpp"
#include "io/text.hpp"
#include "numbers/charconv.hpp"
#include "numbers/numbers.hpp"
#include "survey/k_lookup.hpp"

namespace rhofac::tools::row_parts {

// Column names for a warning: the first few, each shortened, then how many
// more, so that a file of thousands of columns still says one short line.
std::string some_names(const std::vector<std::string>& names) {
  constexpr std::size_t shown = 6;
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < shown; ++i) {
    out += (i == 0 ? "" : ", ") + printable(names[i], 24);
  }
  if (names.size() > shown)
    out += " and " + grouped(static_cast<std::int64_t>(names.size() - shown)) + " more";
  return out;
}

// A JSON number as the grammar has it and within the doubles, so passed-
// through text that is one stays a number and anything else (1e400 too)
// becomes a string.
bool is_json_number(std::string_view t) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  if (i != t.size()) return false;
  // And within the doubles: 1e400 would be read as infinity, or refused.
  double value = 0.0;
  const auto read = real_from_chars(t.data(), t.data() + t.size(), value);
  return read.ec == std::errc() && is_finite(value);
}

// Text as a JSON string: valid UTF-8 whatever came in (see to_utf8).
std::string json_string(std::string_view text) {
  return nlohmann::json(to_utf8(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A real as udf writes it: its shortest text with a point in the mantissa
// ("-100.0", "6.0e-06", "2400.0"). ResIPy's reader of the format takes a
// sign and an exponent only on a number with a point (bertParser in
// src/resipy/parsers.py, its numStr [-+]?\d*\.\d*[eE]?[-+]?\d+|\d+):
// "-100" reads as 100, "6e-06" as the two numbers 6 and 06. The text reads
// back to the same value; out holds plain.size() + 2 bytes.
std::size_t udf_real_text(std::string_view plain, char* out) {
  const std::size_t exponent = std::min(plain.find_first_of("eE"), plain.size());
  const bool pointed = plain.substr(0, exponent).find('.') != std::string_view::npos;
  std::size_t n = 0;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (i == exponent && !pointed) out[n++] = '.', out[n++] = '0';
    out[n++] = plain[i];
  }
  if (exponent == plain.size() && !pointed) out[n++] = '.', out[n++] = '0';
  return n;
}

// A number's text (as read, or as written here) as udf writes it: its value
// again in its shortest text, with a point; false for text that is no
// finite number.
bool append_udf_number(std::string& line, std::string_view text, double* value) {
  double read = 0.0;
  const auto got = real_from_chars(text.data(), text.data() + text.size(), read);
  if (got.ec != std::errc() || got.ptr != text.data() + text.size() || !is_finite(read)) {
    return false;
  }
  char out[plain_text_max + 2];
  line.append(out, udf_real(read, out));
  if (value != nullptr) *value = read;
  return true;
}

// An electrode's number as the rows spool it: digits only.
std::size_t spooled_number(std::string_view text) {
  std::size_t number = 0;
  for (const char c : text) number = number * 10 + static_cast<std::size_t>(c - '0');
  return number;
}

bool is_single_token(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    if (c == ' ' || c == '\t' || c == '"' || c == '\r' || c == '\n') return false;
  }
  return true;
}

// A cell as one whitespace-parted token: text of several words joined by
// _ (its own quotes and line ends as '), missing as missing.
void put_token(OutputStream& out, const Cell& cell, const char* missing) {
  switch (cell.kind) {
    case Cell::Kind::number:
      out.put(cell.text);
      break;
    case Cell::Kind::flag:
      out.put(cell.flag ? '1' : '0');
      break;
    case Cell::Kind::text:
      if (is_single_token(cell.text)) {
        out.put(cell.text);
      } else if (cell.text.empty()) {
        out.put(missing);
      } else {
        // One token whatever the reader: the grid packages that read xyz
        // split at every blank, quotes or not.
        for (char c : cell.text) {
          out.put(c == ' ' || c == '\t' ? '_' : c == '"' || c == '\r' || c == '\n' ? '\'' : c);
        }
      }
      break;
    case Cell::Kind::empty:
      out.put(missing);
      break;
  }
}

// Whether a CSV field must be quoted: a reader would otherwise split or
// join it.
bool needs_csv_quotes(std::string_view text) {
  for (const char c : text) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

// A CSV field, quoted where it must be.
void put_csv_field(OutputStream& out, std::string_view text) {
  if (!needs_csv_quotes(text)) {
    out.put(text);
    return;
  }
  out.put('"');
  for (char c : text) {
    if (c == '"') out.put('"');
    out.put(c);
  }
  out.put('"');
}

// A row's cells, each after a comma (but the first, where first is true).
void put_csv_cells(OutputStream& out, std::span<const Cell> cells, bool first) {
  for (const Cell& cell : cells) {
    if (!first) out.put(',');
    first = false;
    if (cell.kind == Cell::Kind::number) out.put(cell.text);
    if (cell.kind == Cell::Kind::text) put_csv_field(out, cell.text);
    if (cell.kind == Cell::Kind::flag) out.put(cell.flag ? "true" : "false");
  }
}

// Rows of CSV are put together in the output's buffer, where they fit:
// the most a row's cells can take (a text cell quoted can take twice its
// length and two quotes, a comma each), and the cells themselves. Cells
// are a few bytes each: a loop in place beats a call. A row too long for
// the buffer goes by parts, through put_csv_cells above.
std::size_t csv_cells_most(std::span<const Cell> cells) {
  std::size_t most = 2;
  for (const Cell& cell : cells) most += 1 + 2 * cell.text.size() + 5;
  return most;
}

char* put_csv_cells(std::span<const Cell> cells, char* o, bool first) {
  auto copy = [&o](std::string_view text) {
    for (const char c : text) *o++ = c;
  };
  for (const Cell& cell : cells) {
    if (!first) *o++ = ',';
    first = false;
    switch (cell.kind) {
      case Cell::Kind::number:
        copy(cell.text);
        break;
      case Cell::Kind::text:
        o = put_csv_text(cell.text, o);
        break;
      case Cell::Kind::flag:
        copy(cell.flag ? "true" : "false");
        break;
      case Cell::Kind::empty:
        break;
    }
  }
  return o;
}

// A row's cells and its line end, put together in the output's buffer
// where they fit, else by parts.
void put_csv_row_end(OutputStream& out, std::span<const Cell> cells, bool first) {
  char* o = out.room(csv_cells_most(cells));
  if (o == nullptr) {
    put_csv_cells(out, cells, first);
    out.put("\r\n");
    return;
  }
  o = put_csv_cells(cells, o, first);
  *o++ = '\r';
  *o++ = '\n';
  out.commit(o);
}

// A cell as JSON: numbers by the one rule for reals, text that is a number
// as that number, other text as a string, nothing as null.
void put_json_cell(OutputStream& out, const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::number: {
      char text[json_real_max];
      out.put(std::string_view(text, static_cast<std::size_t>(json_real_of_text(cell.text, text))));
      break;
    }
    case Cell::Kind::flag:
      out.put(cell.flag ? "true" : "false");
      break;
    case Cell::Kind::text:
      out.put(is_json_number(cell.text) ? std::string(cell.text) : json_string(cell.text));
      break;
    case Cell::Kind::empty:
      out.put("null");
      break;
  }
}

// The warning for rows left out of an exchange format beyond A or B.
std::string beyond_text(const char* format, std::int64_t count, const char* one, const char* many) {
  return std::string(format) + ": " + grouped(count) + " " + (count == 1 ? one : many) +
         " left out on line 0 beyond A or B, where the table's K (of signed "
         "differences) is not the factor of the electrodes' distances the inversion packages "
         "compute";
}

// Coordinates one loader takes for an electrode at infinity, said where
// electrodes have them.
std::string remote_text(double largest) {
  return "udf: electrodes at coordinates beyond 9999 (up to " + plain_string(largest) +
         "), which one of the inversion packages takes for remote electrodes";
}

void error_said(std::vector<std::string>& said, std::string_view format,
                const std::array<std::int64_t, 2>& marked, const DataErrors* errors) {
  if (errors == nullptr) return;
  auto one = [&](std::int64_t count, std::string what, const std::string& from) {
    if (count == 0) return;
    said.push_back(std::string(format) + ": " + grouped(count) + (count == 1 ? " datum" : " data") +
                   " without an error of " + (count == 1 ? "its" : "their") + " own take " + what +
                   ", " + from);
  };
  one(marked[0], "a resistance error of " + rounded_text(100.0 * errors->rho) + " %",
      errors->rho_from);
  one(marked[1], "a chargeability error of " + rounded_text(errors->ip) + " mV/V", errors->ip_from);
}

}  // namespace rhofac::tools::row_parts
