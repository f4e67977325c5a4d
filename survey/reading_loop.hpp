// The one loop that every reader of readings runs, by station and line or
// at surveyed positions, in the tool and behind the C interface alike:
// rows from a source, each row that cannot be split or read set aside as
// a bad row with where it is, each good one taken into a reading and kept
// (the findings gathered there). Where the rows come from and where the
// readings go are the caller's.
#ifndef RHOFAC_SURVEY_READING_LOOP_HPP
#define RHOFAC_SURVEY_READING_LOOP_HPP

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "survey/reading_rows.hpp"

namespace rhofac::tools {

// Why the loop stopped: the caller's batch is full (call again for more),
// or the rows ended (error, if set, is the fault that ended them).
enum class LoopEnd { full, end };

// Runs the rows of source until full() or their end.
//   source.row(fields, error): the next row's fields and their count,
//     Source::bad_row for a row that cannot be split (error says why), 0
//     or less at the end (error set when a fault ended the rows);
//   source.line_number(): the line of the row just read;
//   source.where(column): "file:line:column: " of that row;
//   take(fields, line, fault): reads the row into a reading, or says what
//     is wrong in fault and returns false;
//   keep(): after each reading taken.
template <typename Source, typename Take, typename Keep, typename Full>
LoopEnd take_readings(Source& source, std::vector<std::string_view>& fields, std::string& error,
                      BadRows& bad, Take&& take, Keep&& keep, Full&& full) {
  RowFault fault;
  while (!full()) {
    const int got = source.row(fields, error);
    if (got == Source::bad_row) {
      bad.add(std::move(error));
      error.clear();
      continue;
    }
    if (got <= 0) return LoopEnd::end;
    if (!take(fields, source.line_number(), fault)) {
      bad.add(source.where(fault.column) + fault.what);
      continue;
    }
    keep();
  }
  return LoopEnd::full;
}

// "3 bad rows in day1.csv": the count that ends a run, after the rows
// themselves (BadRows::said).
std::string bad_rows_total(const BadRows& bad, const std::string& file);

}  // namespace rhofac::tools

#endif  // RHOFAC_SURVEY_READING_LOOP_HPP
