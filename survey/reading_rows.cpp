/*
 * ReadingRows::take turns one split row into a Reading at the end of a batch, or refuses it with a
 * fault and leaves the batch's used length, ends and readings as they were. Texts share one buffer
 * and are told apart by their end offsets alone, so each reading must add the same number of ends,
 * empty texts included. ReadingFindings then looks at the readings one by one and tallies what is
 * odd about them. Its look_for_unread belongs after the last add and before warnings, which only
 * reports tallies already made.
 */
#include "survey/reading_rows.hpp"

#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "io/fields.hpp"
#include "io/text.hpp"
#include "survey/reading_loop.hpp"

namespace rhofac::tools {
namespace {

// A field in a message: its first 40 bytes, printable.
std::string echoed(std::string_view text) { return "'" + printable(text, 40) + "'"; }

// The source line is given as well because repeated readings share their station and line.
std::string place(const Reading& r) {
  return "station " + std::to_string(r.station) + " line " + std::to_string(r.line) + " (line " +
         std::to_string(r.source_line) + ")";
}

}  // namespace

// An empty string means that the counts agree.
std::string field_count_problem(std::size_t fields, std::size_t header_columns) {
  if (fields == header_columns) return {};
  return std::to_string(fields) + " fields where the header has " + std::to_string(header_columns) +
         "; one a column";
}

std::vector<std::string> BadRows::said() const {
  std::vector<std::string> lines = first;
  // count covers all bad rows while first holds only the messages kept: with 23 counted and 20
  // kept, the last line says "and 3 more bad rows".
  const auto more = count - static_cast<std::int64_t>(first.size());
  if (more > 0) lines.push_back("and " + grouped(more) + " more bad row" + (more == 1 ? "" : "s"));
  return lines;
}

std::string bad_rows_total(const BadRows& bad, const std::string& file) {
  return grouped(bad.count) + " bad row" + (bad.count == 1 ? "" : "s") + " in " + file;
}

ReadingRows::ReadingRows(RowRules rules, const Layout& layout, const TableShape& shape,
                         const Grid& grid, bool exact_dipole, const std::vector<float>* whole)
    : rules_(std::move(rules)),
      layout_(layout),
      shape_(shape),
      grid_(grid),
      lookup_(layout, shape, exact_dipole, whole) {}

inline bool ReadingRows::read_cell(ReadingBatch& batch, std::string_view field, int shift, int slot,
                                   double& value, bool& taken) {
  // Under strict rules a missing cell goes to read_number like any other field. Otherwise it is
  // accepted as NaN. taken is only ever cleared here, so the caller must start it as true, and a
  // present current cannot undo a missing voltage.
  if (!is_missing(field) || rules_.strict) return read_number(batch, field, shift, slot, value);
  taken = false;
  value = std::numeric_limits<double>::quiet_NaN();
  // An end with no text before it: the cell is empty in the output but keeps its place among the
  // reading's texts.
  batch.ends.push_back(static_cast<std::uint32_t>(batch.used));
  return true;
}

// The value of a reading's field and its text, put at the batch's end.
bool ReadingRows::read_number(ReadingBatch& batch, std::string_view field, int shift, int slot,
                              double& value) {
  // Each slot remembers its last field, since neighbouring rows may repeat a number, the current
  // above all. Slot 0 is the voltage or resistance and slot 1 the current; a slot must keep to one
  // shift, because the comparison looks at the field's bytes only.
  Previous& last = previous_[static_cast<std::size_t>(slot)];
  char* text_at = batch.text.data() + batch.used;
  if (last.field_size != 0 && field.size() == last.field_size &&
      std::memcmp(field.data(), last.field.data(), field.size()) == 0) {
    value = last.value;
    std::memcpy(text_at, last.text.data(), last.text_size);
    batch.used += last.text_size;
    batch.ends.push_back(static_cast<std::uint32_t>(batch.used));
    return true;
  }
  int length = 0;
  // The quick way yields value and text together. What it declines is parsed in full and its text
  // made from the value. On failure batch.used has not moved, so anything written at text_at does
  // not count.
  if (!quick_decimal(field, rules_.delimiter, shift, value, text_at, length)) {
    const std::optional<double> parsed = field_real(field, rules_.delimiter, shift);
    if (!parsed) return false;
    value = *parsed;
    length = plain_text(value, text_at);
  }
  const auto size = static_cast<std::size_t>(length);
  // A field too long for the slot is not remembered. The older entry stays whole and can still
  // match a later row.
  if (field.size() <= last.field.size()) {
    std::memcpy(last.field.data(), field.data(), field.size());
    last.field_size = field.size();
    last.value = value;
    std::memcpy(last.text.data(), text_at, size);
    last.text_size = size;
  }
  batch.used += size;
  batch.ends.push_back(static_cast<std::uint32_t>(batch.used));
  return true;
}

namespace {

// Why a reading's cell is no number, with what would be one: a decimal
// comma, quoted so as not to split the field, is no number where commas
// separate the columns.
std::string number_problem(std::string_view text, const char* what, char delimiter) {
  // The text is tried again as if semicolons separated the columns: "12,5" then reads as a number
  // and gets the advice about the point, while "abc" gets the general one.
  const bool decimal_comma = delimiter == ',' && text.find(',') != std::string_view::npos &&
                             field_real(text, ';').has_value();
  return std::string(what) + " " + echoed(text) + " is not a number; " +
         (decimal_comma ? "in a comma-separated file decimals take a point (12.5), or the columns "
                          "a semicolon"
                        : "a decimal such as 12.5 is wanted, or empty or NA for a reading not "
                          "taken");
}

}  // namespace

bool chargeability_read(const std::vector<std::string_view>& fields, const ReadingColumns& columns,
                        char delimiter, RowFault& fault) {
  // This only checks the cell and stores no value. A file without the column passes, as does a
  // mark for a missing value, strict or not.
  if (columns.chargeability < 0) return true;
  const std::string_view text = fields[static_cast<std::size_t>(columns.chargeability)];
  if (is_missing_mark(text) || field_real(text, delimiter)) return true;
  fault.column = columns.chargeability;
  const bool decimal_comma = delimiter == ',' && text.find(',') != std::string_view::npos &&
                             field_real(text, ';').has_value();
  fault.what = "chargeability " + echoed(text) + " is not a number; " +
               (decimal_comma ? "in a comma-separated file decimals take a point (4.5), or the "
                                "columns a semicolon"
                              : "a decimal such as 4.5 (mV/V) is wanted, or empty or NA for none");
  return false;
}

// The station and line of a row, and the station's record; false with the
// fault when the layout has no such place.
bool ReadingRows::read_place(const std::vector<std::string_view>& fields, Reading& r,
                             RowFault& fault) const {
  // Fields are indexed by column without a check here, so take() must have compared their count
  // with the header's first.
  const ReadingColumns& in = rules_.columns;
  auto field = [&](std::ptrdiff_t column) { return fields[static_cast<std::size_t>(column)]; };
  auto refuse = [&](std::ptrdiff_t column, std::string what) {
    fault.column = column;
    fault.what = std::move(what);
    return false;
  };
  if (!field_integer(field(in.station), r.station)) {
    return refuse(in.station, "station " + echoed(field(in.station)) +
                                  " is not a whole number; every row needs its station");
  }
  r.record = grid_.record_of(r.station);
  if (r.record < 0) {
    std::string problem;
    // Called for its message alone: the record is already known to be missing, and the result is
    // not used.
    reading_record(grid_, layout_, shape_, r.station, problem);
    return refuse(in.station, problem);
  }
  if (!field_integer(field(in.line), r.line)) {
    return refuse(in.line, "line " + echoed(field(in.line)) +
                               " is not a whole number; every row needs its line");
  }
  if (!grid_.has_line(r.line)) return refuse(in.line, reading_line_problem(grid_, layout_, r.line));
  return true;
}

// The reading's own cells into r and their texts into batch; false with
// the fault when one is no number, or the current is zero.
bool ReadingRows::read_reading(const std::vector<std::string_view>& fields, ReadingBatch& batch,
                               Reading& r, RowFault& fault) {
  const ReadingColumns& in = rules_.columns;
  auto field = [&](std::ptrdiff_t column) { return fields[static_cast<std::size_t>(column)]; };
  auto not_a_number = [&](std::ptrdiff_t column, const char* what) {
    fault.column = column;
    fault.what = number_problem(field(column), what, rules_.delimiter);
    return false;
  };
  if (in.by_resistance) {
    // With a resistance there is no second number, so the reading adds one text here where voltage
    // and current add two.
    if (!read_cell(batch, field(in.resistance), 0, 0, r.first, r.taken)) {
      return not_a_number(in.resistance, "resistance");
    }
    return true;
  }
  if (!read_cell(batch, field(in.voltage), rules_.voltage_shift, 0, r.first, r.taken)) {
    return not_a_number(in.voltage, "voltage");
  }
  // Read even when the voltage is missing, so that a bad current still refuses the row and both
  // ends are written.
  if (!read_cell(batch, field(in.current), rules_.current_shift, 1, r.second, r.taken)) {
    return not_a_number(in.current, "current");
  }
  // A missing current is NaN, which does not equal zero, so it passes as a reading not taken.
  if (r.second == 0.0) {
    fault.column = in.current;
    fault.what = "the current is zero; a reading needs the current sent";
    return false;
  }
  return true;
}

bool ReadingRows::take(const std::vector<std::string_view>& fields, std::int64_t source_line,
                       ReadingBatch& batch, RowFault& fault) {
  const ReadingColumns& in = rules_.columns;
  // The batch's state before this row, to go back to if the reading's cells fail.
  const std::size_t used = batch.used, ends = batch.ends.size();
  if (fields.size() != rules_.header_columns) {
    // No single column is at fault, hence -1.
    fault.column = -1;
    fault.what = field_count_problem(fields.size(), rules_.header_columns);
    return false;
  }
  Reading r{0, 0, 0, source_line, 0.0, 0.0, 0.0, 0.0f, false, false, true};
  // The place and chargeability are checked before anything goes into the batch, so these refusals
  // have nothing to undo.
  if (!read_place(fields, r, fault)) return false;
  if (!chargeability_read(fields, in, rules_.delimiter, fault)) return false;
  // Room for the reading's texts: its numbers as written and rho_a, at
  // most plain_text_max each, and the fields passed through (a field that
  // is not UTF-8 is read as Windows-1252: at most three bytes for one).
  std::size_t room = 3 * static_cast<std::size_t>(plain_text_max);
  for (const std::size_t p : in.passed) room += 3 * fields[p].size();
  // Growing to twice the need keeps resizes rare over many rows. A resize can move the buffer, so
  // it must come before any pointer into it is taken; the offsets in ends stay right.
  if (batch.text.size() - batch.used < room) batch.text.resize(2 * (batch.used + room));
  // The voltage's text and end may already be in the batch when the current is refused. Left
  // there, they would shift the texts of every later reading.
  if (!read_reading(fields, batch, r, fault)) {
    batch.used = used;
    batch.ends.resize(ends);
    return false;
  }
  r.k = lookup_.k(r.record, r.line);
  r.has_k = gives_rho_a(r.k);
  r.rhoa = std::numeric_limits<double>::quiet_NaN();
  if (r.has_k && r.taken) {
    const double kd = r.k;
    r.rhoa = in.by_resistance ? rho_a_of_resistance(kd, r.first) : rho_a(kd, r.first, r.second);
  }
  // K and the cells can be usable and rho_a still come out not finite, by overflow for instance.
  // has_rhoa is then false while has_k and taken stay true, the combination that
  // ReadingFindings::add counts in beyond_.
  r.has_rhoa = r.has_k && r.taken && is_finite(r.rhoa);
  if (r.has_rhoa) {
    batch.used += static_cast<std::size_t>(plain_text(r.rhoa, batch.text.data() + batch.used));
  } else {
    r.rhoa = std::numeric_limits<double>::quiet_NaN();
  }
  // Written with or without a rho_a. A row with voltage, current and two passed fields thus adds 2
  // + 1 + 2 = 5 ends, and one with a resistance 4.
  batch.ends.push_back(static_cast<std::uint32_t>(batch.used));
  for (const std::size_t p : in.passed) {
    std::string_view text = fields[p];
    // Declared outside the branch because text may point into it until the copy below is done.
    std::string converted;
    if (!is_utf8(text)) {
      converted = to_utf8(text);
      text = converted;
    }
    std::memcpy(batch.text.data() + batch.used, text.data(), text.size());
    batch.used += text.size();
    batch.ends.push_back(static_cast<std::uint32_t>(batch.used));
  }
  // Added last, once all its texts and ends are in place.
  batch.readings.push_back(r);
  return true;
}

ReadingFindings::ReadingFindings(const Grid& grid, std::int64_t stations)
    : grid_(grid),
      stations_(stations),
      seen_(static_cast<std::size_t>(stations * grid.line_count()), false) {}

void ReadingFindings::add(const Reading& r, bool every, std::vector<std::string>& said) {
  // The place is handed over as a function, so that its text need not be built for a finding that
  // is merely counted. Lines reach said only when every is set.
  auto found = [&](PlaceTally& tally, const auto& text) {
    if (std::optional<std::string> line = tally.found(text, every); line && every) {
      said.push_back(std::move(*line));
    }
  };
  ++readings_;
  if (r.taken && r.has_k && !r.has_rhoa) found(beyond_, [&] { return place(r); });
  // A reading not taken is counted as that alone, even where its K is unusable too.
  if (!r.taken) {
    found(not_taken_, [&] { return place(r); });
  } else if (!r.has_k) {
    found(no_k_, [&] {
      return "station " + std::to_string(r.station) + " line " + std::to_string(r.line) +
             " (line " + std::to_string(r.source_line) + ", K " + shortest_text(r.k) + ")";
    });
  }
  const auto bit =
      static_cast<std::size_t>((r.record - 1) * grid_.line_count() + (r.line - grid_.first_line()));
  // Readings not taken mark their place as well, so a later one there is a repeat and the place is
  // not reported as unread. Three readings of one place count as two repeats.
  if (seen_[bit]) found(repeated_, [&] { return place(r); });
  seen_[bit] = true;
  if (r.has_rhoa) {
    median_.add(r.rhoa);
    if (r.rhoa < 0.0) found(negative_, [&] { return place(r); });
  }
}

// Goes through every place of the layout, so a call before the rows have ended would report places
// whose readings are still to come. A second call would tally the same places again.
void ReadingFindings::look_for_unread(bool every, std::vector<std::string>& said) {
  for (std::int64_t r = 1; r <= stations_; ++r) {
    for (std::int64_t l = grid_.first_line(); l <= grid_.last_line(); ++l) {
      if (seen_[static_cast<std::size_t>((r - 1) * grid_.line_count() +
                                         (l - grid_.first_line()))]) {
        continue;
      }
      std::optional<std::string> line = unread_.found(
          [&] {
            // The message gives the station's own number, not the record r that the loop counts
            // by.
            return "station " + std::to_string(grid_.station(r)) + " line " + std::to_string(l);
          },
          every);
      if (line && every) said.push_back(std::move(*line));
    }
  }
}

std::vector<std::string> readings_warnings(const BadRows& skipped, std::int64_t readings,
                                           const std::string& file,
                                           const MedianOfMagnitudes& median) {
  std::vector<std::string> warnings;
  if (skipped.count > 0) {
    // The bad rows' own messages come first and their total after them.
    warnings = skipped.said();
    warnings.push_back(grouped(skipped.count) + " bad row" + (skipped.count == 1 ? "" : "s") +
                       " skipped (--skip-bad-rows)");
  }
  if (readings == 0) warnings.push_back(file + " has no readings");
  if (std::string line = median.implausible(); !line.empty()) warnings.push_back(std::move(line));
  return warnings;
}

std::vector<std::string> ReadingFindings::warnings(const BadRows& skipped,
                                                   const std::string& file) const {
  std::vector<std::string> warnings = readings_warnings(skipped, readings_, file, median_);
  const std::int64_t cells = stations_ * grid_.line_count();
  // The order of this list is the order of the warnings. A finding whose text comes back empty is
  // left out.
  for (const auto& [finding, tally] : {std::pair{ReadingFinding::repeated, &repeated_},
                                       std::pair{ReadingFinding::no_rho_a, &no_k_},
                                       std::pair{ReadingFinding::rho_a_beyond, &beyond_},
                                       std::pair{ReadingFinding::negative_rho_a, &negative_},
                                       std::pair{ReadingFinding::not_taken, &not_taken_},
                                       std::pair{ReadingFinding::unread, &unread_}}) {
    if (std::string line = reading_warning(finding, *tally, cells); !line.empty()) {
      warnings.push_back(std::move(line));
    }
  }
  return warnings;
}

}  // namespace rhofac::tools
