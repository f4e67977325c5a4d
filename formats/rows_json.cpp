// Rows as JSON: the columns named once, then an object a row.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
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

// Writes rows straight to the output as one JSON object, with a description, the column names and
// an array holding one object a row. Both writers keep their column names already encoded as JSON
// strings and match values to them by position alone, so names and values must come in the same
// order. The calls must be begin once, then row for each row, then end, which closes the array and
// the object; until then the output is not valid JSON.
class FreeJsonRows final : public FreeRowWriter {
 public:
  // The names are encoded here once, so that begin and row can put them as they stand, quotes
  // included.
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
    // The separator goes before a row, not after it, since the number of rows is not known ahead:
    // the first gets none, later ones a comma, and so none trails the last.
    out_.put(rows_++ == 0 ? "\n  {" : ",\n  {");
    // The index is not checked against names_, so a row must not have more cells than there are
    // names.
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) out_.put(", ");
      out_.put(names_[i]);
      out_.put(": ");
      put_json_cell(out_, cells[i]);
    }
    out_.put('}');
  }
  // With no rows the bracket closes on the same line, which gives "rows": [].
  void end() override { out_.put(rows_ > 0 ? "\n ]}\n" : "]}\n"); }

 private:
  OutputStream& out_;
  std::vector<std::string> names_;
  std::int64_t rows_ = 0;
};

class JsonRows final : public TextRows {
 public:
  using TextRows::TextRows;
  void begin(const std::string& description, std::optional<std::int64_t>) override {
    const Placement& p = grid_.placement();
    nlohmann::json placement = {{"side", Grid::side_name(p.side)}};
    // The origin is an array of easting and northing, or null where the placement has none.
    placement["origin"] = p.has_origin ? nlohmann::json{p.easting0, p.northing0} : nullptr;
    placement["azimuth"] = p.azimuth;
    // The names are appended in the order in which row puts its values. A second begin would
    // append them again and list each column twice.
    names_.push_back(json_string("station"));
    names_.push_back(json_string("line"));
    names_.push_back(json_string("x"));
    names_.push_back(json_string("y"));
    // row tests the same condition; if the two differed, every key from here on would name the
    // wrong value.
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
    // Puts the next name and moves on, so each call must be followed by exactly one value. Without
    // an origin k takes index 4 and the first cell 5; with one they take 6 and 7.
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
        // A number's text is put through the JSON form for reals instead of being copied, so that
        // cells follow the same rule as x, y and K.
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
          // Passed text that is already a JSON number goes out unquoted with its digits unchanged;
          // other text becomes a string.
          if (is_json_number(cell.text)) {
            out_.put(cell.text);
          } else {
            out_.put(json_string(cell.text));
          }
          break;
        // A missing value keeps its key, so every row has the same keys.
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

}  // namespace

std::unique_ptr<FreeRowWriter> make_free_json_rows(OutputStream& out,
                                                   std::vector<std::string> names) {
  return std::make_unique<FreeJsonRows>(out, std::move(names));
}

std::unique_ptr<RowWriter> make_json_rows(OutputStream& out, const Layout& layout, const Grid& grid,
                                          std::string k_name, std::vector<Column> columns) {
  return std::make_unique<JsonRows>(out, layout, grid, std::move(k_name), std::move(columns));
}

}  // namespace rhofac::tools::row_parts
