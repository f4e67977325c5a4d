/*
 * Matches the columns of a readings file to what the computation needs, and the station and line
 * of a reading to the grid. choose_reading_columns() works on the header: it finds the known
 * names, decides between voltage with current and resistance, and gives the remaining columns
 * output names that do not clash. reading_record() and reading_line_problem() check single values.
 * Problems come back as message text, and an empty string from choose_reading_columns() or
 * reading_line_problem() means there was none.
 */
#include "survey/readings.hpp"
#include "io/text.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>
#include <unordered_set>

namespace rhofac::tools {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values other than EOF, so bytes above 127 have to pass
  // through unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The one column named wanted, or -1; false with problem set when two are.
bool find_column(const std::vector<std::string>& names, const char* wanted, std::ptrdiff_t& at,
                 std::string& problem) {
  at = -1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Just the header name is lowered, so wanted must be given in lower case or it can never
    // match.
    if (lower(names[i]) != wanted) continue;
    if (at >= 0) {
      problem = "two '" + std::string(wanted) + "' columns (" + std::to_string(at + 1) + " and " +
                std::to_string(i + 1) + ")";
      return false;
    }
    at = static_cast<std::ptrdiff_t>(i);
  }
  return true;
}

}  // namespace

// Fills columns and returns an empty string, or returns the problem with columns partly filled.
// Passed columns are appended without clearing, so the caller should hand in a fresh
// ReadingColumns.
std::string choose_reading_columns(const std::vector<std::string>& names,
                                   ReadingColumns& columns) {
  ReadingColumns& c = columns;
  std::string problem;
  if (!find_column(names, "station", c.station, problem) ||
      !find_column(names, "line", c.line, problem) ||
      !find_column(names, "voltage", c.voltage, problem) ||
      !find_column(names, "current", c.current, problem) ||
      !find_column(names, "resistance", c.resistance, problem)) {
    return problem;
  }
  std::string header_names;
  for (const std::string& name : names) header_names += (header_names.empty() ? "" : ", ") + name;
  auto missing = [&](const std::string& what) {
    return "no " + what + " column; the header has " + printable(header_names);
  };
  if (c.station < 0) return missing("'station'");
  if (c.line < 0) return missing("'line'");
  // Voltage and current win when both are present, even beside a resistance column; if either is
  // absent, resistance has to stand in for the pair.
  c.by_resistance = c.voltage < 0 || c.current < 0;
  if (c.by_resistance && c.resistance < 0) {
    if (c.voltage >= 0) return missing("'current'");
    if (c.current >= 0) return missing("'voltage'");
    return missing("'voltage' and 'current' (or 'resistance')");
  }
  // The columns not taken for the computation are passed through like any
  // other: a voltage column beside the resistance one is kept, not lost.
  if (c.by_resistance) {
    // An index of -1 makes the loop below treat the column as passed through. A header of station,
    // line, voltage, resistance is thus computed by resistance, and its voltage comes out as
    // input_voltage.
    c.voltage = c.current = -1;
  } else {
    c.resistance = -1;
  }
  // Every name in the output once, whatever the case: a name the output
  // has of its own is kept apart as input_NAME, and a name that is still
  // taken gets _2, _3, ... in the order of the columns.
  static const char* const own[] = {"station",  "line", "x",       "y",       "easting",
                                    "northing", "k",    "voltage", "current", "resistance",
                                    "rhoa"};
  std::unordered_set<std::string> used(std::begin(own), std::end(own));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto at = static_cast<std::ptrdiff_t>(i);
    if (at == c.station || at == c.line || at == c.voltage || at == c.current ||
        at == c.resistance) {
      continue;
    }
    const bool own_name = std::find(std::begin(own), std::end(own), lower(names[i])) != std::end(own);
    const std::string base = own_name ? "input_" + names[i] : names[i];
    std::string name = base;
    // Names are compared in lower case but written in the user's case. For the columns "K" and
    // "input_k", the first becomes input_K and the second, finding that taken, becomes input_k_2.
    for (int n = 2; used.count(lower(name)) != 0; ++n) name = base + "_" + std::to_string(n);
    used.insert(lower(name));
    c.passed.push_back(i);
    c.passed_names.push_back(std::move(name));
  }
  return {};
}

// Returns the record of a station, or -1 with problem set to a message that may end in a hint.
std::int64_t reading_record(const Grid& grid, const Layout& layout, const TableShape& shape,
                            std::int64_t station, std::string& problem) {
  const std::int64_t record = grid.record_of(station);
  if (record >= 0) return record;
  const std::int64_t last = grid.station(grid.stations());
  problem = "station " + std::to_string(station) + " is not a station of the layout (" +
            std::to_string(layout.first) + " to " + std::to_string(last) + " in steps of " +
            std::to_string(shape.step) + ")";
  // Hints for the usual slips: a station just past either end, or one
  // between two of the layout's.
  const std::int64_t step = shape.step;
  const std::int64_t first = layout.first;
  const std::int64_t low = std::min(first, last), high = std::max(first, last);
  // On a grid without stations, last works out as first - step and is no real station, hence the
  // count test before each hint.
  if (grid.stations() >= 1 && station == last + step) {
    problem += "; did the layout end early? --last " + std::to_string(station) + " takes it in";
  } else if (grid.stations() >= 1 && station == first - step) {
    problem += "; did the layout start late? --first " + std::to_string(station) +
               " takes it in";
  } else if (grid.stations() >= 2 && station > low && station < high) {
    // Division truncates toward first, so this is the layout station on the near side of the gap:
    // first 10, step 5 and station 22 give 20, and the hint names 20 and 25. With a negative step
    // the pair comes out reversed, which the min and max put right.
    const std::int64_t before = first + (station - first) / step * step;
    problem += "; the nearest are " + std::to_string(std::min(before, before + step)) +
               " and " + std::to_string(std::max(before, before + step));
  }
  return record;
}

std::string reading_line_problem(const Grid& grid, const Layout& layout, std::int64_t line) {
  if (grid.has_line(line)) return {};
  if (line < 0 && grid.placement().side != Side::both && line >= -std::int64_t{layout.lines}) {
    return "line " + std::to_string(line) +
           " is on the other side of line 0; the layout has lines 0 to " +
           std::to_string(layout.lines) + " (--side both gives lines on both sides)";
  }
  return "line " + std::to_string(line) + " is not a line of the layout (" +
         std::to_string(grid.first_line()) + " to " + std::to_string(grid.last_line()) + ")";
}

}  // namespace rhofac::tools
