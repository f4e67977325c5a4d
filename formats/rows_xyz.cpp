// Rows as the column text of potential-field mapping packages.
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

// xyz of rows in the file's order: the channels named in a comment line
// (the tool's own upper-cased, the passed ones as written, spaces made
// underscores), a * for a missing value, and no line markers.
class FreeXyzRows final : public FreeRowWriter {
 public:
  // The first own names are the tool's. With own = 1, the names rho a and My ip become RHO_A and
  // My_ip.
  FreeXyzRows(OutputStream& out, std::vector<std::string> names, std::size_t own) : out_(out) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::string name;
      for (const char c : names[i]) {
        // isspace and toupper are undefined for negative values, which a plain char can have in
        // text beyond ASCII.
        const auto u = static_cast<unsigned char>(c);
        // A space inside a name would split it in two, as spaces separate the names on the comment
        // line.
        name += std::isspace(u) || c == '"' ? '_'
                : i < own                   ? static_cast<char>(std::toupper(u))
                                            : c;
      }
      // An empty name still needs a mark of its own, or the names after it would shift against
      // their columns.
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
    // The id is wrapped as a text cell so that it is written by the same rules as the cells of a
    // row.
    put_token(out_, Cell{Cell::Kind::text, id, false}, "*");
    out_.put('\n');
  }
  // Each row is written as it comes, so nothing is left to do.
  void end() override {}

 private:
  OutputStream& out_;
  std::vector<std::string> names_;
};

// Rows grouped under Line headers, written straight to the output. The comment lines of begin()
// name the columns in the order in which row() writes them.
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
      // Columns without an xyz name are not announced; row() hands cells() the same member to go
      // by.
      if (c.xyz.empty()) continue;
      out_.put(' ');
      out_.put(c.xyz);
    }
    out_.put('\n');
  }
  void row(const Row& row) override {
    // line_ starts at 0, which can also be the first row's line, so started_ is what makes sure of
    // the first header.
    if (!started_ || row.line != line_) {
      started_ = true;
      line_ = row.line;
      out_.put("Line ");
      put_integer(out_, row.line);
      out_.put('\n');
    }
    // The same test as in begin(), so the coordinates agree with the kind announced there.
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
  // row() starts a header at each change of line, so a line whose rows came in two runs would get
  // two headers.
  bool line_major() const override { return true; }

 private:
  bool started_ = false;
  std::int64_t line_ = 0;
};

}  // namespace

// own says how many of the leading names are the tool's and are upper-cased.
std::unique_ptr<FreeRowWriter> make_free_xyz_rows(OutputStream& out, std::vector<std::string> names,
                                                  std::size_t own) {
  return std::make_unique<FreeXyzRows>(out, std::move(names), own);
}

std::unique_ptr<RowWriter> make_xyz_rows(OutputStream& out, const Layout& layout, const Grid& grid,
                                         std::string k_name, std::vector<Column> columns) {
  return std::make_unique<XyzRows>(out, layout, grid, std::move(k_name), std::move(columns));
}

}  // namespace rhofac::tools::row_parts
