// Rows as the 3-D protocol of the second inversion package, with its
// electrode file.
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

}  // namespace

std::unique_ptr<RowWriter> make_protocol_rows(OutputStream& out, const Layout& layout,
                                              const Grid& grid, const Electrodes& electrodes,
                                              std::vector<Column> columns,
                                              OutputStream& electrode_file) {
  return std::make_unique<ProtocolRows>(out, layout, grid, electrodes, std::move(columns),
                                        electrode_file);
}

}  // namespace rhofac::tools::row_parts
