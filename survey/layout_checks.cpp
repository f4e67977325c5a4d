/*
 * Turns a layout that cannot be written into a message that names the options to change.
 * layout_problem() has the library plan the table first and reads the shape only when that
 * succeeded, then looks for an empty range and last for too many values. An empty string means no
 * objection, here and in udf_problem().
 */
#include "survey/layout_checks.hpp"

#include "numbers/numbers.hpp"
#include "survey/electrodes.hpp"

namespace rhofac::tools {

std::string status_text(Status status) {
  const char* options = "";
  switch (status) {
    case Status::zero_unit:
      options = "--unit: ";
      break;
    case Status::zero_dipole:
      options = "--mn: ";
      break;
    case Status::zero_step:
    case Status::step_overflow:
      options = "--step/--unit: ";
      break;
    case Status::range_overflow:
      options = "--first/--last: ";
      break;
    case Status::sqrt_domain:
      options = "--ab/--line-spacing: ";
      break;
    // These concern no single option, so the message goes out without a prefix. Naming them,
    // rather than using a default, lets compilers point out a status added later.
    case Status::ok:
    case Status::table_too_large:
    case Status::record_range:
      break;
  }
  // One side has to be a std::string, because options is a plain pointer.
  return options + std::string(status_message(status));
}

std::string layout_problem(const Layout& layout, std::int64_t max_values, TableShape& shape) {
  const Status status = plan_table(layout, shape);
  if (status != Status::ok) return status_text(status);
  if (shape.stations < 1) {
    std::string text = "--first/--last: no station from " + std::to_string(layout.first) + " to " +
                       std::to_string(layout.last) + " in steps of " + std::to_string(shape.step);
    // Most often the two the wrong way round.
    if (shape.step > 0 && layout.first > layout.last) {
      text += "; --first " + std::to_string(layout.first) + " is larger than --last " +
              std::to_string(layout.last) + " (a negative --step runs downward)";
    } else if (shape.step < 0 && layout.first < layout.last) {
      text += "; --first " + std::to_string(layout.first) + " is smaller than --last " +
              std::to_string(layout.last) + " with a negative --step (which runs downward)";
    }
    return text;
  }
  // A table of exactly max_values passes. The count in the closing advice is written without
  // grouping, since it is meant to be given back as the option's value.
  if (shape.size() > max_values) {
    return "the table would have " + grouped(shape.records) + " records of " +
           grouped(shape.fields) + " values, " + grouped(shape.size()) +
           " values in all, more than --max-values " + grouped(max_values) +
           "; give --max-values " + std::to_string(shape.size()) + " to write it";
  }
  return {};
}

std::string udf_problem(std::int64_t stations) {
  // The limit itself, 4,194,304 stations, still passes. With an M and an N each that is at most
  // 8,388,608 numbers on a line, well within the 32 bits they are held in.
  if (stations <= Electrodes::max_stations) return {};
  return "--format udf: the layout has " + grouped(stations) + " stations a line, more than the " +
         grouped(Electrodes::max_stations) + " the electrode numbering holds";
}

}  // namespace rhofac::tools
