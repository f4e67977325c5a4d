// Field readings as the survey sees them: which columns of a readings file
// carry the station, the line and the reading, and whether a station and
// line belong to the layout. Messages are the tool's and the bindings'
// own; the caller puts the file and line in front.
#ifndef RHOFAC_SURVEY_READINGS_HPP
#define RHOFAC_SURVEY_READINGS_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rhofac/rhofac.hpp"
#include "survey/placement.hpp"

namespace rhofac::tools {

// Where the columns a reading needs stand in the header (-1: absent).
struct ReadingColumns {
  std::ptrdiff_t station = -1, line = -1, voltage = -1, current = -1, resistance = -1;
  // Read as a resistance V/I, voltage and current being absent.
  bool by_resistance = false;
  // The chargeability (mV/V) and the IP windows M1, M2, ... (mV/V) with
  // their lengths TM1, TM2, ... (ms), in the windows' order: passed through
  // under their own names like any other column, and known for what they
  // are.
  std::ptrdiff_t chargeability = -1;
  // The chargeability is in ms (an integral over the decay) rather than
  // mV/V, and is kept so: nothing mixes or derives the two alike.
  bool chargeability_ms = false;
  // The stacking deviation of the reading, in percent, and of its
  // chargeability, in mV/V.
  std::ptrdiff_t deviation = -1;
  std::ptrdiff_t deviation_m = -1;
  // Readings at positions: the column naming each reading's survey line
  // (one the line role takes by name), passed through.
  std::ptrdiff_t line_id = -1;
  // The setup (the current electrodes' place) each reading is of, where
  // the readings of several are in one file: passed through.
  std::ptrdiff_t setup = -1;
  struct Window {
    int number = 0;
    std::ptrdiff_t value = -1;   // Mn
    std::ptrdiff_t length = -1;  // TMn
  };
  std::vector<Window> windows;
  // The delay from the current's switch-off to the first window (ms).
  std::ptrdiff_t window_delay = -1;
  // Every other column, passed through, and its name in the output (a name
  // the output has already is kept apart as "input_NAME").
  std::vector<std::size_t> passed;
  std::vector<std::string> passed_names;
  // The units the header gives the voltage and current columns, as powers
  // of ten below the volt and the ampere (mV: 3); -1 where it gives none.
  int voltage_shift = -1;
  int current_shift = -1;
};

// Where the electrodes of a reading stand, by column (-1: absent): x, y
// and z of A, B, M and N as surveyed, and the global (turned, shifted) x
// and y that some instruments add; the instrument's own K and rho_a.
struct PositionColumns {
  std::array<std::array<std::ptrdiff_t, 3>, 4> local{
      {{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}}};
  std::array<std::array<std::ptrdiff_t, 2>, 4> global{{{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}}};
  std::ptrdiff_t file_k = -1, file_rhoa = -1;
  // Whether the readings are placed by positions: x of M and of N.
  bool any() const { return local[2][0] >= 0 && local[3][0] >= 0; }
  bool has(std::size_t column) const;
};

// The position columns of a header: xa, ya, za, ..., zn in any case and
// spacing ("xA (m)", "xA(m)"), "Global xA (m)" ..., and with them the
// instrument's "Coef. k (m)" and "Rho (Ohm.m)".
PositionColumns find_position_columns(const std::vector<std::string>& names);

// A column named by the user for a role (--column voltage=Vp).
struct ColumnChoice {
  std::string role;  // one of reading_roles()
  std::string name;
};

// The roles a column can be given: station, line, voltage, current,
// resistance, chargeability, deviation, setup.
const std::vector<std::string>& reading_roles();
// "station, line, voltage, current, resistance or chargeability".
std::string reading_roles_text();

// The columns of a header's names; empty, or what is wrong: "no 'station'
// column; the header has ...", "two 'line' columns (2 and 3)". A column
// takes its role by name, in any case and spacing, under the names
// instruments and crews use (stn, Vp, VMN, In, IAB, V/I, ...), with its
// unit in brackets or as a last word ("VMN (mV)", "In_mA"); choices name
// the column of a role outright.
// With positions (readings placed by their electrodes' positions), no
// station or line is needed, and the position columns are not passed
// through.
std::string choose_reading_columns(const std::vector<std::string>& names,
                                   const std::vector<ColumnChoice>& choices,
                                   ReadingColumns& columns,
                                   const PositionColumns* positions = nullptr);

// A unit of the voltage or current column given outright (an option), as
// a power of ten below the volt or ampere, or none given.
struct UnitGiven {
  int shift = 0;
  bool given = false;
  const char* option = "";  // its name in messages
};

// The units the voltage and current are read in: the header's where it
// gives one, else the one given, else V and A. Empty, or what is wrong
// when a unit given and the header's disagree.
std::string reading_units(const ReadingColumns& columns, const std::vector<std::string>& names,
                          const UnitGiven& voltage, const UnitGiven& current, int& voltage_shift,
                          int& current_shift);

// The station record of a station number; -1 with problem set when the
// layout has no such station.
std::int64_t reading_record(const Grid& grid, const Layout& layout, const TableShape& shape,
                            std::int64_t station, std::string& problem);

// Empty when the grid has the line; else why not, with a hint where the
// line is on the other side of line 0.
std::string reading_line_problem(const Grid& grid, const Layout& layout, std::int64_t line);

}  // namespace rhofac::tools

#endif  // RHOFAC_SURVEY_READINGS_HPP
