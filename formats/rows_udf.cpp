// Rows as udf, the unified data format of the open inversion packages.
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

// Writes the rows as udf in two stages, because the electrode list goes before the data but
// depends on which data are kept. Each accepted row goes to the stream of data_ under the layout's
// electrode numbers and marks its electrodes in used_. At the end the marked electrodes are
// counted and written to out_, and data_ receives the map from old to new numbers before it
// finishes the output. Warnings are asked for after that, since the largest coordinate is known
// only once the electrodes are written.
class UdfRows final : public TokenRows {
 public:
  // data_ is built from the base's columns_, as the columns parameter has already been moved from.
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
    // The order here, r before i, must be the order in which row() writes the two values between K
    // and the cells.
    std::vector<std::string> lead;
    if (with_r_) lead.emplace_back("r");
    if (with_i_) lead.emplace_back("i");
    data_.lead(std::move(lead));
  }

  void errors(const DataErrors* errors) override { data_.errors(errors); }

  // The electrodes are listed once the data are in: only those some datum
  // uses (readings of a tenth of the layout list a tenth of its electrodes).
  void begin(const std::string&, std::optional<std::int64_t>) override {
    // One place more than there are electrodes, as numbers start at 1 and place 0 stays unused.
    used_.assign(static_cast<std::size_t>(electrodes_.count()) + 1, false);
    data_.open();
  }
  void row(const Row& row) override {
    OutputStream* out = data_.stream();
    if (out == nullptr) return;
    // A dropped row counts once, under the first test it fails: with K zero and a station beyond A
    // or B it adds to no_k_ alone.
    if (!gives_rho_a(row.k)) {
      ++no_k_;
      return;
    }
    if (grid_.beyond_a_or_b(row.station, row.line)) {
      ++beyond_;
      return;
    }
    if (!data_.cells(row.cells)) return;
    // Only values this class writes itself are tested; with a column for r, a resistance that is
    // not finite drops nothing here.
    if ((with_r_ && !is_finite(row.resistance)) || (with_i_ && !is_finite(row.current))) {
      ++no_r_;
      return;
    }
    const auto [m, n] = electrodes_.mn(row.record, row.line);
    // Marked only after every test has passed, so a dropped row lists no electrode. Electrodes 1
    // and 2 belong to every datum and therefore keep their numbers when the list is closed up.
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
    // Old number to new, 0 for an electrode not listed: with 1, 2, 5 and 6 used, 5 becomes 3, 6
    // becomes 4 and listed ends at 4.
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
      // The count must advance for skipped electrodes too, since it is the index into used_;
      // each() has to visit them in number order.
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
    // Infinity stands for a spacing the grid does not have, so it never wins the minimum: mn 10,
    // step 0.0005 and a single line give 0.0005, which is warned of.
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

}  // namespace

// The writer keeps a reference to electrodes, which must outlive it.
std::unique_ptr<RowWriter> make_udf_rows(OutputStream& out, const Layout& layout, const Grid& grid,
                                         const Electrodes& electrodes, std::string k_name,
                                         std::vector<Column> columns) {
  return std::make_unique<UdfRows>(out, layout, grid, electrodes, std::move(k_name),
                                   std::move(columns));
}

}  // namespace rhofac::tools::row_parts
