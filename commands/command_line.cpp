// The rhofac command line: the options of every command, parse errors in
// words, and the run; every program that is the tool calls it.
//
// Exit status: 0 done; 2 a usage error or a layout that has no table; 1 an
// output that could not be written, or no memory for the run.
#include "commands/command_line.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.hpp"
#include "commands/options.hpp"
#include "figures/report.hpp"
#include "io/output_files.hpp"
#include "io/text.hpp"

namespace {

// The edits that turn a into b (Levenshtein).
std::size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// A parse error in words: an unknown option with the nearest known one, an
// option given twice as such.
std::string parse_error_text(const CLI::App& app, const CLI::ParseError& error, int argc,
                             char** argv) {
  using namespace rhofac::tools;
  const std::string what = error.what();
  if (const std::size_t at = what.find(": At Most 1 required but received");
      at != std::string::npos) {
    return what.substr(0, at) + ": given more than once; give it once";
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&error) == nullptr) return what;
  std::vector<std::string> known;
  auto collect = [&known](const CLI::App& from) {
    for (const CLI::Option* option : from.get_options()) {
      for (const std::string& name : option->get_lnames()) known.push_back("--" + name);
    }
  };
  collect(app);
  for (const CLI::App* command : app.get_subcommands({})) collect(*command);
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word.rfind("--", 0) != 0) continue;
    const std::string_view name = word.substr(0, word.find('='));
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    std::string nearest;
    std::size_t best = 3;  // more edits than this is no typo
    for (const std::string& candidate : known) {
      if (const std::size_t d = distance(name, candidate); d < best) {
        best = d;
        nearest = candidate;
      }
    }
    return printable(name) + " is not an option" +
           (nearest.empty() ? std::string() : "; did you mean " + nearest + "?");
  }
  return what;
}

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
    std::cerr << "rhofac: " << parse_error_text(app, e, argc, argv)
              << "\nrhofac: run 'rhofac --help' for the options\n";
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

namespace rhofac::tools {

int run_rhofac(int argc, char** argv) {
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

}  // namespace rhofac::tools
