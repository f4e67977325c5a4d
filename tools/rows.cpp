/*
 * Writes table rows as CSV, JSON, UDF or XYZ text and numbers the electrodes that the UDF form
 * refers to. Electrodes merges the M and N positions of a line so that each distinct position gets
 * one number; the UDF writer lists the positions first and then names them by number in its rows.
 * make_row_writer picks the writer, which is used as begin once, row for each record, then end.
 * The writers keep references to the stream, layout, grid and electrodes, so those must outlive
 * them. Write errors stay in the stream, and end reports only a writer's own failures.
 */
#include "rows.hpp"

#include <nlohmann/json.hpp>

#include "numbers.hpp"
#include "table_output.hpp"

namespace rhofac::tools {

// M and N each run in station order, so one merge of the two runs numbers
// every electrode of a line in order of position; equal positions are
// neighbours in it and take one number. visit(position, number, first,
// is_m, station index) sees every M and N; first is set where a number is
// new. Run once to number, and again to list the positions, rather than
// holding them.
template <typename Visit>
void Electrodes::merge(Visit visit) const {
  // m_ must already have its final size, as that is the number of stations walked. For stations at
  // 0, 10 and 20 with MN 10, M stands at -5, 5, 15 and N at 5, 15, 25; the merge numbers -5, 5,
  // 15, 25 as 0 to 3, giving m_ = {0, 1, 2} and n_ = {1, 2, 3}.
  const auto s = m_.size();
  auto x = [&](std::size_t i) { return grid_.x(grid_.station(static_cast<std::int64_t>(i) + 1)); };
  // Stations may run towards smaller x, and then both runs fall; comparing in the direction of
  // travel keeps one merge valid for both cases.
  const bool ascending = s < 2 || x(1) > x(0);
  auto before = [ascending](double a, double b) { return ascending ? a < b : a > b; };
  std::size_t i = 0, j = 0;
  std::int32_t number = -1;
  double last = 0.0;
  while (i < s || j < s) {
    // M is taken when N has run out or when the next N does not come strictly before it, so at
    // equal positions M is visited first and N then shares its number.
    const bool take_m = j >= s || (i < s && !before(x(j) + half_, x(i) - half_));
    const double position = take_m ? x(i) - half_ : x(j) + half_;
    // The test on number is needed because last starts at 0.0, which may be the true first
    // position. Positions are compared exactly, so two that differ in the last bit count as two
    // electrodes.
    const bool first = number < 0 || position != last;
    if (first) {
      ++number;
      last = position;
    }
    // The postfix increment moves along the run just used while visit still gets the index before
    // the step.
    visit(position, number, first, take_m, take_m ? i++ : j++);
  }
}

// Sizes both vectors, then fills them in one merge, noting on the way how many distinct positions
// a line has and which of them coincide with A at 0 or with B at ab_.
Electrodes::Electrodes(const Layout& layout, const TableShape& shape, const Grid& grid)
    : grid_(grid),
      ab_(layout.ab),
      half_(static_cast<double>(layout.mn) / 2.0),
      zero_spacing_(layout.line_spacing == 0.0f) {
  // Holds one entry per station, one fewer than shape.records. The clamp keeps an empty table from
  // wrapping round to a huge unsigned size.
  const auto s = static_cast<std::size_t>(std::max<std::int64_t>(shape.records - 1, 0));
  m_.resize(s);
  n_.resize(s);
  merge([this](double position, std::int32_t number, bool first, bool is_m, std::size_t i) {
    (is_m ? m_ : n_)[i] = number;
    if (!first) return;
    per_line_ = number + 1;
    if (position == 0.0 && at_a_ < 0) at_a_ = number;
    if (position == ab_ && at_b_ < 0) at_b_ = number;
  });
  per_zero_line_ = per_line_ - (at_a_ >= 0) - (at_b_ >= 0 && at_b_ != at_a_);
}

// The 2 are A and B. At zero spacing the lines lie on top of each other and count once. Otherwise,
// with three lines in the same example, this is 2 + 3 + 2 * 4 = 13.
std::int64_t Electrodes::count() const {
  if (zero_spacing_) return 2 + per_zero_line_;
  return 2 + per_zero_line_ + (grid_.line_count() - 1) * per_line_;
}

std::int64_t Electrodes::local(std::int32_t index, bool zero_line) const {
  if (!zero_line) return index;
  if (index == at_a_) return -1;
  if (index == at_b_) return -2;
  return index - (at_a_ >= 0 && at_a_ < index) - (at_b_ >= 0 && at_b_ != at_a_ && at_b_ < index);
}

std::int64_t Electrodes::base(std::int64_t line) const {
  if (zero_spacing_) return 2;
  const std::int64_t lines_before = line - grid_.first_line();
  const bool zero_before = line > 0;
  return 2 + lines_before * per_line_ + (zero_before ? per_zero_line_ - per_line_ : 0);
}

std::pair<std::int64_t, std::int64_t> Electrodes::mn(std::int64_t record,
                                                     std::int64_t line) const {
  const bool zero = on_line_zero(line);
  const std::int64_t base = this->base(line);
  auto number = [&](std::int32_t index) -> std::int64_t {
    const std::int64_t l = local(index, zero);
    return l == -1 ? 1 : l == -2 ? 2 : base + l + 1;
  };
  const auto i = static_cast<std::size_t>(record - 1);
  return {number(m_[i]), number(n_[i])};
}

// Hands over the positions in the order that mn() numbers them: A, B, then each line from the
// first to the last. The order and the electrodes left out must stay in step with base() and
// local(), or rows would point at the wrong positions.
template <typename Put>
void Electrodes::each(Put put) const {
  put(0.0, 0.0);
  put(static_cast<double>(ab_), 0.0);
  for (std::int64_t line = grid_.first_line(); line <= grid_.last_line(); ++line) {
    if (zero_spacing_ && line != 0) continue;
    const bool zero = on_line_zero(line);
    const double y = zero ? 0.0 : grid_.y(line);
    merge([&](double position, std::int32_t number, bool first, bool, std::size_t) {
      if (first && !(zero && (number == at_a_ || number == at_b_))) put(position, y);
    });
  }
}

namespace {

// A JSON number as the grammar has it, so passed-through text that is one
// stays a number and anything else becomes a string.
bool is_json_number(std::string_view t) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  // A leading zero must stand alone: after the 0 of "007" the index stops at 1, the final length
  // test fails, and the text is treated as a string.
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    // The grammar wants a digit after the point, so "5." is refused; ".5" has already failed for
    // want of a digit before it.
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// The shortest text that reads back to the same value, in plain digits.
template <typename Real>
void put_plain(OutputStream& out, Real value) {
  char text[plain_text_max];
  // plain_text writes no terminator, so the length it returns is the only mark of where the text
  // ends.
  out.put(std::string_view(text, static_cast<std::size_t>(plain_text(value, text))));
}

// A double quote disqualifies a text because a reader would take it as the start of a quoted
// value. An empty text is no token either, and cells() handles it separately.
bool is_single_token(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    if (c == ' ' || c == '\t' || c == '"' || c == '\r' || c == '\n') return false;
  }
  return true;
}

// What the text formats share: the output, the layout and grid behind the rows, and the column
// names. columns_ runs parallel to the cells of a row, so both must have the same length and
// order.
class TextRows : public RowWriter {
 public:
  TextRows(OutputStream& out, const Layout& layout, const Grid& grid, std::string k_name,
           std::vector<Column> columns)
      : out_(out), layout_(layout), grid_(grid), k_name_(std::move(k_name)),
        columns_(std::move(columns)) {}

 protected:
  // The layout as the options that give it.
  std::string layout_options() const {
    // shortest_text reads back to the same float, so the options as printed rebuild exactly this
    // layout.
    return "--ab " + shortest_text(layout_.ab) + " --mn " + shortest_text(layout_.mn) +
           " --first " + std::to_string(layout_.first) + " --last " +
           std::to_string(layout_.last) + " --step " + shortest_text(layout_.station_spacing) +
           " --line-spacing " + shortest_text(layout_.line_spacing) + " --lines " +
           std::to_string(layout_.lines) + " --a-station " + std::to_string(layout_.a_station) +
           " --unit " + shortest_text(layout_.unit);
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

// One header record, then one record per row, with lines ended by CR LF. Easting and northing
// appear only when the grid has an origin, and begin() and row() must make that choice alike to
// keep the columns aligned.
class CsvRows final : public TextRows {
 public:
  using TextRows::TextRows;
  void begin(const std::string&, std::optional<std::int64_t>) override {
    out_.put(grid_.has_origin() ? "station,line,x,y,easting,northing," : "station,line,x,y,");
    field(k_name_);
    for (const Column& c : columns_) {
      out_.put(',');
      field(c.name);
    }
    out_.put("\r\n");
  }
  void row(const Row& row) override {
    put_integer(out_, row.station);
    out_.put(',');
    put_integer(out_, row.line);
    const double x = grid_.x(row.station), y = grid_.y(row.line);
    out_.put(',');
    put_plain(out_, x);
    out_.put(',');
    put_plain(out_, y);
    if (grid_.has_origin()) {
      const Ground g = grid_.ground(x, y);
      out_.put(',');
      put_plain(out_, g.easting);
      out_.put(',');
      put_plain(out_, g.northing);
    }
    out_.put(',');
    put_plain(out_, row.k);
    for (const Cell& cell : row.cells) {
      out_.put(',');
      // Numbers pass through as they came, unquoted; an empty cell leaves nothing after its comma,
      // so the field count stays the same.
      switch (cell.kind) {
        case Cell::Kind::number:
          out_.put(cell.text);
          break;
        case Cell::Kind::flag:
          out_.put(cell.flag ? "true" : "false");
          break;
        case Cell::Kind::text:
          field(cell.text);
          break;
        case Cell::Kind::empty:
          break;
      }
    }
    out_.put("\r\n");
  }
  bool end(std::string&) override { return true; }

 private:
  // Quoted where a reader would otherwise split or join it.
  void field(std::string_view text) {
    bool plain = true;
    for (char c : text) plain = plain && c != ',' && c != '"' && c != '\r' && c != '\n';
    if (plain) {
      out_.put(text);
      return;
    }
    out_.put('"');
    // Inner quotes are doubled: a"b is written as "a""b".
    for (char c : text) {
      if (c == '"') out_.put('"');
      out_.put(c);
    }
    out_.put('"');
  }
};

// Writes one JSON object piece by piece, so rows need not be held in memory: begin() leaves the
// array of rows open, row() adds to it and end() closes it. The text is not valid JSON until end()
// has run.
class JsonRows final : public TextRows {
 public:
  using TextRows::TextRows;
  void begin(const std::string& description, std::optional<std::int64_t>) override {
    const Placement& p = grid_.placement();
    nlohmann::json placement = {{"side", Grid::side_name(p.side)}};
    // A pair of numbers when there is an origin, otherwise null, so the key is present either way.
    placement["origin"] = p.has_origin ? nlohmann::json{p.easting0, p.northing0} : nullptr;
    placement["azimuth"] = p.azimuth;
    // The names are stored already quoted and escaped, so that row() can put them out again and
    // again without more work. Their order here must match the order in which row() calls key().
    names_.push_back(nlohmann::json("station").dump());
    names_.push_back(nlohmann::json("line").dump());
    names_.push_back(nlohmann::json("x").dump());
    names_.push_back(nlohmann::json("y").dump());
    if (grid_.has_origin()) {
      names_.push_back(nlohmann::json("easting").dump());
      names_.push_back(nlohmann::json("northing").dump());
    }
    names_.push_back(nlohmann::json(k_name_).dump());
    for (const Column& c : columns_) names_.push_back(nlohmann::json(c.name).dump());
    out_.put("{\"description\": ");
    out_.put(nlohmann::json(description).dump());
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
    // The separator goes before a row, not after it, since JSON allows no comma after the last
    // one.
    out_.put(rows_++ == 0 ? "\n  {" : ",\n  {");
    std::size_t name = 0;
    // Moves to the next stored name at each call, so a value written without its key() would shift
    // the names of those that follow.
    auto key = [&] {
      if (name > 0) out_.put(", ");
      out_.put(names_[name++]);
      out_.put(": ");
    };
    key();
    put_integer(out_, row.station);
    key();
    put_integer(out_, row.line);
    const double x = grid_.x(row.station), y = grid_.y(row.line);
    key();
    put_plain(out_, x);
    key();
    put_plain(out_, y);
    if (grid_.has_origin()) {
      const Ground g = grid_.ground(x, y);
      key();
      real(g.easting);
      key();
      real(g.northing);
    }
    key();
    // JSON has no way to write NaN or infinity, so these become null.
    if (is_finite(row.k)) {
      // The double the float converts to, with a point: reads back to the
      // same float, and as a real.
      char text[plain_text_max + 2];
      // 5 is written as 5.0, while 1e+20 already has an exponent and stays as it is. The buffer is
      // two characters longer to leave room for the added ".0".
      int length = plain_text(static_cast<double>(row.k), text);
      if (std::string_view(text, static_cast<std::size_t>(length)).find_first_of(".e") ==
          std::string_view::npos) {
        text[length++] = '.';
        text[length++] = '0';
      }
      out_.put(std::string_view(text, static_cast<std::size_t>(length)));
    } else {
      out_.put("null");
    }
    for (const Cell& cell : row.cells) {
      key();
      switch (cell.kind) {
        case Cell::Kind::number:
          out_.put(cell.text);
          break;
        case Cell::Kind::flag:
          out_.put(cell.flag ? "true" : "false");
          break;
        case Cell::Kind::text:
          // Text in the form of a number is copied unchanged, so 1.50 keeps its last zero; 007 is
          // not a JSON number and goes out as a string.
          if (is_json_number(cell.text)) {
            out_.put(cell.text);
          } else {
            // The replace handler puts a substitute character for invalid UTF-8, where the default
            // would throw in the middle of the output.
            out_.put(nlohmann::json(std::string(cell.text))
                         .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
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
    // With no rows the array closes at once as []; otherwise the bracket goes on a line of its
    // own.
    out_.put(rows_ > 0 ? "\n ]}\n" : "]}\n");
    return true;
  }

 private:
  void real(double value) {
    if (is_finite(value)) {
      put_plain(out_, value);
    } else {
      out_.put("null");
    }
  }
  std::vector<std::string> names_;
  std::int64_t rows_ = 0;
};

// Whitespace-separated columns: a value that is not one token is quoted,
// so the columns stay aligned for a reader that splits on blanks.
class TokenRows : public TextRows {
 public:
  // missing is the mark for an absent value. The pointer is kept, not the text, so it must refer
  // to something as long-lived as a string literal.
  TokenRows(OutputStream& out, const Layout& layout, const Grid& grid, std::string k_name,
            std::vector<Column> columns, const char* missing)
      : TextRows(out, layout, grid, std::move(k_name), std::move(columns)), missing_(missing) {}

 protected:
  // name selects which of a column's names applies to this format. A column with an empty name
  // there is left out, and the header loops skip the same ones, so names and values stay paired.
  void cells(OutputStream& out, const Row& row, std::string Column::*name) {
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      if ((columns_[i].*name).empty()) continue;
      const Cell& cell = row.cells[i];
      out.put(' ');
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
            out.put(missing_);
          } else {
            out.put('"');
            // Quotes and line breaks inside the text become single quotes, which keeps the value
            // one token on one line; the original characters cannot be recovered from the output.
            for (char c : cell.text) out.put(c == '"' || c == '\r' || c == '\n' ? '\'' : c);
            out.put('"');
          }
          break;
        case Cell::Kind::empty:
          out.put(missing_);
          break;
      }
    }
  }
  // With "*" as the mark, NaN and infinities are written as "*"; with any other mark they keep
  // their own text, such as nan or -inf.
  void put_real32(OutputStream& out, float value) {
    if (!is_finite(value) && *missing_ == '*') {
      out.put(missing_);
      return;
    }
    put_plain(out, value);
  }
  const char* missing_;
};

// The row count stands before the rows in this format. When begin() is told the count, rows go
// straight to the output; when it is not, they wait in a spool until end() knows how many there
// were.
class UdfRows final : public TokenRows {
 public:
  UdfRows(OutputStream& out, const Layout& layout, const Grid& grid, const Electrodes& electrodes,
          std::string k_name, std::vector<Column> columns)
      : TokenRows(out, layout, grid, std::move(k_name), std::move(columns), "nan"),
        electrodes_(electrodes) {}

  void begin(const std::string&, std::optional<std::int64_t> rows) override {
    // Must equal the number of positions that each() puts below, since it is written before them.
    put_integer(out_, electrodes_.count());
    out_.put("\n# x y z\n");
    electrodes_.each([this](double x, double y) {
      if (grid_.has_origin()) {
        const Ground g = grid_.ground(x, y);
        put_plain(out_, g.easting);
        out_.put(' ');
        put_plain(out_, g.northing);
      } else {
        put_plain(out_, x);
        out_.put(' ');
        put_plain(out_, y);
      }
      out_.put(" 0\n");
    });
    if (rows) {
      data_header(*rows);
      data_ = &out_;
    } else {
      std::string error;
      if (spool_.open(error)) {
        data_ = &spool_.stream();
      } else {
        // begin() cannot return a failure, so the message is kept for end() to report, and the
        // null data_ makes row() drop its rows.
        spool_error_ = error;
        data_ = nullptr;
      }
    }
  }
  void row(const Row& row) override {
    ++rows_;
    if (data_ == nullptr) return;
    OutputStream& out = *data_;
    const auto [m, n] = electrodes_.mn(row.record, row.line);
    // A and B are the first two electrodes in the list, hence 1 and 2 in each row.
    out.put("1 2 ");
    put_integer(out, m);
    out.put(' ');
    put_integer(out, n);
    out.put(' ');
    put_real32(out, row.k);
    cells(out, row, &Column::udf);
    out.put('\n');
  }
  bool end(std::string& error) override {
    if (data_ == nullptr) {
      error = spool_error_;
      return false;
    }
    // The rows are still in the spool: now that they are counted, the header can be written and
    // the rows copied after it. Otherwise begin() has already written the header.
    if (data_ != &out_) {
      data_header(rows_);
      if (!spool_.copy_to(out_, error)) return false;
    }
    out_.put("0\n");
    return true;
  }

 private:
  void data_header(std::int64_t rows) {
    put_integer(out_, rows);
    out_.put("\n# a b m n ");
    out_.put(k_name_);
    for (const Column& c : columns_) {
      if (c.udf.empty()) continue;
      out_.put(' ');
      out_.put(c.udf);
    }
    out_.put('\n');
  }
  const Electrodes& electrodes_;
  Spool spool_;
  std::string spool_error_;
  OutputStream* data_ = nullptr;
  std::int64_t rows_ = 0;
};

// Comment lines starting with a slash describe the run, then each line of stations forms a block
// under its own "Line" heading.
class XyzRows final : public TokenRows {
 public:
  XyzRows(OutputStream& out, const Layout& layout, const Grid& grid, std::string k_name,
          std::vector<Column> columns)
      : TokenRows(out, layout, grid, std::move(k_name), std::move(columns), "*") {}

  void begin(const std::string& description, std::optional<std::int64_t>) override {
    out_.put("/ rhofac ");
    out_.put(RHOFAC_VERSION);
    out_.put(": ");
    out_.put(description);
    out_.put("\n/ layout: ");
    out_.put(layout_options());
    out_.put("\n/ ");
    out_.put(placement_text());
    out_.put("\n/ ");
    out_.put(grid_.has_origin() ? "X (easting) Y (northing)" : "X (x from A) Y (y from line 0)");
    out_.put("\n/ X Y ");
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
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
    double x = grid_.x(row.station), y = grid_.y(row.line);
    if (grid_.has_origin()) {
      const Ground g = grid_.ground(x, y);
      x = g.easting;
      y = g.northing;
    }
    put_plain(out_, x);
    out_.put(' ');
    put_plain(out_, y);
    out_.put(' ');
    put_real32(out_, row.k);
    cells(out_, row, &Column::xyz);
    out_.put('\n');
  }
  bool end(std::string&) override { return true; }
  // Asks for all rows of one line before the next; in station order the line would change from row
  // to row and each change would write a heading.
  bool line_major() const override { return true; }

 private:
  bool started_ = false;
  std::int64_t line_ = 0;
};

}  // namespace

// electrodes is used for the UDF format alone and must not be null there; the other formats ignore
// it.
std::unique_ptr<RowWriter> make_row_writer(RowFormat format, OutputStream& out,
                                           const Layout& layout, const Grid& grid,
                                           const Electrodes* electrodes, std::string k_name,
                                           std::vector<Column> columns) {
  switch (format) {
    case RowFormat::csv:
      return std::make_unique<CsvRows>(out, layout, grid, std::move(k_name), std::move(columns));
    case RowFormat::json:
      return std::make_unique<JsonRows>(out, layout, grid, std::move(k_name), std::move(columns));
    case RowFormat::udf:
      return std::make_unique<UdfRows>(out, layout, grid, *electrodes, std::move(k_name),
                                       std::move(columns));
    case RowFormat::xyz:
      return std::make_unique<XyzRows>(out, layout, grid, std::move(k_name), std::move(columns));
  }
  // Reached only by a value outside the listed formats, for which the caller gets a null pointer.
  return nullptr;
}

}  // namespace rhofac::tools
