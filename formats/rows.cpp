#include "formats/rows.hpp"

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

namespace rhofac::tools {

namespace {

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

// The shortest text that reads back to the same value, in plain digits.
template <typename Real>
void put_plain(OutputStream& out, Real value) {
  char text[plain_text_max];
  out.put(std::string_view(text, static_cast<std::size_t>(plain_text(value, text))));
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

// A value's udf text into out (plain_text_max + 2 bytes); its length.
template <typename Real>
std::size_t udf_real(Real value, char* out) {
  char plain[plain_text_max];
  const auto length = static_cast<std::size_t>(plain_text(value, plain));
  return udf_real_text(std::string_view(plain, length), out);
}

template <typename Real>
void put_udf_real(OutputStream& out, Real value) {
  char text[plain_text_max + 2];
  out.put(std::string_view(text, udf_real(value, text)));
}

// A number's text (as read, or as written here) as udf writes it: its value
// again in its shortest text, with a point; false for text that is no
// finite number.
bool append_udf_number(std::string& line, std::string_view text, double* value = nullptr) {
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

// Calls field(index, text) for each blank-parted field of a spooled row.
template <typename Field>
void each_field(std::string_view line, Field field) {
  std::size_t index = 0, start = 0;
  for (std::size_t end = 0; end <= line.size(); ++end) {
    if (end < line.size() && line[end] != ' ') continue;
    field(index++, line.substr(start, end - start));
    start = end + 1;
  }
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

}  // namespace

char* put_csv_text(std::string_view text, char* o) {
  if (!needs_csv_quotes(text)) {
    for (const char c : text) *o++ = c;
    return o;
  }
  *o++ = '"';
  for (const char c : text) {
    if (c == '"') *o++ = '"';
    *o++ = c;
  }
  *o++ = '"';
  return o;
}

namespace {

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

class FreeCsvRows final : public FreeRowWriter {
 public:
  FreeCsvRows(OutputStream& out, std::vector<std::string> names)
      : out_(out), names_(std::move(names)) {}
  void begin(const std::string&) override {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (i > 0) out_.put(',');
      put_csv_field(out_, names_[i]);
    }
    out_.put("\r\n");
  }
  void row(std::span<const Cell> cells) override { put_csv_row_end(out_, cells, true); }
  void end() override {}

 private:
  OutputStream& out_;
  std::vector<std::string> names_;
};

// xyz of rows in the file's order: the channels named in a comment line
// (the tool's own upper-cased, the passed ones as written, spaces made
// underscores), a * for a missing value, and no line markers.
class FreeXyzRows final : public FreeRowWriter {
 public:
  FreeXyzRows(OutputStream& out, std::vector<std::string> names, std::size_t own) : out_(out) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::string name;
      for (const char c : names[i]) {
        const auto u = static_cast<unsigned char>(c);
        name += std::isspace(u) || c == '"' ? '_'
                : i < own                   ? static_cast<char>(std::toupper(u))
                                            : c;
      }
      names_.push_back(name.empty() ? "_" : name);
    }
  }
  void begin(const std::string& description) override {
    out_.put("/ rhofac ");
    out_.put(RHOFAC_VERSION);
    out_.put(": ");
    out_.put(to_utf8(description));
    out_.put(
        "\n/ rows in the order of the readings; X Y: the middle of MN; each line's rows "
        "after a Line header\n/");
    for (const std::string& name : names_) {
      out_.put(' ');
      out_.put(name);
    }
    out_.put('\n');
  }
  void row(std::span<const Cell> cells) override {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) out_.put(' ');
      put_token(out_, cells[i], "*");
    }
    out_.put('\n');
  }
  void line(std::string_view id) override {
    out_.put("Line ");
    put_token(out_, Cell{Cell::Kind::text, id, false}, "*");
    out_.put('\n');
  }
  void end() override {}

 private:
  OutputStream& out_;
  std::vector<std::string> names_;
};

class FreeJsonRows final : public FreeRowWriter {
 public:
  FreeJsonRows(OutputStream& out, std::vector<std::string> names) : out_(out) {
    for (const std::string& name : names) names_.push_back(json_string(name));
  }
  void begin(const std::string& description) override {
    out_.put("{\"description\": ");
    out_.put(json_string(description));
    out_.put(",\n \"columns\": [");
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (i > 0) out_.put(", ");
      out_.put(names_[i]);
    }
    out_.put("],\n \"rows\": [");
  }
  void row(std::span<const Cell> cells) override {
    out_.put(rows_++ == 0 ? "\n  {" : ",\n  {");
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) out_.put(", ");
      out_.put(names_[i]);
      out_.put(": ");
      put_json_cell(out_, cells[i]);
    }
    out_.put('}');
  }
  void end() override { out_.put(rows_ > 0 ? "\n ]}\n" : "]}\n"); }

 private:
  OutputStream& out_;
  std::vector<std::string> names_;
  std::int64_t rows_ = 0;
};

class TextRows : public RowWriter {
 public:
  TextRows(OutputStream& out, const Layout& layout, const Grid& grid, std::string k_name,
           std::vector<Column> columns)
      : out_(out),
        layout_(layout),
        grid_(grid),
        k_name_(std::move(k_name)),
        columns_(std::move(columns)) {}

 protected:
  // The layout as the options that give it.
  std::string layout_options() const {
    return "--ab " + shortest_text(layout_.ab) + " --mn " + shortest_text(layout_.mn) +
           " --first " + std::to_string(layout_.first) + " --last " + std::to_string(layout_.last) +
           " --step " + shortest_text(layout_.station_spacing) + " --line-spacing " +
           shortest_text(layout_.line_spacing) + " --lines " + std::to_string(layout_.lines) +
           " --a-station " + std::to_string(layout_.a_station) + " --unit " +
           shortest_text(layout_.unit);
  }
  std::string placement_text() const {
    const Placement& p = grid_.placement();
    std::string text = std::string("side ") + Grid::side_name(p.side);
    if (p.has_origin) {
      text += ", A at easting " + plain_string(p.easting0) + " northing " +
              plain_string(p.northing0) + ", A->B at azimuth " + plain_string(p.azimuth);
    } else {
      text += ", positions from A (x along A->B, y across)";
    }
    return text;
  }

  OutputStream& out_;
  const Layout& layout_;
  const Grid& grid_;
  std::string k_name_;
  std::vector<Column> columns_;
};

class CsvRows final : public TextRows {
 public:
  using TextRows::TextRows;
  void begin(const std::string&, std::optional<std::int64_t>) override {
    out_.put(grid_.has_origin() ? "station,line,x,y,easting,northing," : "station,line,x,y,");
    put_csv_field(out_, k_name_);
    for (const Column& c : columns_) {
      out_.put(',');
      put_csv_field(out_, c.name);
    }
    out_.put("\r\n");
  }
  void row(const Row& row) override {
    // Station and line, x, y, easting and northing, and K: always room for
    // these in the buffer. Then the cells.
    constexpr std::size_t own = 2 * 21 + 5 * (plain_text_max + 1);
    char* o = out_.room(own);
    o = std::to_chars(o, o + 20, row.station).ptr;
    *o++ = ',';
    o = std::to_chars(o, o + 20, row.line).ptr;
    *o++ = ',';
    o += plain_text(row.at.x, o);
    *o++ = ',';
    o += plain_text(row.at.y, o);
    if (grid_.has_origin()) {
      *o++ = ',';
      o += plain_text(row.at.ground.easting, o);
      *o++ = ',';
      o += plain_text(row.at.ground.northing, o);
    }
    *o++ = ',';
    o += plain_text(row.k, o);
    out_.commit(o);
    put_csv_row_end(out_, row.cells, false);
  }
  bool end(std::string&) override { return true; }
};

class JsonRows final : public TextRows {
 public:
  using TextRows::TextRows;
  void begin(const std::string& description, std::optional<std::int64_t>) override {
    const Placement& p = grid_.placement();
    nlohmann::json placement = {{"side", Grid::side_name(p.side)}};
    placement["origin"] = p.has_origin ? nlohmann::json{p.easting0, p.northing0} : nullptr;
    placement["azimuth"] = p.azimuth;
    names_.push_back(json_string("station"));
    names_.push_back(json_string("line"));
    names_.push_back(json_string("x"));
    names_.push_back(json_string("y"));
    if (grid_.has_origin()) {
      names_.push_back(json_string("easting"));
      names_.push_back(json_string("northing"));
    }
    names_.push_back(json_string(k_name_));
    for (const Column& c : columns_) names_.push_back(json_string(c.name));
    out_.put("{\"description\": ");
    out_.put(json_string(description));
    out_.put(",\n \"layout\": ");
    out_.put(layout_json(layout_));
    out_.put(",\n \"placement\": ");
    out_.put(placement.dump());
    out_.put(",\n \"columns\": [");
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (i > 0) out_.put(", ");
      out_.put(names_[i]);
    }
    out_.put("],\n \"rows\": [");
  }
  void row(const Row& row) override {
    out_.put(rows_++ == 0 ? "\n  {" : ",\n  {");
    std::size_t name = 0;
    auto key = [&] {
      if (name > 0) out_.put(", ");
      out_.put(names_[name++]);
      out_.put(": ");
    };
    key();
    put_integer(out_, row.station);
    key();
    put_integer(out_, row.line);
    key();
    real(row.at.x);
    key();
    real(row.at.y);
    if (grid_.has_origin()) {
      key();
      real(row.at.ground.easting);
      key();
      real(row.at.ground.northing);
    }
    key();
    real(row.k);
    for (const Cell& cell : row.cells) {
      key();
      switch (cell.kind) {
        case Cell::Kind::number: {
          char text[json_real_max];
          out_.put(
              std::string_view(text, static_cast<std::size_t>(json_real_of_text(cell.text, text))));
          break;
        }
        case Cell::Kind::flag:
          out_.put(cell.flag ? "true" : "false");
          break;
        case Cell::Kind::text:
          if (is_json_number(cell.text)) {
            out_.put(cell.text);
          } else {
            out_.put(json_string(cell.text));
          }
          break;
        case Cell::Kind::empty:
          out_.put("null");
          break;
      }
    }
    out_.put('}');
  }
  bool end(std::string&) override {
    out_.put(rows_ > 0 ? "\n ]}\n" : "]}\n");
    return true;
  }

 private:
  // Every real of a row, K included (the double the float converts to,
  // which reads back to the same float), by the one JSON rule.
  void real(double value) {
    char text[json_real_max];
    out_.put(std::string_view(text, static_cast<std::size_t>(json_real(value, text))));
  }
  std::vector<std::string> names_;
  std::int64_t rows_ = 0;
};

// Whitespace-separated columns: a value of several words is made one
// token, so the columns stay aligned for a reader that splits on blanks.
class TokenRows : public TextRows {
 public:
  TokenRows(OutputStream& out, const Layout& layout, const Grid& grid, std::string k_name,
            std::vector<Column> columns, const char* missing)
      : TextRows(out, layout, grid, std::move(k_name), std::move(columns)), missing_(missing) {}

 protected:
  void cells(OutputStream& out, const Row& row, std::string Column::*name) {
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      if ((columns_[i].*name).empty()) continue;
      out.put(' ');
      put_token(out, row.cells[i], missing_);
    }
  }
  void put_real32(OutputStream& out, float value) {
    if (!is_finite(value) && *missing_ == '*') {
      out.put(missing_);
      return;
    }
    put_plain(out, value);
  }
  const char* missing_;
};

// The warning for rows left out of an exchange format beyond A or B.
std::string beyond_text(const char* format, std::int64_t count, const char* one, const char* many) {
  return std::string(format) + ": " + grouped(count) + " " + (count == 1 ? one : many) +
         " left out on line 0 beyond A or B, where the table's K (of signed "
         "differences) is not the factor of the electrodes' distances the inversion packages "
         "compute";
}

// The data of udf, for rows of the grid and readings placed by positions
// alike. The loaders count the data before reading them and stop at
// anything but a number: the data are spooled, and only those with a finite
// K and a number in every required column are kept. Where a column that is
// not required turns out to hold text or gaps, it is cut from every datum
// as the spool is copied.
class UdfData {
 public:
  explicit UdfData(const std::vector<Column>& columns)
      : columns_(columns), gaps_(columns.size(), false), text_(columns.size(), false) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i].udf == "rhoa") rhoa_ = static_cast<std::ptrdiff_t>(i);
    }
  }
  // Tokens the rows write after k and before the columns' (r, i).
  void lead(std::vector<std::string> tokens) { lead_ = std::move(tokens); }
  // The numbers the spooled data's electrodes get in the file, by the
  // numbers they were spooled with (an empty table: as spooled).
  void renumber(std::vector<std::int64_t> numbers) { renumber_ = std::move(numbers); }

  bool open() { return spool_.open(error_); }
  // The text of a datum's cells after k (each after a blank), or false
  // when a required one has no number: the datum is then left out.
  bool cells(std::span<const Cell> cells) {
    line_.clear();
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const Column& column = columns_[i];
      if (column.udf.empty()) continue;
      const Cell& cell = cells[i];
      line_ += ' ';
      if (cell.kind == Cell::Kind::flag) {
        line_ += cell.flag ? '1' : '0';
        continue;
      }
      double value = 0.0;
      if ((cell.kind == Cell::Kind::number ||
           (cell.kind == Cell::Kind::text && is_json_number(cell.text))) &&
          append_udf_number(line_, cell.text, &value)) {
        // pyGIMLi's loader marks a datum with rho_a below its tolerance
        // invalid (DataContainerERT::checkDataValidityLocal, rhoa <
        // TOLERANCE, 1e-12), and leaves it out.
        if (static_cast<std::ptrdiff_t>(i) == rhoa_ && value < 1e-12) ++not_positive_;
        continue;
      }
      if (column.required) {
        ++missing_;
        missing_in_.insert(i);
        return false;
      }
      (cell.kind == Cell::Kind::text && !cell.text.empty() ? text_ : gaps_)[i] = true;
      line_ += '*';
    }
    return true;
  }
  // Where a datum is spooled: its four electrodes and k, then cells_text().
  OutputStream* stream() { return error_.empty() ? &spool_.stream() : nullptr; }
  std::string_view cells_text() const { return line_; }
  void written() { ++rows_; }

  // The data count, the tokens, the data and the topography's 0.
  bool end(OutputStream& out, const std::string& k_name, std::string& error) {
    if (!error_.empty()) {
      error = error_;
      return false;
    }
    // The fields of a spooled datum cut from it: a b m n k are 0 to 4.
    std::vector<bool> cut;
    bool cutting = false;
    put_integer(out, rows_);
    out.put("\n# a b m n ");
    out.put(k_name);
    for (const std::string& token : lead_) {
      out.put(' ');
      out.put(token);
    }
    const std::size_t fixed = 5 + lead_.size();
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i].udf.empty()) continue;
      const bool left = gaps_[i] || text_[i];
      cut.push_back(left);
      cutting = cutting || left;
      if (left) continue;
      out.put(' ');
      out.put(columns_[i].udf);
    }
    out.put('\n');
    // The electrode numbers a b m n, as the list written before the data
    // numbers them (renumbered: only the electrodes used, in order).
    const auto copy_line = [&](std::string_view line, OutputStream& to) {
      bool first = true;
      each_field(line, [&](std::size_t field, std::string_view text) {
        if (field >= fixed && cut[field - fixed]) return;
        if (!first) to.put(' ');
        first = false;
        if (field < 4 && !renumber_.empty()) {
          put_integer(to, renumber_[spooled_number(text)]);
        } else {
          to.put(text);
        }
      });
      to.put('\n');
    };
    const bool copied = cutting || !renumber_.empty() ? spool_.copy_lines_to(out, error, copy_line)
                                                      : spool_.copy_to(out, error);
    if (!copied) return false;
    out.put("0\n");
    return true;
  }

  // The data and columns left out for want of numbers, one warning a kind.
  void left_out(std::vector<std::string>& said) const {
    if (missing_ > 0) {
      std::vector<std::string> names;
      for (const std::size_t i : missing_in_) names.push_back(columns_[i].name);
      said.push_back("udf: " + grouped(missing_) + (missing_ == 1 ? " datum" : " data") +
                     " left out, a reading not taken or no number in " + some_names(names));
    }
    std::vector<std::string> text, gaps;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (text_[i]) text.push_back(columns_[i].name);
      if (gaps_[i] && !text_[i]) gaps.push_back(columns_[i].name);
    }
    if (!text.empty()) said.push_back("udf: columns of text left out: " + some_names(text));
    if (!gaps.empty()) {
      said.push_back("udf: columns with empty cells left out: " + some_names(gaps));
    }
    std::vector<std::string> renamed;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i].renamed && !text_[i] && !gaps_[i]) {
        renamed.push_back(columns_[i].name + " as " + columns_[i].udf);
      }
    }
    if (!renamed.empty()) {
      said.push_back(
          "udf: columns renamed, since the inversion packages' loaders would read "
          "their names as fields of their own or as another column: " +
          some_names(renamed));
    }
    if (not_positive_ > 0) {
      said.push_back("udf: " + grouped(not_positive_) +
                     (not_positive_ == 1 ? " datum has" : " data have") +
                     " an apparent resistivity of zero or below, written as " +
                     (not_positive_ == 1 ? "it is" : "they are") +
                     "; pyGIMLi's loader (DataContainerERT) marks such data invalid and drops " +
                     (not_positive_ == 1 ? "it" : "them") + " when it loads the file");
    }
  }

 private:
  const std::vector<Column>& columns_;
  Spool spool_;
  std::string error_;
  std::string line_;
  std::vector<bool> gaps_, text_;
  std::set<std::size_t> missing_in_;  // the required columns data lacked
  std::int64_t rows_ = 0, missing_ = 0;
  std::vector<std::string> lead_;
  std::vector<std::int64_t> renumber_;
  std::ptrdiff_t rhoa_ = -1;
  std::int64_t not_positive_ = 0;
};

// Coordinates one loader takes for an electrode at infinity, said where
// electrodes have them.
constexpr double remote_beyond = 9999.0;
std::string remote_text(double largest) {
  return "udf: electrodes at coordinates beyond 9999 (up to " + plain_string(largest) +
         "), which one of the inversion packages takes for remote electrodes";
}

class UdfRows final : public TokenRows {
 public:
  UdfRows(OutputStream& out, const Layout& layout, const Grid& grid, const Electrodes& electrodes,
          std::string k_name, std::vector<Column> columns)
      : TokenRows(out, layout, grid, std::move(k_name), std::move(columns), "*"),
        electrodes_(electrodes),
        data_(columns_) {
    // Where the voltage is written, its resistance V / I comes first (both
    // loaders take r before working one out; ResIPy would otherwise take
    // rho_a over its own K), and the current with it where no column has it.
    const auto has = [this](const char* token) {
      return std::any_of(columns_.begin(), columns_.end(),
                         [token](const Column& c) { return c.udf == token; });
    };
    with_r_ = has("u") && !has("r");
    with_i_ = has("u") && !has("i");
    std::vector<std::string> lead;
    if (with_r_) lead.emplace_back("r");
    if (with_i_) lead.emplace_back("i");
    data_.lead(std::move(lead));
  }

  // The electrodes are listed once the data are in: only those some datum
  // uses (readings of a tenth of the layout list a tenth of its electrodes).
  void begin(const std::string&, std::optional<std::int64_t>) override {
    used_.assign(static_cast<std::size_t>(electrodes_.count()) + 1, false);
    data_.open();
  }
  void row(const Row& row) override {
    OutputStream* out = data_.stream();
    if (out == nullptr) return;
    if (!gives_rho_a(row.k)) {
      ++no_k_;
      return;
    }
    if (grid_.beyond_a_or_b(row.station, row.line)) {
      ++beyond_;
      return;
    }
    if (!data_.cells(row.cells)) return;
    if ((with_r_ && !is_finite(row.resistance)) || (with_i_ && !is_finite(row.current))) {
      ++no_r_;
      return;
    }
    const auto [m, n] = electrodes_.mn(row.record, row.line);
    for (const std::int64_t e : {std::int64_t{1}, std::int64_t{2}, m, n}) {
      used_[static_cast<std::size_t>(e)] = true;
    }
    out->put("1 2 ");
    put_integer(*out, m);
    out->put(' ');
    put_integer(*out, n);
    out->put(' ');
    put_udf_real(*out, row.k);
    if (with_r_) {
      out->put(' ');
      put_udf_real(*out, row.resistance);
    }
    if (with_i_) {
      out->put(' ');
      put_udf_real(*out, row.current);
    }
    out->put(data_.cells_text());
    out->put('\n');
    data_.written();
  }
  bool end(std::string& error) override {
    std::vector<std::int64_t> numbers(used_.size(), 0);
    std::int64_t listed = 0;
    for (std::size_t e = 1; e < used_.size(); ++e) {
      if (used_[e]) numbers[e] = ++listed;
    }
    put_integer(out_, listed);
    out_.put("\n# x y z\n");
    const bool global = grid_.placement().udf_global;
    std::size_t number = 0;
    electrodes_.each([&](double x, double y) {
      if (!used_[++number]) return;
      const Ground g = global ? grid_.ground(x, y) : Ground{x, y};
      put_udf_real(out_, g.easting);
      out_.put(' ');
      put_udf_real(out_, g.northing);
      out_.put(" 0.0\n");
      largest_ = std::max({largest_, std::fabs(g.easting), std::fabs(g.northing)});
    });
    data_.renumber(std::move(numbers));
    return data_.end(out_, k_name_, error);
  }
  std::vector<std::string> left_out() const override {
    std::vector<std::string> said;
    if (no_k_ > 0) {
      said.push_back("udf: " + grouped(no_k_) + (no_k_ == 1 ? " datum" : " data") +
                     " left out where K is zero or not finite (no apparent resistivity)");
    }
    if (beyond_ > 0) said.push_back(beyond_text("udf", beyond_, "datum", "data"));
    if (no_r_ > 0) {
      said.push_back("udf: " + grouped(no_r_) + (no_r_ == 1 ? " datum" : " data") +
                     " left out without a resistance V / I");
    }
    // pyGIMLi's loader takes electrodes less than 1e-3 apart (a millimetre
    // in metres) for one (createSensor's tolerance).
    const double along = std::fabs(static_cast<double>(layout_.mn));
    const double step = grid_.stations() > 1
                            ? std::fabs(grid_.x(grid_.station(2)) - grid_.x(grid_.station(1)))
                            : std::numeric_limits<double>::infinity();
    const double across = grid_.last_line() > grid_.first_line()
                              ? std::fabs(static_cast<double>(layout_.line_spacing))
                              : std::numeric_limits<double>::infinity();
    const double closest = std::min({along, step, across});
    if (closest > 0.0 && closest < 1e-3) {
      said.push_back("udf: electrodes of the layout stand " + rounded_text(closest) +
                     " apart, less than the 0.001 within which pyGIMLi's loader takes two "
                     "electrodes for one: it would merge them");
    }
    if (largest_ > remote_beyond) {
      said.push_back(remote_text(largest_) + (grid_.placement().udf_global
                                                  ? "; local coordinates (the default) are smaller"
                                                  : ""));
    }
    data_.left_out(said);
    return said;
  }

 private:
  const Electrodes& electrodes_;
  UdfData data_;
  double largest_ = 0.0;
  std::int64_t no_k_ = 0, beyond_ = 0, no_r_ = 0;
  bool with_r_ = false, with_i_ = false;
  std::vector<bool> used_;  // by electrode number, from 1
};

// The 3-D protocol: measurements by the survey line and number of each
// electrode, with the electrodes in a file of their own. The count comes
// first, so the measurements are spooled.
class ProtocolRows final : public TokenRows {
 public:
  ProtocolRows(OutputStream& out, const Layout& layout, const Grid& grid,
               const Electrodes& electrodes, std::vector<Column> columns,
               OutputStream& electrode_file)
      : TokenRows(out, layout, grid, "k", std::move(columns), "*"),
        electrodes_(electrodes),
        electrode_file_(electrode_file) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i].udf == "ip") ip_ = static_cast<std::ptrdiff_t>(i);
    }
  }

  // Only the electrodes some measurement uses are listed, once the
  // measurements are in, numbered along each line without gaps (an older
  // reader wants them so).
  void begin(const std::string&, std::optional<std::int64_t>) override {
    used_.assign(static_cast<std::size_t>(electrodes_.count()) + 1, false);
    std::string error;
    if (!spool_.open(error)) spool_error_ = error;
  }
  void row(const Row& row) override {
    if (!spool_error_.empty()) return;
    if (!gives_rho_a(row.k)) {
      ++no_k_;
      return;
    }
    // A measured R stands wherever it was measured; one expected from K
    // only where K is the factor of the electrodes' positions.
    if (!row.measured && grid_.beyond_a_or_b(row.station, row.line)) {
      ++beyond_;
      return;
    }
    std::string_view ip;
    if (ip_ >= 0) {
      const Cell& cell = row.cells[static_cast<std::size_t>(ip_)];
      const bool number = cell.kind == Cell::Kind::number ||
                          (cell.kind == Cell::Kind::text && is_json_number(cell.text));
      if (!number) {
        ++missing_;
        return;
      }
      ip = cell.text;
    }
    if (!is_finite(row.resistance)) {
      ++missing_;
      return;
    }
    OutputStream& out = spool_.stream();
    put_integer(out, ++rows_);
    const auto [m, n] = electrodes_.mn(row.record, row.line);
    // Spooled by their numbers in the layout; written by line and number.
    for (const std::int64_t electrode : {std::int64_t{1}, std::int64_t{2}, m, n}) {
      used_[static_cast<std::size_t>(electrode)] = true;
      out.put(' ');
      put_integer(out, electrode);
    }
    out.put(' ');
    put_plain(out, row.resistance);
    if (ip_ >= 0) {
      out.put(' ');
      out.put(ip);
    }
    out.put('\n');
  }
  bool end(std::string& error) override {
    if (!spool_error_.empty()) {
      error = spool_error_;
      return false;
    }
    // Each used electrode's line, and its number along that line among
    // the used ones.
    std::vector<Electrodes::OnLine> at(used_.size(), Electrodes::OnLine{0, 0});
    std::unordered_map<std::int64_t, std::int64_t> along;
    OutputStream& file = electrode_file_;
    file.put("label,x,y,z,buried,remote\n");
    const bool global = grid_.placement().udf_global;
    std::size_t number = 0;
    electrodes_.each([&](double x, double y) {
      if (!used_[++number]) return;
      const std::int64_t line = electrodes_.on_line(static_cast<std::int64_t>(number)).line;
      at[number] = {line, ++along[line]};
      put_integer(file, line);
      file.put(' ');
      put_integer(file, at[number].number);
      file.put(',');
      const Ground g = global ? grid_.ground(x, y) : Ground{x, y};
      put_plain(file, g.easting);
      file.put(',');
      put_plain(file, g.northing);
      file.put(",0,0,0\n");
    });
    put_integer(out_, rows_);
    out_.put('\n');
    return spool_.copy_lines_to(out_, error, [&at](std::string_view line, OutputStream& to) {
      each_field(line, [&](std::size_t field, std::string_view text) {
        if (field > 0) to.put(' ');
        if (field >= 1 && field <= 4) {
          const Electrodes::OnLine& e = at[spooled_number(text)];
          put_integer(to, e.line);
          to.put(' ');
          put_integer(to, e.number);
        } else {
          to.put(text);
        }
      });
      to.put('\n');
    });
  }
  std::vector<std::string> left_out() const override {
    std::vector<std::string> said;
    if (no_k_ > 0) {
      said.push_back("protocol: " + grouped(no_k_) +
                     (no_k_ == 1 ? " measurement" : " measurements") +
                     " left out where K is zero or not finite");
    }
    if (missing_ > 0) {
      said.push_back("protocol: " + grouped(missing_) +
                     (missing_ == 1 ? " measurement" : " measurements") +
                     " left out, a reading not taken" + (ip_ >= 0 ? " or no chargeability" : ""));
    }
    if (beyond_ > 0)
      said.push_back(beyond_text("protocol", beyond_, "measurement", "measurements"));
    return said;
  }

 private:
  const Electrodes& electrodes_;
  OutputStream& electrode_file_;
  std::ptrdiff_t ip_ = -1;
  Spool spool_;
  std::string spool_error_;
  std::int64_t rows_ = 0, no_k_ = 0, missing_ = 0, beyond_ = 0;
  std::vector<bool> used_;  // by electrode number, from 1
};

class XyzRows final : public TokenRows {
 public:
  XyzRows(OutputStream& out, const Layout& layout, const Grid& grid, std::string k_name,
          std::vector<Column> columns)
      : TokenRows(out, layout, grid, std::move(k_name), std::move(columns), "*") {}

  void begin(const std::string& description, std::optional<std::int64_t>) override {
    out_.put("/ rhofac ");
    out_.put(RHOFAC_VERSION);
    out_.put(": ");
    out_.put(to_utf8(description));
    out_.put("\n/ layout: ");
    out_.put(layout_options());
    out_.put("\n/ ");
    out_.put(placement_text());
    out_.put("\n/ ");
    out_.put(grid_.has_origin() ? "X (easting) Y (northing)" : "X (x from A) Y (y from line 0)");
    out_.put("\n/ X Y STATION ");
    for (char c : k_name_) out_.put(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    for (const Column& c : columns_) {
      if (c.xyz.empty()) continue;
      out_.put(' ');
      out_.put(c.xyz);
    }
    out_.put('\n');
  }
  void row(const Row& row) override {
    if (!started_ || row.line != line_) {
      started_ = true;
      line_ = row.line;
      out_.put("Line ");
      put_integer(out_, row.line);
      out_.put('\n');
    }
    const double x = grid_.has_origin() ? row.at.ground.easting : row.at.x;
    const double y = grid_.has_origin() ? row.at.ground.northing : row.at.y;
    put_plain(out_, x);
    out_.put(' ');
    put_plain(out_, y);
    out_.put(' ');
    put_integer(out_, row.station);
    out_.put(' ');
    put_real32(out_, row.k);
    cells(out_, row, &Column::xyz);
    out_.put('\n');
  }
  bool end(std::string&) override { return true; }
  bool line_major() const override { return true; }

 private:
  bool started_ = false;
  std::int64_t line_ = 0;
};

// The names the inversion packages' loaders read as fields of their own,
// in lower case, letters only (a udf token has nothing else):
//   pyGIMLi, core/src/datacontainer.cpp, DataContainer::initTokenTranslator
//     (err std error, t) and the fields it sets on loading (valid);
//   pyGIMLi, core/src/bert/bertDataContainer.cpp, DataContainerERT::init
//     (a b m n i u r err k rhoa ip iperr) and ::initTokenTranslator (c p
//     for c1 c2 p1 p2 need digits; rhoa ra rs rhos, eca, r rho imp z,
//     ip phase phi, iperr phierr, u v, i, k);
//   ResIPy, src/resipy/parsers.py, bertParser's lists (r rho, rhoa ra, ip,
//     i u, err, iperr).
// pyGIMLi lowers only a name's first letter before it looks the name up
// (DataContainer::translateAlias), ResIPy none; compared here without case.
constexpr std::string_view loader_tokens[] = {
    "a",   "b",   "m",     "n", "k",     "r", "rho", "rhoa",  "ra",  "rs",    "rhos",
    "eca", "imp", "z",     "u", "v",     "i", "ip",  "phase", "phi", "iperr", "phierr",
    "err", "std", "error", "t", "valid", "x", "y",   "s",     "g"};

// The digits' names, for tokens of letters.
constexpr std::string_view digit_names[] = {"zero", "one", "two",   "three", "four",
                                            "five", "six", "seven", "eight", "nine"};

// b, c, ... z, bb, bc, ...: the suffix that makes the n-th (from 2) of a
// token unique among tokens of letters.
std::string letter_suffix(int n) {
  std::string suffix;
  for (int k = n - 1; k > 0; k /= 26)
    suffix.insert(suffix.begin(), static_cast<char>('a' + k % 26));
  return suffix;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A hash of three numbers, for places kept in hashed sets.
struct TripleHash {
  template <typename T>
  std::size_t operator()(const std::array<T, 3>& key) const {
    std::size_t h = 0;
    for (const T v : key) h = h * 1000003u ^ std::hash<T>{}(v);
    return h;
  }
};

}  // namespace

bool loader_token(std::string_view token) {
  return std::find(std::begin(loader_tokens), std::end(loader_tokens), lowered(token)) !=
         std::end(loader_tokens);
}

Column passed_column(const std::string& name) {
  std::string xyz;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    xyz += std::isspace(u) || c == '"' ? '_' : c;
  }
  if (xyz.empty()) xyz = "_";
  // One word of letters: ResIPy's reader splits the names' line at
  // anything else (bertParser, [A-Za-z\/]+; '/' is a unit to pyGIMLi).
  std::string udf;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && std::isalpha(u) != 0) {
      udf += static_cast<char>(std::tolower(u));
    } else if (c >= '0' && c <= '9') {
      udf += digit_names[c - '0'];
    }
  }
  Column column{name, udf, xyz, false};
  if (udf.empty() || loader_token(udf)) {
    column.udf = "input" + udf;
    column.renamed = true;
  }
  return column;
}

void add_passed_columns(const ReadingColumns& readings, std::vector<Column>& columns,
                        std::vector<int>& shifts) {
  for (std::size_t j = 0; j < readings.passed.size(); ++j) {
    Column column = passed_column(readings.passed_names[j]);
    const auto at = static_cast<std::ptrdiff_t>(readings.passed[j]);
    if (at == readings.chargeability || at == readings.deviation) {
      column.udf = at == readings.chargeability ? "ip" : "err";
      column.renamed = false;
      column.required = true;
    }
    shifts.push_back(at == readings.deviation ? 2 : 0);
    columns.push_back(std::move(column));
  }
}

void PassedNumbers::put_one(std::string_view text, Cell& cell, std::size_t j) {
  if (is_missing(text)) {
    cell = Cell{};
  } else if (const std::optional<double> value = field_real(text, delimiter_, shifts_[j])) {
    char* out = texts_[j].data();
    cell = Cell{Cell::Kind::number,
                std::string_view(out, static_cast<std::size_t>(plain_text(*value, out))), false};
  }
}

void make_tokens_unique(std::vector<Column>& columns) {
  {
    std::unordered_set<std::string> used = {
        "station", "line", "x", "y",       "easting", "northing", "k", "dk", "a", "b",
        "m",       "n",    "z", "STATION", "LINE",    "X",        "Y", "K",  "DK"};
    for (Column& column : columns) {
      std::string& name = column.xyz;
      if (name.empty()) continue;
      const std::string base = name;
      for (int n = 2; used.count(name) != 0; ++n) name = base + "_" + std::to_string(n);
      used.insert(name);
    }
  }
  // udf: the tokens the rows write themselves, and the columns' in turn,
  // without case (pyGIMLi lowers a name's first letter).
  std::unordered_set<std::string> used = {"a", "b", "m", "n", "k", "dk"};
  for (Column& column : columns) {
    std::string& name = column.udf;
    if (name.empty()) continue;
    const std::string base = name;
    for (int n = 2; used.count(lowered(name)) != 0; ++n) {
      name = base + letter_suffix(n);
      column.renamed = true;
    }
    used.insert(lowered(name));
  }
}

struct PlacedUdfWriter::State {
  State(OutputStream& to, std::vector<Column> of)
      : out(to), columns(std::move(of)), data(columns) {}
  OutputStream& out;
  std::vector<Column> columns;
  UdfData data;
  std::vector<Point3> electrodes;  // as first met
  // Electrodes by the 1 mm cube they stand in, to find those within 1 mm:
  // the last one in each cube, and before each the one before it in its
  // cube (0: none). Held for every electrode until the end, so kept small.
  std::unordered_map<std::array<std::int64_t, 3>, std::int64_t, TripleHash> cells;
  std::vector<std::int64_t> before;
  std::int64_t no_k = 0, merged = 0, merged_data = 0;
  double largest = 0.0;

  // pyGIMLi's loader makes an electrode less than 1 mm from one before it
  // (after rounding to 1e-12) that one: the last such before it
  // (createSensor's tolerance, core/src/datacontainer.h; DataContainer::
  // load). The file does the same, so that its electrodes are the loader's.
  static constexpr double snap = 1e-3;
  static std::array<double, 3> key_of(const Point3& p) {
    return {loader_key(p.x), loader_key(p.y), loader_key(p.z)};
  }
  std::int64_t number_of(const Point3& p, bool& merged_here) {
    const std::array<double, 3> at = key_of(p);
    // Cubes beyond 2^62 mm are one at each end: far past any survey, and
    // the distance still decides.
    constexpr double edge = 4.6e18;
    std::array<std::int64_t, 3> cell{};
    for (std::size_t a = 0; a < 3; ++a) {
      cell[a] = static_cast<std::int64_t>(std::clamp(std::floor(at[a] / snap), -edge, edge));
    }
    std::int64_t found = 0;
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
          const auto near = cells.find({cell[0] + dx, cell[1] + dy, cell[2] + dz});
          if (near == cells.end()) continue;
          for (std::int64_t number = near->second; number > 0;
               number = before[static_cast<std::size_t>(number - 1)]) {
            const std::array<double, 3> q =
                key_of(electrodes[static_cast<std::size_t>(number - 1)]);
            const double d =
                std::sqrt((q[0] - at[0]) * (q[0] - at[0]) + (q[1] - at[1]) * (q[1] - at[1]) +
                          (q[2] - at[2]) * (q[2] - at[2]));
            if (d < snap) found = std::max(found, number);
          }
        }
      }
    }
    if (found > 0) {
      if (key_of(electrodes[static_cast<std::size_t>(found - 1)]) != at) {
        merged_here = true;
        if (seen_apart.insert(at).second) ++merged;
      }
      return found;
    }
    electrodes.push_back(p);
    const auto number = static_cast<std::int64_t>(electrodes.size());
    std::int64_t& last = cells[cell];
    before.push_back(last);
    last = number;
    largest = std::max({largest, std::fabs(p.x), std::fabs(p.y)});
    return number;
  }
  // The positions taken for another electrode less than 1 mm away.
  std::unordered_set<std::array<double, 3>, TripleHash> seen_apart;
};

PlacedUdfWriter::PlacedUdfWriter(OutputStream& out, std::vector<Column> columns)
    : state_(std::make_unique<State>(out, std::move(columns))) {}

PlacedUdfWriter::~PlacedUdfWriter() = default;

bool PlacedUdfWriter::begin(std::string& error) {
  if (state_->data.open()) return true;
  return state_->data.end(state_->out, "k", error);  // says why it could not
}

void PlacedUdfWriter::datum(const std::array<Point3, 4>& at, double k,
                            std::span<const Cell> cells) {
  State& s = *state_;
  OutputStream* out = s.data.stream();
  if (out == nullptr) return;
  if (!is_finite(k) || k == 0.0) {
    ++s.no_k;
    return;
  }
  if (!s.data.cells(cells)) return;
  bool merged = false;
  for (std::size_t e = 0; e < 4; ++e) {
    put_integer(*out, s.number_of(at[e], merged));
    out->put(' ');
  }
  if (merged) ++s.merged_data;
  put_udf_real(*out, k);
  out->put(s.data.cells_text());
  out->put('\n');
  s.data.written();
}

bool PlacedUdfWriter::end(std::string& error) {
  State& s = *state_;
  put_integer(s.out, static_cast<std::int64_t>(s.electrodes.size()));
  s.out.put("\n# x y z\n");
  for (const Point3& p : s.electrodes) {
    put_udf_real(s.out, p.x);
    s.out.put(' ');
    put_udf_real(s.out, p.y);
    s.out.put(' ');
    put_udf_real(s.out, p.z);
    s.out.put('\n');
  }
  return s.data.end(s.out, "k", error);
}

std::vector<std::string> PlacedUdfWriter::left_out() const {
  const State& s = *state_;
  std::vector<std::string> said;
  if (s.no_k > 0) {
    said.push_back("udf: " + grouped(s.no_k) + (s.no_k == 1 ? " datum" : " data") +
                   " left out without a usable K (coincident electrodes)");
  }
  s.data.left_out(said);
  if (s.merged > 0) {
    said.push_back(
        "udf: " + grouped(s.merged) +
        (s.merged == 1 ? " electrode position stands" : " electrode positions stand") +
        " less than 1 mm from an electrode before it and " + (s.merged == 1 ? "is" : "are") +
        " that electrode in the file, as pyGIMLi's loader takes them; " + grouped(s.merged_data) +
        (s.merged_data == 1 ? " datum uses" : " data use") + " such a position");
  }
  if (s.largest > remote_beyond) said.push_back(remote_text(s.largest));
  return said;
}

std::unique_ptr<FreeRowWriter> make_free_row_writer(RowFormat format, OutputStream& out,
                                                    std::vector<std::string> names,
                                                    std::size_t own) {
  if (format == RowFormat::csv) return std::make_unique<FreeCsvRows>(out, std::move(names));
  if (format == RowFormat::json) return std::make_unique<FreeJsonRows>(out, std::move(names));
  if (format == RowFormat::xyz) return std::make_unique<FreeXyzRows>(out, std::move(names), own);
  return nullptr;
}

std::unique_ptr<RowWriter> make_row_writer(RowFormat format, OutputStream& out,
                                           const Layout& layout, const Grid& grid,
                                           const Electrodes* electrodes, std::string k_name,
                                           std::vector<Column> columns,
                                           OutputStream* electrode_file) {
  switch (format) {
    case RowFormat::csv:
      return std::make_unique<CsvRows>(out, layout, grid, std::move(k_name), std::move(columns));
    case RowFormat::json:
      return std::make_unique<JsonRows>(out, layout, grid, std::move(k_name), std::move(columns));
    case RowFormat::udf:
      return std::make_unique<UdfRows>(out, layout, grid, *electrodes, std::move(k_name),
                                       std::move(columns));
    case RowFormat::protocol:
      return std::make_unique<ProtocolRows>(out, layout, grid, *electrodes, std::move(columns),
                                            *electrode_file);
    case RowFormat::xyz:
      break;
  }
  return std::make_unique<XyzRows>(out, layout, grid, std::move(k_name), std::move(columns));
}

}  // namespace rhofac::tools

namespace rhofac::tools {

std::string protocol_electrode_file(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.rfind('.');
  const bool has_extension =
      dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
  return (has_extension ? path.substr(0, dot) : path) + "-electrodes.csv";
}

}  // namespace rhofac::tools
