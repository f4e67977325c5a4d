// rhofac apparent for readings placed by their electrodes' positions: the
// readings file as the apparent command has opened it and read its header.
#ifndef RHOFAC_COMMANDS_POSITIONS_HPP
#define RHOFAC_COMMANDS_POSITIONS_HPP

#include <string>
#include <vector>

#include "commands/options.hpp"
#include "io/readings.hpp"
#include "survey/readings.hpp"

namespace rhofac::tools {

struct PositionsInput {
  const ApparentRequest& request;
  CsvReader& reader;
  const std::vector<std::string>& names;
  const ReadingColumns& columns;
  const PositionColumns& positions;
  std::string file;
  char delimiter;
  int voltage_shift;
  int current_shift;
};

int run_positions(const PositionsInput& input);

}  // namespace rhofac::tools

#endif  // RHOFAC_COMMANDS_POSITIONS_HPP
