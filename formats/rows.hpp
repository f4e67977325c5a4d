// Rows of one station and line: the long table, the plan and the apparent
// resistivities, written as CSV, JSON, or the two exchange formats:
//   udf: electrodes (A, B, every M and N; one where the loaders would
//        take two as one) with their positions, then one datum per row
//        with 1-based electrode numbers and numbers only (a row without a
//        finite K or a required number is left out, and so is a column of
//        text or gaps), then 0 (no topography);
//   protocol: the measurement count, then "index sA a sB b sM m sN n R"
//        with each electrode as its survey line (1 the first) and its
//        number along it, R = V / I in ohms, the phase where there is
//        chargeability, and with errors R's and the phase's; its
//        electrodes in a CSV file of their own,
//        "label,x,y,z,buried,remote" with the label "line number";
//   xyz: '/' comment lines with the layout and the column names, a
//        "Line N" header wherever the survey line changes, then X Y, the
//        station, K and the other columns, '*' where a value is missing.
// A row's columns: station, line, x, y, [easting, northing], k, then the
// command's own (Column), each naming itself per format.
#ifndef RHOFAC_FORMATS_ROWS_HPP
#define RHOFAC_FORMATS_ROWS_HPP

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/format_names.hpp"
#include "io/output_files.hpp"
#include "numbers/numbers.hpp"
#include "rhofac/rhofac.hpp"
#include "survey/electrodes.hpp"
#include "survey/placement.hpp"
#include "survey/positions.hpp"
#include "survey/readings.hpp"

namespace rhofac::tools {

// The errors of measured data, for the inversion's weights: each datum's
// own where its reading has one (the stacking deviation, the udf columns
// "err" and "iperr"), else one for every datum, known by the time the rows
// end (from the repeated readings, or as stated) and said with how it was
// found. A deviation of zero or below is no error: a weight of its inverse
// would be infinite.
struct DataErrors {
  static constexpr double none = std::numeric_limits<double>::quiet_NaN();
  double rho = none;  // relative, a fraction of the resistance
  double ip = none;   // of the chargeability, mV/V
  std::string rho_from, ip_from;
  // protocol: mrad of phase a mV/V of chargeability. Its phase is that
  // of a frequency-domain reading, -phase_factor times the chargeability
  // (the factor the second package takes for a time-domain instrument's).
  double phase_factor = 1.2;
};

// A column after k. An empty udf or xyz name leaves it out of that format.
// A datum of udf needs a number in every required column, and is left out
// without one; a column not required is left out of udf unless every
// datum has a number in it.
struct Column {
  std::string name;
  std::string udf;
  std::string xyz;
  bool required = true;
  // Its udf token is not its name's: the name is one the loaders read as
  // a field of their own, or another column's token already.
  bool renamed = false;
};

// A column passed through from an input, under name: one token in xyz,
// its case kept (M_(mV/V) is no megavolt); in udf one word of lower-case
// letters (digits spelled out: "M1 (mV/V)" is monemvv), since one loader
// splits names at anything else, and never a name either loader reads as
// a field of its own (then input... instead). Not required.
Column passed_column(const std::string& name);

// The passed columns of readings after columns, each as passed_column():
// the chargeability (in mV/V), the stacking deviation and the
// chargeability's deviation as the exchange format's ip (mV/V), err (a
// fraction) and iperr (mV/V), numbers every datum needs. shifts gets,
// a passed column each, the power of ten that its numbers are divided by
// in udf (2: the deviation, from percent to a fraction; else 0).
void add_passed_columns(const ReadingColumns& readings, std::vector<Column>& columns,
                        std::vector<int>& shifts);

// Makes the udf and xyz names of columns unique among themselves and the
// rows' own, as their names are: an xyz token taken already gets _2,
// _3, ...; a udf token, compared without case, b, c, ... ("a b" and "a_b"
// are both a_b in xyz, ab and abb in udf).
void make_tokens_unique(std::vector<Column>& columns);

// Whether a udf token is one the inversion packages' loaders read as a
// field of their own (an alias of a, b, m, n, k, r, u, i, rhoa, ip, err
// and the others), whatever its case.
bool loader_token(std::string_view token);

// A value: a number already in its text form, a yes/no, text passed through
// from the input unchanged, or nothing.
struct Cell {
  enum class Kind { number, flag, text, empty };
  Kind kind = Kind::empty;
  std::string_view text;
  bool flag = false;
};

struct Row {
  std::int64_t record;   // station record, 1 ... records - 1
  std::int64_t station;  // its exact station number
  std::int64_t line;
  Position at;  // its x, y and ground position
  float k;
  std::span<const Cell> cells;  // one per Column
  // The resistance V / I in ohms, measured or (from K) expected; NaN where
  // none.
  double resistance = std::numeric_limits<double>::quiet_NaN();
  bool measured = false;
  // The current in amperes where the row has one that is no cell of its
  // own (the plan's --current); NaN where none.
  double current = std::numeric_limits<double>::quiet_NaN();
};

class RowWriter {
 public:
  virtual ~RowWriter() = default;
  // description: one line for the comments of formats that have them.
  // rows: the number of rows when known before the first, for udf.
  virtual void begin(const std::string& description, std::optional<std::int64_t> rows) = 0;
  virtual void row(const Row& row) = 0;
  // False, with a message, when the end could not be written (udf spools
  // its rows when their count is not known).
  virtual bool end(std::string& error) = 0;
  // Whether rows must arrive line by line (all of one survey line, then the
  // next) rather than station by station.
  virtual bool line_major() const { return false; }
  // What the format left out, after end(): one warning a kind.
  virtual std::vector<std::string> left_out() const { return {}; }
  // Measured data with their errors (udf and protocol; the others have
  // none): given before begin(), read again at end().
  virtual void errors(const DataErrors* /*errors*/) {}
};

// k_name is the name of the K column ("k", or "dk" for a difference).
// electrodes: needed for udf and protocol, else may be null. udf lists the
// electrodes at their eastings and northings with udf_global, else at x
// and y. protocol writes its electrodes to electrode_file.
std::unique_ptr<RowWriter> make_row_writer(RowFormat format, OutputStream& out,
                                           const Layout& layout, const Grid& grid,
                                           const Electrodes* electrodes, std::string k_name,
                                           std::vector<Column> columns,
                                           OutputStream* electrode_file = nullptr);

// Rows that go nowhere: for rows whose output is thrown away (the null
// device), when only what is drawn or said of them is wanted.
std::unique_ptr<RowWriter> make_discarding_row_writer();

// A text field of CSV as the row writers put it, at o (room for twice its
// length and two quotes): quoted where it must be. The end.
char* put_csv_text(std::string_view text, char* o);

// The passed cells of a udf datum as numbers, read as the readings are (a
// decimal comma where commas do not part the columns; the deviation from
// percent to a fraction by its shift): a missing mark is no cell, a
// number's text is written here and stays until the next datum, and text
// stays text.
class PassedNumbers {
 public:
  PassedNumbers(std::vector<int> shifts, char delimiter)
      : shifts_(std::move(shifts)), texts_(shifts_.size()), delimiter_(delimiter) {}
  // cells[j] of passed field texts[j], for every passed column.
  template <typename Texts>
  void put(const Texts& texts, std::span<Cell> cells) {
    for (std::size_t j = 0; j < shifts_.size(); ++j) put_one(texts(j), cells[j], j);
  }

 private:
  void put_one(std::string_view text, Cell& cell, std::size_t j);
  std::vector<int> shifts_;
  std::vector<std::array<char, plain_text_max>> texts_;
  char delimiter_;
};

// Rows of named columns and nothing else (readings placed by their
// electrodes' positions, with no station and line): CSV or JSON.
class FreeRowWriter {
 public:
  virtual ~FreeRowWriter() = default;
  virtual void begin(const std::string& description) = 0;
  virtual void row(std::span<const Cell> cells) = 0;  // one per name
  // A survey line begins, by its id (xyz: a "Line" header before its rows).
  virtual void line(std::string_view) {}
  virtual void end() = 0;
};
// nullptr for a format that is not CSV, JSON or xyz; the first own names
// are the tool's own (xyz upper-cases them).
std::unique_ptr<FreeRowWriter> make_free_row_writer(RowFormat format, OutputStream& out,
                                                    std::vector<std::string> names,
                                                    std::size_t own = 0);

// udf of readings placed by their electrodes' positions: every electrode
// once (alike to the loaders after rounding to 1e-12), numbered in the
// order first met, at its x, y and z; then the data, numbers only, as udf
// of the grid has them. The data are spooled, to be counted first.
class PlacedUdfWriter {
 public:
  // columns: after k, with their udf tokens; a column not required is
  // left out unless every datum has a number in it.
  PlacedUdfWriter(OutputStream& out, std::vector<Column> columns);
  ~PlacedUdfWriter();
  // As RowWriter::errors: before begin().
  void errors(const DataErrors* errors);
  bool begin(std::string& error);
  // A datum: the positions of A, B, M, N, K and the cells of the columns.
  void datum(const std::array<Point3, 4>& at, double k, std::span<const Cell> cells);
  bool end(std::string& error);
  std::vector<std::string> left_out() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The 3-D protocol of readings placed by their electrodes' positions, with
// its electrode file: each electrode is on a survey line of its own
// (line, a whole number: the crew's line), the lines in their order,
// numbered 1, 2, ... and each line's electrodes numbered along it by x
// without gaps. The measurements are spooled, to be counted first.
class PlacedProtocolWriter {
 public:
  struct Electrode {
    std::int64_t line = 0;
    double x = 0, y = 0;
  };
  // ip: each measurement has a chargeability; errors: and errors, the
  // pointee read again at end().
  PlacedProtocolWriter(OutputStream& out, OutputStream& electrode_file, bool ip,
                       const DataErrors* errors = nullptr);
  ~PlacedProtocolWriter();
  bool begin(std::string& error);
  // A measurement of A, B, M and N: R = V / I, its chargeability (NaN:
  // none, and the measurement is left out), and its own errors where it
  // has them (NaN: the one of every datum).
  void datum(const std::array<Electrode, 4>& at, double resistance, double ip,
             double rho_error = DataErrors::none, double ip_error = DataErrors::none);
  bool end(std::string& error);
  std::vector<std::string> left_out() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The electrode file written beside a protocol file: "survey.dat" gives
// "survey-electrodes.csv".
std::string protocol_electrode_file(const std::string& path);

}  // namespace rhofac::tools

#endif  // RHOFAC_FORMATS_ROWS_HPP
