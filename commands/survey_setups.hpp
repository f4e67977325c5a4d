// The setups of a survey file: the crew's grid ([grid]) and each setup
// ([[setup]]), read as a whole and checked against each other, for the
// commands that plan and compute every setup of a block at once.
#ifndef RHOFAC_COMMANDS_SURVEY_SETUPS_HPP
#define RHOFAC_COMMANDS_SURVEY_SETUPS_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "survey/setups.hpp"

namespace rhofac::tools {

struct SurveySetups {
  std::string path;  // the survey file
  CrewGrid grid;
  std::vector<SetupFrame> setups;
  // Where each setup's table starts in the file, for messages.
  std::vector<std::int64_t> lines;
  bool any() const { return !setups.empty(); }
};

// The grid and setups of the survey file at path (none when it has no
// [[setup]]); empty, or what is wrong, with the file's line and column.
std::string read_setups(const std::string& path, SurveySetups& out);

// The template's commented [grid] and [[setup]] tables.
std::string setups_template();

}  // namespace rhofac::tools

#endif  // RHOFAC_COMMANDS_SURVEY_SETUPS_HPP
