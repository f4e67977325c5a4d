// The rhofac command line: the options of every command, parse errors in
// words, and the run; every program that is the tool calls it.
//
// Exit status: 0 done; 2 a usage error or a layout that has no table; 1 an
// output that could not be written, or no memory for the run.
#include "commands/command_line.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <initializer_list>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.hpp"
#include "commands/options.hpp"
#include "commands/survey_file.hpp"
#include "commands/survey_run.hpp"
#include "figures/report.hpp"
#include "gis/crs.hpp"
#include "io/output_files.hpp"
#include "io/text.hpp"
#include "survey/setups_file.hpp"

namespace {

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
    const std::string nearest = nearest_name(name, known);
    return printable(name) + " is not an option" +
           (nearest.empty() ? std::string() : "; did you mean " + nearest + "?");
  }
  return what;
}

// Whether words (after the program's name) give option, as "--option"
// or "--option=value".
bool gives(const std::vector<std::string>& words, const std::string& option) {
  if (words.empty()) return false;
  return std::any_of(words.begin() + 1, words.end(), [&](const std::string& word) {
    return word == option || word.rfind(option + "=", 0) == 0;
  });
}

// The command a command line runs: the first word that names one, else
// the table's (the main app).
CLI::App* command_of(CLI::App& app, const std::vector<std::string>& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i].rfind("-", 0) == 0) continue;
    for (CLI::App* command : app.get_subcommands({})) {
      if (command->check_name(words[i])) return command->get_name() == "table" ? &app : command;
    }
  }
  return &app;
}

// The options of --survey FILE added to words, for those the command has
// and the words do not give. Empty, or what is wrong.
std::string add_survey_words(CLI::App& app, std::vector<std::string>& words) {
  std::string path;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--survey" && i + 1 < words.size()) path = words[i + 1];
    if (words[i].rfind("--survey=", 0) == 0) path = words[i].substr(9);
  }
  if (path.empty()) return {};
  const CLI::App* command = command_of(app, words);
  auto has = [&](const std::string& option) {
    return command->get_option_no_throw(option) != nullptr;
  };
  auto given = [&](const std::string& option) { return gives(words, option); };
  std::vector<std::string> from_file;
  if (std::string problem = rhofac::tools::survey_arguments(path, has, given, from_file);
      !problem.empty()) {
    return problem;
  }
  words.insert(words.end(), from_file.begin(), from_file.end());
  return {};
}

// rhofac survey init: the commented template, to -o FILE or standard
// output, written as every output is.
int write_survey_template(const std::string& output, bool force) {
  using namespace rhofac::tools;
  OutputSet outputs;
  outputs.force(force);
  std::string error;
  OutputStream* out = outputs.open("-o", output, error, false);
  if (out == nullptr) return open_failed(outputs, error);
  out->put(survey_template());
  if (!outputs.commit(error)) return commit_failed(outputs, error);
  return 0;
}

// What "rhofac survey init" was given.
struct SurveyInit {
  CLI::App* command = nullptr;
  std::string output = "-";
  bool force = false;
  std::string file;  // --survey, read from the words before the parse
};

// --survey FILE for the commands that take a survey (add_survey_words
// reads it before the options are parsed), and "rhofac survey init".
void add_survey_options(CLI::App& app, std::initializer_list<CLI::App*> commands,
                        SurveyInit& init) {
  for (CLI::App* command : commands) {
    command
        ->add_option("--survey", init.file,
                     "a survey file (TOML) that gives the options of its keys; an option on "
                     "the command line wins (rhofac survey init writes one)")
        ->type_name("FILE");
  }
  CLI::App* survey = app.add_subcommand("survey", "survey files");
  init.command =
      survey->add_subcommand("init", "write a survey file of every key, commented, to fill in");
  init.command->add_option("-o,--output", init.output, "write to FILE; - is standard output")
      ->type_name("FILE");
  init.command->add_flag("--force", init.force, "replace a write-protected file too");
  survey->require_subcommand(1);
}

// The crew grid's system, where the command line names none; false, said,
// when PROJ knows no such system.
bool take_grid_crs(const std::string& file, rhofac::tools::SurveySetups& setups,
                   rhofac::tools::TableRequest& plan, rhofac::tools::ApparentRequest& apparent) {
  using namespace rhofac::tools;
  if (setups.grid.crs.empty() || apparent.figures.gis.crs) return true;
  std::string reason;
  std::optional<Crs> crs = parse_crs(setups.grid.crs, reason);
  if (!crs) {
    say(file + ": [grid] crs '" + setups.grid.crs + "' " + reason);
    return false;
  }
  setups.grid.crs = crs->name;
  plan.figures.gis.crs = apparent.figures.gis.crs = std::move(crs);
  return true;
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
  SurveyInit init;
  add_survey_options(app, {&app, plan, apparent}, init);
  app.require_subcommand(0, 1);

  std::vector<std::string> words(argv, argv + argc);
  if (const std::string problem = add_survey_words(app, words); !problem.empty()) {
    std::cerr << "rhofac: " << problem << "\n";
    return exit_usage;
  }
  try {
    // CLI11 takes the words without the program's name, last first.
    std::vector<std::string> reversed(words.rbegin(), words.rend() - 1);
    app.parse(reversed);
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
  request.survey = plan_request.survey = apparent_request.survey = init.file;
  // A survey's place on the ground is no fault of a table that has no
  // positions: only the typed options are refused there.
  const std::vector<std::string> typed_words(argv, argv + argc);
  if (!gives(typed_words, "--side") && !gives(typed_words, "--origin") &&
      !gives(typed_words, "--azimuth")) {
    request.placement.given = false;
  }
  if (init.command->parsed()) return write_survey_template(init.output, init.force);
  // A survey of several setups is planned and computed setup by setup.
  SurveySetups setups;
  if (!init.file.empty()) {
    if (const std::string problem = read_setups_file(init.file, setups); !problem.empty()) {
      say(problem);
      return exit_usage;
    }
  }
  if (setups.any()) {
    if (!take_grid_crs(init.file, setups, plan_request, apparent_request)) return exit_usage;
    if (plan->parsed()) return run_survey_plan(plan_request, setups);
    if (apparent->parsed()) return run_survey_apparent(apparent_request, setups);
    say(init.file +
        ": the table is one layout's, and this survey has setups; rhofac plan --survey "
        "plans every setup");
    return exit_usage;
  }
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
