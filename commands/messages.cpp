/*
 * Puts the tool's messages on standard error and turns failed checks into exit statuses. The
 * checks give 0 when nothing is wrong and otherwise go through fail, so a caller can return their
 * result as its own status.
 */
#include <csignal>
#include <iostream>

#include "commands/commands.hpp"
#include "io/output_files.hpp"
#include "survey/layout_checks.hpp"

namespace rhofac::tools {

void say(const std::string& message) { std::cerr << "rhofac: " << message << '\n'; }

int fail(const std::string& message, int status) {
  say(message);
  return status;
}

void say_notices(const OutputSet& outputs) {
  for (const std::string& notice : outputs.notices()) say(notice);
}

int open_failed(const OutputSet& outputs, const std::string& error) {
  return fail(error, outputs.refused_name() ? exit_usage : exit_output);
}

int check_layout(const Layout& layout, std::int64_t max_values, TableShape& shape) {
  const std::string problem = layout_problem(layout, max_values, shape);
  return problem.empty() ? 0 : fail(problem, exit_usage);
}

int check_exchange(RowFormat format, std::int64_t stations, const Placement& placement,
                   const std::string& output) {
  if (format != RowFormat::udf && format != RowFormat::protocol) return 0;
  // The electrode file takes its name from the output's name, and standard output has none to
  // offer.
  if (format == RowFormat::protocol && output == "-") {
    return fail(
        "--format protocol writes two files, the measurements and their electrodes: "
        "give -o FILE (" +
            protocol_electrode_file("FILE.dat") + " is written beside FILE.dat)",
        exit_usage);
  }
  if (placement.udf_global && !placement.has_origin) {
    return fail("--udf-coordinates global needs --origin: the easting and northing of A",
                exit_usage);
  }
  // Reached by both exchange formats, so the limit on stations holds for protocol as well as udf.
  const std::string problem = udf_problem(stations);
  return problem.empty() ? 0 : fail(problem, exit_usage);
}

int commit_failed(const OutputSet& outputs, const std::string& error) {
#ifdef SIGPIPE
  if (outputs.stdout_closed()) {
    // The reader has gone (rhofac ... | head): end as a pipeline expects.
    std::signal(SIGPIPE, SIG_DFL);
    // The default action has to be restored first: with SIGPIPE ignored, raise would return and
    // the run would end with status 1 instead of by the signal.
    std::raise(SIGPIPE);
  }
#else
  static_cast<void>(outputs);  // a closed pipe is an ordinary write error there
#endif
  return fail(error, exit_output);
}

}  // namespace rhofac::tools
