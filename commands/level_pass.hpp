// The first of two readings of a file of several setups' readings: every
// reading's setup, place, rho_a and chargeability, for the fit that levels
// the setups before the second reading writes the rows.
#ifndef RHOFAC_COMMANDS_LEVEL_PASS_HPP
#define RHOFAC_COMMANDS_LEVEL_PASS_HPP

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "figures/report.hpp"
#include "survey/decay.hpp"
#include "survey/levelling.hpp"
#include "survey/position_rows.hpp"

namespace rhofac::tools {

struct LevelPassInput {
  std::string path;  // the readings, to open again
  std::string file;  // their name in messages
  const PositionRows& rows;
  std::size_t setup_column;
  std::ptrdiff_t chargeability_column;  // -1: none
  char delimiter;
  std::string reference;  // the reference setup's id; empty: the one with most readings
};

// What the first reading finds: the setups (numbered in the order the
// file first names them), their levels, and where each setup's first
// reading has A and B (x and y of each, as written).
struct LevelPassFound {
  SetupIds ids;
  Levels levels;
  std::vector<std::array<double, 4>> ab;
  // The crew's names of A and B, where the setups are a survey file's.
  std::vector<std::array<std::string, 2>> ab_names;
};

// Empty, or what is wrong (a file that cannot be read again, a reference
// setup no reading is of).
std::string level_pass(const LevelPassInput& in, LevelPassFound& found);

// The first of two readings with --master-decay: every row's IP windows
// into its group's master decay, the group its setup (numbered in ids as
// the file first names them) where the file has a setup column, else one
// for the whole file. Empty, or why the file cannot be read again.
struct MasterPassInput {
  std::string path;  // the readings, to open again
  std::string file;  // their name in messages
  const ReadingColumns& columns;
  char delimiter;
  std::ptrdiff_t group_column;  // the setup column; -1: one group
  std::size_t threads;          // that each work out a part of the file
};
std::string master_pass(const MasterPassInput& in, SetupIds& ids, MasterDecays& masters);

// The report's section of it: a row a setup, a row an overlap.
ReportSection levelling_section(const LevelPassFound& found);

}  // namespace rhofac::tools

#endif  // RHOFAC_COMMANDS_LEVEL_PASS_HPP
