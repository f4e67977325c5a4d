// Rows as CSV: a header of the columns, a line a row, CR LF.
#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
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
    // Station and line, x, y, easting and northing, and K: the same text
    // whenever a station and line comes again (readings repeat the places
    // of a layout over and over), so written once and copied after, where
    // the layout's places are few enough to keep. Always room for it in
    // the buffer. Then the cells.
    const std::optional<std::size_t> cell = cell_of(row);
    const std::uint32_t k_bits = std::bit_cast<std::uint32_t>(row.k);
    char* o = out_.room(place_most);
    if (cell && kept_[*cell] != 0 && k_bits_[*cell] == k_bits) {
      const std::size_t from = kept_[*cell] - 1;
      const std::size_t size = static_cast<unsigned char>(texts_[from]);
      std::memcpy(o, texts_.data() + from + 1, size);
      out_.commit(o + size);
    } else {
      char* const end = write_place(row, o);
      out_.commit(end);
      const auto size = static_cast<std::size_t>(end - o);
      if (cell && size <= 255 && texts_.size() + size + 1 <= texts_max) {
        kept_[*cell] = static_cast<std::uint32_t>(texts_.size() + 1);
        k_bits_[*cell] = k_bits;
        texts_.push_back(static_cast<char>(size));
        texts_.insert(texts_.end(), o, end);
      }
    }
    put_csv_row_end(out_, row.cells, false);
  }
  bool end(std::string&) override { return true; }

 private:
  static constexpr std::size_t place_most = 2 * 21 + 5 * (plain_text_max + 1);
  // The places kept at the most, and their texts' bytes: a writer on each
  // of many threads keeps its own.
  static constexpr std::int64_t cells_max = std::int64_t{1} << 16;
  static constexpr std::size_t texts_max = std::size_t{1} << 20;
  std::optional<std::size_t> cell_of(const Row& row) {
    const std::int64_t lines = grid_.line_count(), stations = grid_.stations();
    if (stations * lines > cells_max || row.record < 1 || row.record > stations ||
        !grid_.has_line(row.line)) {
      return std::nullopt;
    }
    if (kept_.empty()) {
      kept_.assign(static_cast<std::size_t>(stations * lines), 0);
      k_bits_.assign(kept_.size(), 0);
    }
    return static_cast<std::size_t>((row.record - 1) * lines + row.line - grid_.first_line());
  }
  char* write_place(const Row& row, char* o) const {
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
    return o + plain_text(row.k, o);
  }
  // Each kept place's text (its length, then its bytes) from 1 + its
  // offset in texts_, 0 where none is kept; the K it was written with.
  std::vector<std::uint32_t> kept_;
  std::vector<std::uint32_t> k_bits_;
  std::vector<char> texts_;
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
