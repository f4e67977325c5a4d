// The tool's commands and what they share: messages and exit statuses.
#ifndef RHOFAC_COMMANDS_COMMANDS_HPP
#define RHOFAC_COMMANDS_COMMANDS_HPP

#include <cstdint>
#include <string>

#include "commands/options.hpp"

namespace rhofac::tools {

// Exit statuses: 0 done; 2 a usage error, bad input or a layout that has no
// table; 1 an output that could not be written.
constexpr int exit_usage = 2;
constexpr int exit_output = 1;

// "rhofac: message" on standard error.
void say(const std::string& message);
// says message and returns status.
int fail(const std::string& message, int status);

// 1234567 as "1,234,567".
std::string grouped(std::int64_t value);

// Checks the layout and its size against max_values; 0, or says why not and
// returns exit_usage.
int check_layout(const Layout& layout, std::int64_t max_values, TableShape& shape);

// 0 when udf can number the electrodes of lines of this many stations;
// otherwise says why not and returns exit_usage.
// The exchange formats' limits (udf, protocol; 0 for other formats): the
// electrodes they can number, the origin their global coordinates need,
// and the file protocol needs for its second one.
int check_exchange(RowFormat format, std::int64_t stations, const Placement& placement,
                   const std::string& output);

// Ends the run by SIGPIPE, as a pipeline expects, when the failed commit was
// standard output's reader going away; otherwise says the error.
class OutputSet;
int commit_failed(const OutputSet& outputs, const std::string& error);

// Says what opening the outputs set right beside them (an earlier run's
// files put back); said whatever --quiet, since it is about files the run
// did not name.
void say_notices(const OutputSet& outputs);
// Says why an output could not be opened: exit_usage for a name the user
// gave wrongly (the readings, or another output, by any name), else
// exit_output.
int open_failed(const OutputSet& outputs, const std::string& error);

int run_table(const TableRequest& request);
int run_apparent(const ApparentRequest& request);

}  // namespace rhofac::tools

#endif  // RHOFAC_COMMANDS_COMMANDS_HPP
