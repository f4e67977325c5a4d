// Rows as CSV: a header of the columns, a line a row, CR LF.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "formats/row_parts.hpp"
#include "formats/table.hpp"
#include "io/fields.hpp"
#include "io/text.hpp"
#include "numbers/charconv.hpp"
#include "numbers/numbers.hpp"
#include "survey/k_lookup.hpp"

namespace rhofac::tools::row_parts {

namespace {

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

}  // namespace

std::unique_ptr<FreeRowWriter> make_free_csv_rows(OutputStream& out,
                                                  std::vector<std::string> names) {
  return std::make_unique<FreeCsvRows>(out, std::move(names));
}

std::unique_ptr<RowWriter> make_csv_rows(OutputStream& out, const Layout& layout, const Grid& grid,
                                         std::string k_name, std::vector<Column> columns) {
  return std::make_unique<CsvRows>(out, layout, grid, std::move(k_name), std::move(columns));
}

}  // namespace rhofac::tools::row_parts
