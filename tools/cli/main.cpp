// rhofac: the coefficient table of any gradient-array layout, as list-style
// records, CSV, JSON, hex bit patterns or a row per station and line, with
// survey warnings and a plot; the survey plan; apparent resistivity from
// field readings.
//
// Exit status: 0 done; 2 a usage error or a layout that has no table; 1 an
// output that could not be written.
#include <CLI/CLI.hpp>
#include <new>
#include <stdexcept>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/options.hpp"
#include "figures/report.hpp"
#include "io/output_files.hpp"

namespace {

int parse_and_run(int argc, char** argv) {
  using namespace rhofac::tools;
  TableRequest request, plan_request;
  ApparentRequest apparent_request;
  CLI::App app{
      "Coefficient table K of a gradient electrode array: A at position 0 and B at position "
      "AB on line 0, a potential dipole MN centred on every station, and parallel lines at "
      "multiples of the line spacing. Without options, the sample driver's layout.",
      "rhofac"};
  app.set_version_flag("--version", std::string("rhofac ") + RHOFAC_VERSION);
  add_table_options(app, request);
  // "rhofac table ..." is the same as "rhofac ...": its options fall
  // through to the table options above.
  app.add_subcommand("table", "the coefficient table (the default command)")->fallthrough();
  CLI::App* plan = app.add_subcommand(
      "plan",
      "the survey plan: K, the expected voltage over a uniform half-space and whether a "
      "receiver can read it, for every station and line, with a summary");
  add_plan_options(*plan, plan_request);
  CLI::App* apparent = app.add_subcommand(
      "apparent", "apparent resistivity rho_a = K * V / I for every field reading");
  add_apparent_options(*apparent, apparent_request);
  app.require_subcommand(0, 1);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "rhofac: " << e.what() << "\nrhofac: run 'rhofac --help' for the options\n";
    return exit_usage;
  }
  // The program as "rhofac", wherever it was run from.
  std::vector<const char*> args(argv, argv + argc);
  if (!args.empty()) args[0] = "rhofac";
  const std::string typed = command_line(argc, args.data());
  request.command_line = plan_request.command_line = apparent_request.command_line = typed;
  if (plan->parsed()) return run_table(plan_request);
  if (apparent->parsed()) return run_apparent(apparent_request);
  return run_table(request);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace rhofac::tools;
  open_closed_standard_streams();
  try {
    return parse_and_run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Every output's temporary file went with the run's objects on the way
    // here; the targets keep what they had.
    say("out of memory: the system gave the run less memory than it needs; nothing was "
        "written");
  } catch (const std::length_error&) {
    say("out of memory: the run asked for more memory than any system gives; nothing was "
        "written");
  }
  return exit_output;
}
