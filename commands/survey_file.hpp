// The survey file: a survey's layout, its place on the ground, the plan's
// settings, its readings and the report's title block, in TOML, so that no
// run retypes them. Each key stands for the option of its name; the
// command line overrides the file.
#ifndef RHOFAC_COMMANDS_SURVEY_FILE_HPP
#define RHOFAC_COMMANDS_SURVEY_FILE_HPP

#include <functional>
#include <string>
#include <vector>

namespace rhofac::tools {

// The options the survey file at path gives a command, as command-line
// words ("--ab", "2400", ...) in the file's order: every key whose option
// the command has (has) and the command line does not give (given). Empty,
// or what is wrong, with the file's line and column: a file that cannot
// be read or is no TOML, a key the file may not have (with the nearest
// known one), a value of the wrong kind.
std::string survey_arguments(const std::string& path,
                             const std::function<bool(const std::string&)>& has,
                             const std::function<bool(const std::string&)>& given,
                             std::vector<std::string>& words);

// The grid and setups of the survey file at path (see read_setups); empty,
// or what is wrong with it.
struct SurveySetups;
std::string read_setups_file(const std::string& path, SurveySetups& out);

// A survey file of every key, commented, with the sample driver's layout:
// what "rhofac survey init" writes.
std::string survey_template();

}  // namespace rhofac::tools

#endif  // RHOFAC_COMMANDS_SURVEY_FILE_HPP
