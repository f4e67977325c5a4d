// The rows of a readings file as the survey reads them: each row's fields
// checked and turned into a reading with its K and rho_a, every fault
// said as what is wrong and what would be right, and what the readings
// show as a whole (repeats, readings not taken, negative or implausible
// rho_a, stations and lines not read). The tool and the bindings read
// their rows here; where the fields come from is theirs.
#ifndef RHOFAC_SURVEY_READING_ROWS_HPP
#define RHOFAC_SURVEY_READING_ROWS_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "numbers/numbers.hpp"
#include "rhofac/rhofac.hpp"
#include "survey/k_lookup.hpp"
#include "survey/placement.hpp"
#include "survey/readings.hpp"
#include "survey/warnings.hpp"

namespace rhofac::tools {

// A reading with its K and rho_a; the texts of its cells (its own numbers
// as read, rho_a, then the fields passed through) are kept in its batch.
struct Reading {
  std::int64_t record;
  std::int64_t station;
  std::int64_t line;
  std::int64_t source_line;  // in the readings file
  double first;              // ohms, or volts
  double second;             // amperes
  double rhoa;               // NaN where there is none
  float k;
  bool has_k;     // K neither zero nor infinite nor NaN: rho_a is computed
  bool has_rhoa;  // and came out finite (V/I can be beyond the doubles)
  bool taken;     // false: an empty or NA reading cell, a reading not taken
};

// Readings with their texts, handed on a batch at a time.
struct ReadingBatch {
  static constexpr std::size_t readings_max = 4096;
  static constexpr std::size_t text_max = std::size_t{1} << 18;

  std::vector<Reading> readings;
  std::vector<char> text;
  std::size_t used = 0;  // of text
  // Where each text begins and the last ends: a reading's texts follow the
  // one before's.
  std::vector<std::uint32_t> ends;
  std::string error;  // the fault that ended the readings, else empty

  void clear() {
    readings.clear();
    ends.assign(1, 0);
    used = 0;
    error.clear();
  }
  std::string_view cell(std::size_t i) const {
    return {text.data() + ends[i], ends[i + 1] - ends[i]};
  }
};

// The rows that could not be read: the first few, as said, and how many.
struct BadRows {
  static constexpr std::size_t listed = 20;
  std::vector<std::string> first;
  std::int64_t count = 0;
  void add(std::string message) {
    ++count;
    if (first.size() < listed) first.push_back(std::move(message));
  }
  // Those of a later part of the file, after these.
  void add_all(const BadRows& later) {
    for (const std::string& message : later.first) add(message);
    count += later.count - static_cast<std::int64_t>(later.first.size());
  }
  // The listed ones, then "and N more bad rows".
  std::vector<std::string> said() const;
};

// The warnings every readings file has: the bad rows skipped, no readings
// at all, an implausible median rho_a.
std::vector<std::string> readings_warnings(const BadRows& skipped, std::int64_t readings,
                                           const std::string& file,
                                           const MedianOfMagnitudes& median);

// "3 fields where the header has 4; one a column", or empty when they
// agree.
std::string field_count_problem(std::size_t fields, std::size_t header_columns);

// What is wrong with a row, and in which column (-1: the row as a whole).
struct RowFault {
  std::ptrdiff_t column = -1;
  std::string what;
};

// Whether a row's chargeability, where the rows have one, is a number (a
// decimal comma too where commas do not part the columns) or a mark of
// none; else false, with the fault. It is written as a number in every
// format, so text there is a bad row, never a cell passed on unseen.
bool chargeability_read(const std::vector<std::string_view>& fields, const ReadingColumns& columns,
                        char delimiter, RowFault& fault);

// How the rows are read: the columns chosen from the header, their units
// (powers of ten below the volt and the ampere), the delimiter (a decimal
// comma is a decimal where it is not the delimiter), and whether a reading
// not taken (an empty or NA cell) is a fault.
struct RowRules {
  ReadingColumns columns;
  std::size_t header_columns = 0;
  int voltage_shift = 0;
  int current_shift = 0;
  char delimiter = ',';
  bool strict = false;
};

class ReadingRows {
 public:
  // whole: the layout's whole table (KLookup::whole_table()), shared by
  // the readers of several threads, or null.
  ReadingRows(RowRules rules, const Layout& layout, const TableShape& shape, const Grid& grid,
              bool exact_dipole, const std::vector<float>* whole = nullptr);

  // Reads a row's fields into the end of batch as one reading and its
  // texts; false, with the batch as it was, when the row is bad.
  bool take(const std::vector<std::string_view>& fields, std::int64_t source_line,
            ReadingBatch& batch, RowFault& fault);

  const RowRules& rules() const { return rules_; }
  // The reading's own cells among its texts: voltage and current, or the
  // resistance; rho_a follows them, then the fields passed through.
  std::size_t reading_cells() const { return rules_.columns.by_resistance ? 1 : 2; }

 private:
  // The transmitter's current is often the same for a whole setup: a field
  // as the row before had it is not read again.
  struct Previous {
    std::array<char, 32> field{};
    std::size_t field_size = 0;  // 0: nothing kept
    double value = 0.0;
    std::array<char, plain_text_max> text{};
    std::size_t text_size = 0;
  };

  bool read_place(const std::vector<std::string_view>& fields, Reading& r, RowFault& fault) const;
  bool read_reading(const std::vector<std::string_view>& fields, ReadingBatch& batch, Reading& r,
                    RowFault& fault);
  inline bool read_cell(ReadingBatch& batch, std::string_view field, int shift, int slot,
                        double& value, bool& taken);
  bool read_number(ReadingBatch& batch, std::string_view field, int shift, int slot, double& value);

  RowRules rules_;
  const Layout& layout_;
  const TableShape& shape_;
  const Grid& grid_;
  KLookup lookup_;
  std::array<Previous, 2> previous_;
};

// What the readings show as a whole, found a reading at a time in file
// order.
class ReadingFindings {
 public:
  ReadingFindings(const Grid& grid, std::int64_t stations);

  // Notes what a reading shows; with every, each finding's text is added
  // to said as it is found.
  void add(const Reading& r, bool every, std::vector<std::string>& said);
  // Notes the stations and lines no reading was of.
  void look_for_unread(bool every, std::vector<std::string>& said);
  // The summary warnings: the bad rows skipped, no readings at all, an
  // implausible median rho_a, and each kind of finding with its first
  // places.
  std::vector<std::string> warnings(const BadRows& skipped, const std::string& file) const;
  std::int64_t readings() const { return readings_; }
  struct Counts {
    std::int64_t readings = 0, not_taken = 0, no_rhoa = 0, negative = 0;
  };
  // How many readings were read, not taken, taken without rho_a (K zero or
  // not finite, or rho_a beyond the doubles), and with a negative rho_a.
  Counts counts() const {
    return {readings_, not_taken_.count(), no_k_.count() + beyond_.count(), negative_.count()};
  }

 private:
  const Grid& grid_;
  std::int64_t stations_;
  PlaceTally repeated_, no_k_, beyond_, negative_, not_taken_, unread_;
  MedianOfMagnitudes median_;
  std::vector<bool> seen_;
  std::int64_t readings_ = 0;
};

}  // namespace rhofac::tools

#endif  // RHOFAC_SURVEY_READING_ROWS_HPP
