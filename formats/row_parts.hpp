// The parts the row writers of every format share: cell and number text,
// CSV and JSON fields, the bases of the text and token writers, and udf's
// spooled data; and each format's writers, made by the factories of
// rows.hpp. Only the formats library includes this header.
#ifndef RHOFAC_FORMATS_ROW_PARTS_HPP
#define RHOFAC_FORMATS_ROW_PARTS_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/rows.hpp"
#include "formats/table.hpp"
#include "io/output_files.hpp"
#include "numbers/numbers.hpp"
#include "survey/electrodes.hpp"
#include "survey/placement.hpp"

namespace rhofac::tools::row_parts {

// Column names for a warning: the first few, each shortened, then how many
// more.
std::string some_names(const std::vector<std::string>& names);
// Whether a text is a number as JSON writes one.
bool is_json_number(std::string_view t);
std::string json_string(std::string_view text);
// The udf text of a plain number's text into out.
std::size_t udf_real_text(std::string_view plain, char* out);
// Appends a number's udf text to line (value: the number read); false when
// the text is no finite number.
bool append_udf_number(std::string& line, std::string_view text, double* value = nullptr);
// The length of a spooled number's text.
std::size_t spooled_number(std::string_view text);
bool is_single_token(std::string_view t);
// A cell as one blank-free token, missing for an empty cell.
void put_token(OutputStream& out, const Cell& cell, const char* missing);
bool needs_csv_quotes(std::string_view text);
void put_csv_field(OutputStream& out, std::string_view text);
void put_csv_cells(OutputStream& out, std::span<const Cell> cells, bool first);
// The most bytes cells take as CSV.
std::size_t csv_cells_most(std::span<const Cell> cells);
char* put_csv_cells(std::span<const Cell> cells, char* o, bool first);
// The cells of a row and its end.
void put_csv_row_end(OutputStream& out, std::span<const Cell> cells, bool first);
void put_json_cell(OutputStream& out, const Cell& cell);
// The warning for rows left out of an exchange format beyond A or B.
std::string beyond_text(const char* format, std::int64_t count, const char* one, const char* many);
// Coordinates one loader takes for an electrode at infinity, said where
// electrodes have them.
constexpr double remote_beyond = 9999.0;
std::string remote_text(double largest);

// The shortest text that reads back to the same value, in plain digits.
template <typename Real>
void put_plain(OutputStream& out, Real value) {
  char text[plain_text_max];
  out.put(std::string_view(text, static_cast<std::size_t>(plain_text(value, text))));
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

// A hash of three numbers, for places kept in hashed sets.
struct TripleHash {
  template <typename T>
  std::size_t operator()(const std::array<T, 3>& key) const {
    std::size_t h = 0;
    for (const T v : key) h = h * 1000003u ^ std::hash<T>{}(v);
    return h;
  }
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

// What a writer with errors says of them: how many data took the one of
// every datum, its value and how it was found.
void error_said(std::vector<std::string>& said, std::string_view format,
                const std::array<std::int64_t, 2>& marked, const DataErrors* errors);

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
  // Data with errors: every datum gets err (and iperr, where it has ip),
  // its own where its column has a positive number, else the one of every
  // datum, spooled as a mark and written at the end, when it is known.
  void errors(const DataErrors* errors) {
    errors_ = errors;
    if (errors == nullptr) return;
    bool ip = false;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const std::string& token = columns_[i].udf;
      if (token == "err") err_ = static_cast<std::ptrdiff_t>(i);
      if (token == "iperr") iperr_ = static_cast<std::ptrdiff_t>(i);
      ip = ip || token == "ip";
    }
    extra_err_ = err_ < 0;
    extra_iperr_ = ip && iperr_ < 0;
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
      const std::size_t before = line_.size();
      const bool number = (cell.kind == Cell::Kind::number ||
                           (cell.kind == Cell::Kind::text && is_json_number(cell.text))) &&
                          append_udf_number(line_, cell.text, &value);
      const bool error_column = errors_ != nullptr && (static_cast<std::ptrdiff_t>(i) == err_ ||
                                                       static_cast<std::ptrdiff_t>(i) == iperr_);
      if (error_column) {
        if (!number || !(value > 0.0)) {
          line_.resize(before);
          put_error_mark(static_cast<std::ptrdiff_t>(i) == err_);
        }
        continue;
      }
      if (number) {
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
    if (extra_err_) {
      line_ += ' ';
      put_error_mark(true);
    }
    if (extra_iperr_) {
      line_ += ' ';
      put_error_mark(false);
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
    if (extra_err_) out.put(" err");
    if (extra_iperr_) out.put(" iperr");
    out.put('\n');
    // The electrode numbers a b m n, as the list written before the data
    // numbers them (renumbered: only the electrodes used, in order).
    const auto copy_line = [&](std::string_view line, OutputStream& to) {
      bool first = true;
      each_field(line, [&](std::size_t field, std::string_view text) {
        // (The errors added after the columns are never cut.)
        if (field >= fixed && field - fixed < cut.size() && cut[field - fixed]) return;
        if (!first) to.put(' ');
        first = false;
        if (field < 4 && !renumber_.empty()) {
          put_integer(to, renumber_[spooled_number(text)]);
        } else if (text == rho_mark) {
          put_udf_real(to, errors_->rho);
        } else if (text == ip_mark) {
          put_udf_real(to, errors_->ip);
        } else {
          to.put(text);
        }
      });
      to.put('\n');
    };
    const bool marked = marked_[0] > 0 || marked_[1] > 0;
    if ((marked_[0] > 0 && !(errors_->rho > 0.0)) || (marked_[1] > 0 && !(errors_->ip > 0.0))) {
      error = "no error for the data that have none of their own";
      return false;
    }
    const bool copied = cutting || marked || !renumber_.empty()
                            ? spool_.copy_lines_to(out, error, copy_line)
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
    error_said(said, "udf", marked_, errors_);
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
  // Errors: their columns (-1: none, extra_...: added after the others),
  // and the data that took the one of every datum, of rho and of ip.
  static constexpr std::string_view rho_mark = "?r", ip_mark = "?m";
  const DataErrors* errors_ = nullptr;
  std::ptrdiff_t err_ = -1, iperr_ = -1;
  bool extra_err_ = false, extra_iperr_ = false;
  std::array<std::int64_t, 2> marked_{};
  void put_error_mark(bool rho) {
    line_ += rho ? rho_mark : ip_mark;
    ++marked_[rho ? 0 : 1];
  }
};

// Each format's writers.
std::unique_ptr<FreeRowWriter> make_free_csv_rows(OutputStream& out,
                                                  std::vector<std::string> names);
std::unique_ptr<FreeRowWriter> make_free_json_rows(OutputStream& out,
                                                   std::vector<std::string> names);
std::unique_ptr<FreeRowWriter> make_free_xyz_rows(OutputStream& out, std::vector<std::string> names,
                                                  std::size_t own);
std::unique_ptr<RowWriter> make_csv_rows(OutputStream& out, const Layout& layout, const Grid& grid,
                                         std::string k_name, std::vector<Column> columns);
std::unique_ptr<RowWriter> make_json_rows(OutputStream& out, const Layout& layout, const Grid& grid,
                                          std::string k_name, std::vector<Column> columns);
std::unique_ptr<RowWriter> make_xyz_rows(OutputStream& out, const Layout& layout, const Grid& grid,
                                         std::string k_name, std::vector<Column> columns);
std::unique_ptr<RowWriter> make_udf_rows(OutputStream& out, const Layout& layout, const Grid& grid,
                                         const Electrodes& electrodes, std::string k_name,
                                         std::vector<Column> columns);
std::unique_ptr<RowWriter> make_protocol_rows(OutputStream& out, const Layout& layout,
                                              const Grid& grid, const Electrodes& electrodes,
                                              std::vector<Column> columns,
                                              OutputStream& electrode_file);

}  // namespace rhofac::tools::row_parts

#endif  // RHOFAC_FORMATS_ROW_PARTS_HPP
