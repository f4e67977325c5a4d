// Rows as the 3-D protocol of the second inversion package, with its
// electrode file.
#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <tuple>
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

// A measurement's fields after its electrodes: R, the chargeability, and
// with errors R's, relative, and the chargeability's (each, where the
// reading has none of its own, a mark for the one of every datum). The copy
// writes them as the second package reads them: R, the phase, -factor
// times the chargeability (mrad), R's error in ohms and the phase's.
class ProtocolTail {
 public:
  // errors is kept as a pointer, not copied: put() and copy() test whether it is null, while the
  // values behind it are read in end_problem() and copy(). They may therefore be filled in after
  // the last datum, and the pointee must live until the copy is done.
  ProtocolTail(bool ip, const DataErrors* errors) : ip_(ip), errors_(errors) {}
  void put(OutputStream& out, double resistance, std::string_view m, double rho_error,
           double ip_error) {
    // Each field brings its own leading space, as the electrode numbers already stand on the line.
    // The order set here, R, chargeability, R's error, chargeability's error, is the numbering
    // that copy() decodes.
    out.put(' ');
    put_plain(out, resistance);
    if (ip_) {
      out.put(' ');
      out.put(m);
    }
    if (errors_ == nullptr) return;
    put_error(out, rho_error, 0);
    // Without a chargeability its error is not spooled either, so marked_[1] stays 0 and
    // end_problem() cannot ask for an ip error nobody needs.
    if (ip_) put_error(out, ip_error, 1);
  }
  // Field k of the spooled fields after the electrodes (0: R).
  void copy(std::size_t k, std::string_view text, OutputStream& to) {
    // Fields must come in the order of their line: R's magnitude is kept here because the relative
    // error, a later field, is turned into ohms with it. R itself goes out with its sign.
    if (k == 0) {
      resistance_ = std::fabs(number_of(text));
      to.put(text);
      return;
    }
    // Without errors the chargeability still becomes a phase, with the default factor: 10 mV/V at
    // 1.2 gives -12 mrad.
    const double factor = errors_ != nullptr ? errors_->phase_factor : DataErrors{}.phase_factor;
    if (ip_ && k == 1) {
      // R's error is field 2 where there is a chargeability and field 1 where there is none. A
      // relative error of 0.05 on R = -2 ohms gives 0.1 ohms, positive thanks to the magnitude
      // kept from field 0.
      put_plain(to, -factor * number_of(text));
    } else if (k == 1 + (ip_ ? 1u : 0u)) {
      put_plain(to, (text == mark ? errors_->rho : number_of(text)) * resistance_);
    } else {
      // The same factor as the phase's but without the minus, since a deviation has no sign: 0.5
      // mV/V at 1.2 gives 0.6 mrad.
      put_plain(to, factor * (text == mark ? errors_->ip : number_of(text)));
    }
  }
  // Empty, or why the marked data have no error.
  std::string end_problem() const {
    // Written as "not above zero" rather than "zero or below" so that NaN, the value of an error
    // never set, is a problem too. An error missing for every datum does no harm while no datum
    // was marked.
    if ((marked_[0] > 0 && !(errors_->rho > 0.0)) || (marked_[1] > 0 && !(errors_->ip > 0.0))) {
      return "no error for the data that have none of their own";
    }
    return {};
  }
  void said(std::vector<std::string>& lines) const {
    error_said(lines, "protocol", marked_, errors_);
  }

 private:
  // Stands in the spool for a value not known until the end. It must stay one token without
  // spaces, or the fields after it would shift, and must never be the text of a number.
  static constexpr std::string_view mark = "?";
  static double number_of(std::string_view text) {
    double value = std::numeric_limits<double>::quiet_NaN();
    real_from_chars(text.data(), text.data() + text.size(), value);
    return value;
  }
  void put_error(OutputStream& out, double error, std::size_t which) {
    out.put(' ');
    // A deviation of zero, a negative one, NaN and infinity all count as having no error of its
    // own.
    if (error > 0.0 && is_finite(error)) {
      put_plain(out, error);
    } else {
      out.put(mark);
      ++marked_[which];
    }
  }
  bool ip_;
  const DataErrors* errors_;
  double resistance_ = 0.0;
  // How many data were marked, [0] for R's error and [1] for the chargeability's.
  std::array<std::int64_t, 2> marked_{};
};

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
    // The columns are found by their udf tokens, not by their names; an index left at -1 means
    // that there is no such column.
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i].udf == "ip") ip_ = static_cast<std::ptrdiff_t>(i);
      if (columns_[i].udf == "err") err_ = static_cast<std::ptrdiff_t>(i);
      if (columns_[i].udf == "iperr") iperr_ = static_cast<std::ptrdiff_t>(i);
    }
  }
  // Has to come before begin(), which hands the pointer to the tail; set later it would not reach
  // the fields.
  void errors(const DataErrors* errors) override { errors_ = errors; }

  // Only the electrodes some measurement uses are listed, once the
  // measurements are in, numbered along each line without gaps (an older
  // reader wants them so).
  void begin(const std::string&, std::optional<std::int64_t>) override {
    // One more than the electrodes, as they are numbered from 1; entry 0 stays unused.
    used_.assign(static_cast<std::size_t>(electrodes_.count()) + 1, false);
    tail_.emplace(ip_ >= 0, errors_);
    std::string error;
    // begin() has no way to report a failure, so it is kept: row() then does nothing and end()
    // returns the message.
    if (!spool_.open(error)) spool_error_ = error;
  }
  void row(const Row& row) override {
    if (!spool_error_.empty()) return;
    // The checks return at the first that fails, so a row left out is counted under one reason.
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
      // A text cell passes if it reads as a plain number, because its text is spooled as it stands
      // and turned into a phase in copy().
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
    // Counted after every check has passed, so the indices run 1, 2, 3, ... without gaps and the
    // last equals the count written at the head of the file.
    put_integer(out, ++rows_);
    // A and B are electrodes 1 and 2 of the layout for every row; M and N follow from the row's
    // station record and line.
    const auto [m, n] = electrodes_.mn(row.record, row.line);
    // Spooled by their numbers in the layout; written by line and number.
    for (const std::int64_t electrode : {std::int64_t{1}, std::int64_t{2}, m, n}) {
      // Marked for rows that are written, so an electrode met just in rows left out does not get
      // into the electrode file.
      used_[static_cast<std::size_t>(electrode)] = true;
      out.put(' ');
      put_integer(out, electrode);
    }
    tail_->put(out, row.resistance, ip, own_error(row, err_), own_error(row, iperr_));
    out.put('\n');
  }
  bool end(std::string& error) override {
    if (!spool_error_.empty()) {
      error = spool_error_;
      return false;
    }
    if (errors_ != nullptr) {
      // Tested here because the error for every datum may be known no sooner, and before end()
      // puts anything in either file.
      if (std::string problem = tail_->end_problem(); !problem.empty()) {
        error = problem;
        return false;
      }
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
      // The count goes up before the test, for unused electrodes as well: number has to keep step
      // with the layout's numbering, in whose order each() is relied on to visit.
      if (!used_[++number]) return;
      const std::int64_t line = electrodes_.on_line(static_cast<std::int64_t>(number)).line;
      at[number] = {line, ++along[line]};
      put_integer(file, line);
      file.put(' ');
      put_integer(file, at[number].number);
      file.put(',');
      // The positions follow the same setting as udf's: ground coordinates with udf_global, else x
      // and y carried in the same struct.
      const Ground g = global ? grid_.ground(x, y) : Ground{x, y};
      put_plain(file, g.easting);
      file.put(',');
      put_plain(file, g.northing);
      file.put(",0,0,0\n");
    });
    put_integer(out_, rows_);
    out_.put('\n');
    return spool_.copy_lines_to(out_, error, [&](std::string_view line, OutputStream& to) {
      each_field(line, [&](std::size_t field, std::string_view text) {
        if (field > 0) to.put(' ');
        if (field >= 1 && field <= 4) {
          const Electrodes::OnLine& e = at[spooled_number(text)];
          put_integer(to, e.line);
          to.put(' ');
          put_integer(to, e.number);
        } else if (field >= 5) {
          tail_->copy(field - 5, text, to);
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
    // The tail does not exist before begin(), so left_out() must do without it then.
    if (tail_) tail_->said(said);
    return said;
  }

 private:
  // A row's own error in column at (NaN: none, or no such column).
  static double own_error(const Row& row, std::ptrdiff_t at) {
    // Stays NaN for a flag or an empty cell, which put_error() then spools as the mark.
    double value = DataErrors::none;
    if (at < 0) return value;
    const Cell& cell = row.cells[static_cast<std::size_t>(at)];
    if (cell.kind == Cell::Kind::number || cell.kind == Cell::Kind::text) {
      real_from_chars(cell.text.data(), cell.text.data() + cell.text.size(), value);
    }
    return value;
  }
  const Electrodes& electrodes_;
  OutputStream& electrode_file_;
  std::ptrdiff_t ip_ = -1, err_ = -1, iperr_ = -1;
  const DataErrors* errors_ = nullptr;
  // Made in begin() rather than in the constructor, as it needs the pointer that errors() sets in
  // between.
  std::optional<ProtocolTail> tail_;
  Spool spool_;
  std::string spool_error_;
  std::int64_t rows_ = 0, no_k_ = 0, missing_ = 0, beyond_ = 0;
  std::vector<bool> used_;  // by electrode number, from 1
};

}  // namespace

// The writer keeps references to the electrodes and the electrode file, so both must outlive it.
std::unique_ptr<RowWriter> make_protocol_rows(OutputStream& out, const Layout& layout,
                                              const Grid& grid, const Electrodes& electrodes,
                                              std::vector<Column> columns,
                                              OutputStream& electrode_file) {
  return std::make_unique<ProtocolRows>(out, layout, grid, electrodes, std::move(columns),
                                        electrode_file);
}

}  // namespace rhofac::tools::row_parts

namespace rhofac::tools {

struct PlacedProtocolWriter::State {
  OutputStream& out;
  OutputStream& electrode_file;
  bool ip;
  const DataErrors* errors;
  row_parts::ProtocolTail tail;
  Spool spool;
  std::string spool_error;
  std::int64_t rows = 0, missing = 0;
  // Each electrode once, numbered as first met, by its line and place.
  std::unordered_map<std::array<std::int64_t, 3>, std::int64_t, row_parts::TripleHash> known;
  // Indexed by the numbers number_of() gives, from 0 here, where the layout's electrodes count
  // from 1.
  std::vector<Electrode> electrodes;
  // An electrode is the same when its line is equal and its x and y agree bit for bit, with no
  // rounding, so a position has to arrive identical each time. The number offered is the present
  // size, and is taken up when the key is new; that keeps it the index of the electrode pushed
  // next.
  std::int64_t number_of(const Electrode& e) {
    const std::array<std::int64_t, 3> key = {e.line, std::bit_cast<std::int64_t>(e.x),
                                             std::bit_cast<std::int64_t>(e.y)};
    const auto [at, added] = known.try_emplace(key, static_cast<std::int64_t>(electrodes.size()));
    if (added) electrodes.push_back(e);
    return at->second;
  }
};

// The values are given by position, so they must follow the order of State's members.
PlacedProtocolWriter::PlacedProtocolWriter(OutputStream& out, OutputStream& electrode_file, bool ip,
                                           const DataErrors* errors)
    : state_(new State{out,
                       electrode_file,
                       ip,
                       errors,
                       row_parts::ProtocolTail(ip, errors),
                       {},
                       {},
                       0,
                       0,
                       {},
                       {}}) {}

// Defined here, where State is complete; unique_ptr cannot delete it from the header, which merely
// declares it.
PlacedProtocolWriter::~PlacedProtocolWriter() = default;

bool PlacedProtocolWriter::begin(std::string& error) {
  if (!state_->spool.open(error)) return false;
  return true;
}

void PlacedProtocolWriter::datum(const std::array<Electrode, 4>& at, double resistance, double ip,
                                 double rho_error, double ip_error) {
  State& s = *state_;
  // Tested before number_of(), so that a measurement left out adds no electrode to the file.
  if (!is_finite(resistance) || (s.ip && !is_finite(ip))) {
    ++s.missing;
    return;
  }
  OutputStream& out = s.spool.stream();
  put_integer(out, ++s.rows);
  for (const Electrode& e : at) {
    out.put(' ');
    put_integer(out, s.number_of(e));
  }
  char m[plain_text_max];
  // Without a chargeability the text is empty and the tail does not write it.
  const std::size_t length = s.ip ? static_cast<std::size_t>(plain_text(ip, m)) : 0;
  s.tail.put(out, resistance, {m, length}, rho_error, ip_error);
  out.put('\n');
}

bool PlacedProtocolWriter::end(std::string& error) {
  State& s = *state_;
  // The lines in their order, each line's electrodes along x.
  std::vector<std::int64_t> order(s.electrodes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int64_t>(i);
  // Sorts the electrodes' numbers, not the electrodes, since the spooled lines refer to them by
  // number. y decides between electrodes of one line at the same x.
  std::sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
    const Electrode &p = s.electrodes[static_cast<std::size_t>(a)],
                    &q = s.electrodes[static_cast<std::size_t>(b)];
    return std::tie(p.line, p.x, p.y) < std::tie(q.line, q.x, q.y);
  });
  std::vector<std::array<std::int64_t, 2>> label(s.electrodes.size());
  s.electrode_file.put("label,x,y,z,buried,remote\n");
  std::int64_t line = 0, number = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Electrode& e = s.electrodes[static_cast<std::size_t>(order[k])];
    if (k == 0 || e.line != s.electrodes[static_cast<std::size_t>(order[k - 1])].line) {
      ++line;
      number = 0;
    }
    label[static_cast<std::size_t>(order[k])] = {line, ++number};
    put_integer(s.electrode_file, line);
    s.electrode_file.put(' ');
    put_integer(s.electrode_file, number);
    s.electrode_file.put(',');
    row_parts::put_plain(s.electrode_file, e.x);
    s.electrode_file.put(',');
    row_parts::put_plain(s.electrode_file, e.y);
    s.electrode_file.put(",0,0,0\n");
  }
  if (s.errors != nullptr) {
    if (std::string problem = s.tail.end_problem(); !problem.empty()) {
      error = problem;
      return false;
    }
  }
  put_integer(s.out, s.rows);
  s.out.put('\n');
  // The second pass over the spool, possible once every label is known: each first-met number
  // gives way to its line and number, and the tail converts what follows.
  return s.spool.copy_lines_to(s.out, error, [&](std::string_view text, OutputStream& to) {
    row_parts::each_field(text, [&](std::size_t field, std::string_view part) {
      if (field > 0) to.put(' ');
      if (field >= 1 && field <= 4) {
        const std::array<std::int64_t, 2>& l = label[row_parts::spooled_number(part)];
        put_integer(to, l[0]);
        to.put(' ');
        put_integer(to, l[1]);
      } else if (field >= 5) {
        s.tail.copy(field - 5, part, to);
      } else {
        to.put(part);
      }
    });
    to.put('\n');
  });
}

std::vector<std::string> PlacedProtocolWriter::left_out() const {
  std::vector<std::string> said;
  const std::int64_t missing = state_->missing;
  if (missing > 0) {
    said.push_back("protocol: " + grouped(missing) +
                   (missing == 1 ? " measurement" : " measurements") +
                   " left out, a reading not taken" + (state_->ip ? " or no chargeability" : ""));
  }
  state_->tail.said(said);
  return said;
}

}  // namespace rhofac::tools
