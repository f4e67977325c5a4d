// rhofac: the coefficient table of any gradient-array layout, as list-style
// records, CSV, JSON, hex bit patterns or a row per station and line, with
// survey warnings and a plot; the survey plan; apparent resistivity from
// field readings.
//
// A run is parse -> plan -> stream: the options are checked, the table's
// shape and size are known before anything is computed, and the table is
// then computed and written a block of records at a time, so memory does
// not grow with the layout.
//
// Exit status: 0 done; 2 a usage error or a layout that has no table; 1 an
// output that could not be written.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "commands.hpp"
#include "numbers.hpp"
#include "options.hpp"
#include "output_files.hpp"
#include "progress.hpp"
#include "rhofac/rhofac.hpp"
#include "survey_warnings.hpp"
#include "figures.hpp"
#include "table_output.hpp"

namespace rhofac::tools {

// Messages go to standard error, so a table written to standard output stays free of them.
void say(const std::string& message) { std::cerr << "rhofac: " << message << '\n'; }

// Hands status back unchanged, so a caller can report and leave in one return statement.
int fail(const std::string& message, int status) {
  say(message);
  return status;
}

// Puts commas in from the right, so an insertion never shifts a position still to come. The loop's
// bound keeps a comma off the front: for 123456 i is 3, then 0, which ends it with 123,456. A
// minus sign moves the bound to 1: for -123456 i is 4, then 1, giving -123,456.
std::string grouped(std::int64_t value) {
  std::string digits = std::to_string(value);
  for (auto i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > (value < 0 ? 1 : 0); i -= 3) {
    digits.insert(static_cast<std::size_t>(i), ",");
  }
  return digits;
}

namespace {

// Floats computed per block: a few MB, whatever the layout (a single record
// wider than that is one block of its own).
constexpr std::int64_t block_values = 1 << 18;


// What the run computes and writes, once the options have been checked.
struct Plan {
  TableShape shape;
  Values values = Values::point_dipole;
  bool warnings = false;
  // The exact-dipole table must be computed beside the point one, for the values shown or only for
  // the dipole-error warning.
  bool needs_exact = false;
};

}  // namespace

// Fills shape and returns 0, or prints the reason and returns exit_usage. The other fields of
// shape are read only once plan_table has succeeded.
int check_layout(const Layout& layout, std::int64_t max_values, TableShape& shape) {
  const Status status = plan_table(layout, shape);
  if (status != Status::ok) return fail(status_text(status), exit_usage);
  if (shape.stations < 1) {
    return fail("--first/--last: no station from " + std::to_string(layout.first) + " to " +
                    std::to_string(layout.last) + " in steps of " + std::to_string(shape.step),
                exit_usage);
  }
  // A table of exactly max_values still passes. The message gives the total twice: grouped for
  // reading, and plain so that it can be typed back as the option's value.
  if (shape.size() > max_values) {
    return fail("the table would have " + grouped(shape.records) + " records of " +
                    grouped(shape.fields) + " values, " + grouped(shape.size()) +
                    " values in all, more than --max-values " + grouped(max_values) +
                    "; give --max-values " + std::to_string(shape.size()) + " to write it",
                exit_usage);
  }
  return 0;
}

// Takes the station count of a shape that check_layout has passed, and has to run before
// Electrodes is built for that layout.
int check_udf(std::int64_t stations) {
  if (stations <= Electrodes::max_stations) return 0;
  return fail("--format udf: the layout has " + grouped(stations) +
                  " stations a line, more than the " + grouped(Electrodes::max_stations) +
                  " the electrode numbering holds",
              exit_usage);
}

// Call it only after commit has failed. commit discards the temporaries but keeps the targets and
// their streams, so stdout_closed can still find the EPIPE kept by standard output's stream.
int commit_failed(const OutputSet& outputs, const std::string& error) {
#ifdef SIGPIPE
  if (outputs.stdout_closed()) {
    // The reader has gone (rhofac ... | head): end as a pipeline expects.
    std::signal(SIGPIPE, SIG_DFL);
    // With the default action back in place, raise ends the process as a SIGPIPE death and no
    // message is printed. Were the signal blocked, control would go on to fail below.
    std::raise(SIGPIPE);
  }
#else
  static_cast<void>(outputs);  // a closed pipe is an ordinary write error there
#endif
  return fail(error, exit_output);
}

namespace {

// Settles the table's size, which kind of K is shown and whether the second table is needed. A
// nonzero result is an exit status whose message has already been printed.
int plan_run(const TableRequest& request, Plan& plan) {
  const Layout& layout = request.layout;
  if (const int status = check_layout(layout, request.max_values, plan.shape); status != 0) {
    return status;
  }
  // compare is tested first, so it wins when exact_dipole is set as well.
  plan.values = request.compare        ? Values::relative_difference
                : request.exact_dipole ? Values::exact_dipole
                                       : Values::point_dipole;
  // The report lists the warnings even of a quiet run.
  plan.warnings = !request.quiet || !request.figures.report.empty();
  // A max_dipole_error of 0 or less turns the check off, and a point-dipole run is then spared the
  // cost of the exact table.
  const bool dipole_check = plan.warnings && request.max_dipole_error > 0.0;
  // With lines below 1 the check alone does not ask for the exact table; the two kinds of values
  // made from it still do.
  plan.needs_exact =
      plan.values != Values::point_dipole || (layout.lines >= 1 && dipole_check);
  return 0;
}

// The table's records in blocks, point and (when asked for) exact dipole.
class Blocks {
 public:
  Blocks(const Layout& layout, const Plan& plan)
      : layout_(layout), plan_(plan), fields_(plan.shape.fields) {
    // At least one record, however wide. With 10 fields a block holds 262144 / 10 = 26214 records;
    // with 300000 fields the division gives 0 and the outer max makes it 1. The inner max keeps
    // the divisor from being 0.
    per_block_ = std::max<std::int64_t>(1, block_values / std::max<std::int64_t>(fields_, 1));
    // Sized once, for a full block or for the whole table where that is smaller; compute never
    // grows the buffers.
    const auto size = static_cast<std::size_t>(std::min(per_block_, plan.shape.records) * fields_);
    point_.resize(size);
    if (plan.needs_exact) {
      exact_.resize(size);
      difference_.resize(size);
    }
  }
  std::int64_t per_block() const { return per_block_; }

  // Computes count records from first_record on.
  void compute(std::int64_t first_record, std::int64_t count) {
    // count may be at most per_block() and at most the table's records, since the spans below are
    // cut from buffers of that size.
    const auto n = static_cast<std::size_t>(count * fields_);
    compute_records(layout_, first_record, count, std::span<float>(point_.data(), n));
    // exact_ and difference_ are empty in this case. shown() does not reach for them then, because
    // plan_run sets needs_exact for every kind but point_dipole.
    if (!plan_.needs_exact) return;
    compute_exact_dipole_records(layout_, first_record, count, std::span<float>(exact_.data(), n));
    relative_differences(std::span<const float>(point_.data(), n),
                         std::span<const float>(exact_.data(), n),
                         std::span<float>(difference_.data(), n));
    // The difference table keeps the point table's stations, positions and
    // line distances.
    for (std::int64_t r = 0; r < count; ++r) {
      const auto at = static_cast<std::size_t>(r * fields_);
      const std::int64_t kept = first_record + r == 0 ? fields_ : 2;
      for (std::int64_t f = 0; f < kept; ++f) difference_[at + f] = point_[at + f];
    }
  }
  // The values written: point, exact or their relative difference.
  const float* shown() const {
    switch (plan_.values) {
      case Values::point_dipole:
        return point_.data();
      case Values::exact_dipole:
        return exact_.data();
      case Values::relative_difference:
        return difference_.data();
    }
    return nullptr;
  }
  // The K values checked by the warnings: those of the table's own kind.
  const float* checked() const {
    // For relative_difference this is the point table, as max_k is a limit on K and not on a
    // ratio.
    return plan_.values == Values::exact_dipole ? exact_.data() : point_.data();
  }
  // (point - exact) / exact, when the exact table is computed.
  const float* difference() const { return plan_.needs_exact ? difference_.data() : nullptr; }

 private:
  // Held by reference, so the layout and the plan must outlive the Blocks object.
  const Layout& layout_;
  const Plan& plan_;
  std::int64_t fields_;
  std::int64_t per_block_;
  // Overwritten by each compute: what shown(), checked() and difference() point to holds one
  // block, until the next call.
  std::vector<float> point_, exact_, difference_;
};

}  // namespace

// Checks the options, opens the outputs, computes the header record and sets up writer, warnings
// and figures from it, then streams the blocks, finishes the figures and commits. Clashing options
// are refused before an output is opened. A return between opening and commit leaves the cleanup
// to the OutputSet destructor, which removes temporaries and cuts files written in place back to
// their old size.
int run_table(const TableRequest& request) {
  Plan plan;
  if (const int status = plan_run(request, plan); status != 0) return status;
  const Layout& layout = request.layout;
  const TableShape& shape = plan.shape;

  // These follow from the layout alone and can be said at once; warnings that depend on computed
  // values are summed up after the commit.
  if (!request.quiet) {
    for (const std::string& warning : layout_warnings(layout, shape)) say("warning: " + warning);
  }

  if (request.placement.given && !request.rows && !request.figures.any()) {
    return fail("--side, --origin and --azimuth place the rows of --format long, udf and xyz "
                "and the map; the " + std::string(request.format == Format::list ? "list" :
                                     request.format == Format::csv ? "csv" :
                                     request.format == Format::json ? "json" : "hex") +
                    " table has no positions on the ground",
                exit_usage);
  }
  // RowFormat::csv is the row form behind --format long, the one allowed to carry differences; its
  // value column is then named dk.
  if (request.compare && request.rows && *request.rows != RowFormat::csv) {
    return fail("--compare: udf and xyz carry K itself; give --format long for the "
                "differences by station and line",
                exit_usage);
  }
  if (request.rows == RowFormat::udf) {
    if (const int status = check_udf(shape.stations); status != 0) return status;
  }
  const char* k_column = plan.values == Values::relative_difference ? "dk" : "k";
  std::string quantity;
  // A survey plan can map the voltage or K; any other run can map only the column it writes.
  if (const int status = choose_map_quantity(
          request.figures.map_quantity,
          request.plan ? std::vector<std::string>{"dv", k_column} : std::vector<std::string>{k_column},
          quantity);
      status != 0) {
    return status;
  }

  // Declared before everything that writes through it, as out points to a stream it owns: being
  // destroyed last, it outlives the writer and the figures.
  OutputSet outputs;
  std::string error;
  OutputStream* out = outputs.open("-o", request.output, error);
  if (out == nullptr) return fail(error, exit_output);
  FigureOutputs figure_outputs;
  if (!figure_outputs.open(outputs, request.figures, error)) return fail(error, exit_output);

  Blocks blocks(layout, plan);
  // Record 0 is computed alone and copied, because the next compute overwrites the block while the
  // header's values are still needed by the writer and the warnings.
  blocks.compute(0, 1);
  std::vector<float> header(blocks.shown(), blocks.shown() + shape.fields);
  const Grid grid(layout, shape, request.placement);
  // The writer is given pointers to these two, null where they are not filled. Declared before it,
  // they are destroyed after it.
  std::optional<Electrodes> electrodes;
  std::optional<PlanFigures> figures;
  std::unique_ptr<TableWriter> writer;
  if (request.rows) {
    if (request.rows == RowFormat::udf) electrodes.emplace(layout, shape, grid);
    std::vector<Column> columns;
    if (request.plan) {
      figures.emplace(layout, *request.plan);
      columns = PlanFigures::columns();
    }
    const char* kind = request.exact_dipole ? "exact dipole" : "point dipole";
    const std::string description =
        request.plan ? std::string("survey plan, ") + kind + " K"
        : plan.values == Values::relative_difference
            ? std::string("relative difference of point- and exact-dipole K")
            : std::string("coefficient table K, ") + kind;
    writer = make_grid_writer(
        make_row_writer(*request.rows, *out, layout, grid, electrodes ? &*electrodes : nullptr,
                        k_column, std::move(columns)),
        shape, grid, description, figures ? &*figures : nullptr);
  } else {
    writer = make_table_writer(request.format, *out, layout, shape, plan.values);
  }
  writer->begin(header.data());

  WarningLimits limits;
  limits.max_k = request.max_k.given ? request.max_k.value : default_max_k(layout);
  limits.max_dipole_error = request.max_dipole_error;
  std::function<void(const std::string&)> say_each;
  // Left empty without verbose, in which case the run itself prints the warnings as a summary
  // only.
  if (request.verbose) say_each = [](const std::string& w) { say("warning: " + w); };
  SurveyWarnings warnings(layout, shape, header.data(), limits, say_each);
  MapQuantity map_as = map_quantity(quantity);
  if (request.plan) map_as.min_voltage = request.plan->min_voltage;
  const bool compare = plan.values == Values::relative_difference;
  figure_outputs.start(
      layout, grid, map_as,
      figures ? figures->useful() : useful_area(layout, 1.0 / 3.0, std::nullopt),
      PlotSetup{!compare, compare ? "relative difference (point \u2212 exact) / exact" : "K",
                request.figures.plot_x, true});
  MapSampler* map = figure_outputs.map();
  PlotSampler* plot = figure_outputs.plot();
  const bool map_dv = quantity == "dv";
  // Hands one block to the samplers. The plot takes the records as they are; the map gets one
  // value for each station on each line of the grid. Either sampler may be null and is then
  // skipped.
  auto draw = [&](std::int64_t first_record, const float* values, std::int64_t count) {
    if (plot != nullptr) plot->observe(first_record, values, count, shape.fields);
    if (map == nullptr) return;
    for (std::int64_t r = 0; r < count; ++r) {
      const float* record = values + r * shape.fields;
      for (std::int64_t line = grid.first_line(); line <= grid.last_line(); ++line) {
        const float k = record[2 + std::abs(line)];
        // A K of zero counts as no value, but a relative difference of zero is a true result: the
        // two dipole formulas agree there.
        const bool no_k = !is_finite(k) || (!compare && is_zero(k));
        double value = k;
        bool below = false;
        if (map_dv && !no_k) {
          value = request.plan->dv(k);
          // Compared by magnitude, so a negative voltage that is large enough counts as readable.
          below = std::fabs(value) < request.plan->min_voltage;
        }
        map->add(first_record + r, line, value, no_k, below);
      }
    }
  };

  // Stops at the first block after an output has failed, so a full disk or
  // a closed pipe does not cost the rest of the table.
  auto failed = [&] { return out->error() != 0 || figure_outputs.failed(); };
  // Record 0 is the header, so the stations are records 1 to stations; hence the 1 + done in the
  // loops below.
  const std::int64_t stations = shape.records - 1;
  {
    // In a scope of its own, so that progress is gone before the figures are finished and later
    // messages are printed.
    Progress progress(stations, !request.quiet);
    for (std::int64_t done = 0; done < stations && !failed(); done += blocks.per_block()) {
      // The last block may be short: 60000 stations in blocks of 26214 give counts of 26214, 26214
      // and 7572.
      const std::int64_t count = std::min(blocks.per_block(), stations - done);
      blocks.compute(1 + done, count);
      if (plan.warnings) {
        // Under compare the warnings judge the point-dipole K of the block, while the figures and
        // the writer below get its differences.
        warnings.observe(1 + done, blocks.checked(), blocks.difference(), count);
      }
      draw(1 + done, blocks.shown(), count);
      writer->records(1 + done, blocks.shown(), count);
      progress.update(done + count);
    }
    // A writer that needs the table again has it computed again, not kept, so memory stays bounded
    // by a block. The replay passes by the warnings and the figures, which saw every block the
    // first time and would otherwise take it in twice.
    while (!failed() && writer->needs_replay()) {
      for (std::int64_t done = 0; done < stations && !failed(); done += blocks.per_block()) {
        const std::int64_t count = std::min(blocks.per_block(), stations - done);
        blocks.compute(1 + done, count);
        writer->replay(1 + done, blocks.shown(), count);
      }
    }
  }
  // Reached after a failed write too. The stream keeps that first error, and the flush in commit
  // reports it.
  writer->end();
  if (!writer->error().empty()) return fail("-o " + request.output + ": " + writer->error(), exit_output);

  {
    const std::string what = compare ? "Relative difference of point- and exact-dipole K"
                             : plan.values == Values::exact_dipole
                                 ? "Array coefficient K (exact dipole)"
                                 : "Array coefficient K";
    const std::string sizes =
        ", AB = " + shortest_text(layout.ab) + " m, MN = " + shortest_text(layout.mn) + " m";
    // Stays empty unless a report is wanted; finish is handed it either way.
    Report report;
    if (figure_outputs.wants_report()) {
      report.title = request.plan ? "Survey plan" : compare ? "Point- and exact-dipole K compared"
                                                            : "Coefficient table";
      report.command_line = request.command_line;
      report.settings.push_back(
          {"K", request.exact_dipole ? "exact dipole (M and N at their true positions)"
                                     : "point dipole"});
      if (request.plan) {
        report.settings.push_back({"current", plain_string(request.plan->current) + " A"});
        report.settings.push_back(
            {"half-space resistivity", plain_string(request.plan->rho) + " \u03a9\u00b7m"});
        report.settings.push_back(
            {"receiver limit", plain_string(request.plan->min_voltage) + " V"});
        report.settings.push_back({"useful area", figures->useful().description()});
        report.summary = figures->summary(grid);
      } else {
        report.summary.push_back(grouped(grid.stations()) + " stations on " +
                                 grouped(grid.line_count()) + " lines, " +
                                 grouped(grid.stations() * grid.line_count()) + " values");
      }
      // The report repeats the layout's warnings and the summary of those found in the values,
      // which a quiet run does not print.
      report.warnings = layout_warnings(layout, shape);
      if (plan.warnings) {
        for (std::string& w : warnings.summary()) report.warnings.push_back(std::move(w));
      }
    }
    // The map has a title of its own because it may show the voltage while the plot's title names
    // K or the difference.
    const std::string map_what = map_dv ? "Expected \u0394V over " +
                                              plain_string(request.plan->rho) + " \u03a9\u00b7m at " +
                                              plain_string(request.plan->current) + " A"
                                        : what;
    figure_outputs.finish(map_what + sizes, what + sizes, std::move(report), layout, grid);
  }

  // The figures must be finished by now: they belong to the same set, and commit flushes and
  // closes its files before moving any of them into place.
  if (!outputs.commit(error)) return commit_failed(outputs, error);
  // Said only after the commit, so a run whose output failed ends with its error and not with a
  // summary.
  if (!request.quiet) {
    for (const std::string& warning : warnings.summary()) say("warning: " + warning);
  }
  if (figures && !request.quiet) {
    for (const std::string& line : figures->summary(grid)) say("plan: " + line);
  }
  return 0;
}

}  // namespace rhofac::tools

int main(int argc, char** argv) {
  using namespace rhofac::tools;
  // One request for each command, filled by the options registered for it below; only the one
  // whose command was typed is run.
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
  // At most one command. None at all means the table, through the last return of main.
  app.require_subcommand(0, 1);

  try {
    // CLI11 reports --help and --version by exceptions derived from ParseError. Their handlers
    // must stand before that one, or asking for help would end as a usage error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // app.exit would return CLI11's own code for the error; a usage error has to end with
    // exit_usage.
    std::cerr << "rhofac: " << e.what() << "\nrhofac: run 'rhofac --help' for the options\n";
    return exit_usage;
  }
  // The program as "rhofac", wherever it was run from.
  std::vector<const char*> args(argv, argv + argc);
  // argc can be 0, hence the test. args holds copies of the pointers, so argv itself is not
  // changed.
  if (!args.empty()) args[0] = "rhofac";
  const std::string typed = command_line(argc, args.data());
  request.command_line = plan_request.command_line = apparent_request.command_line = typed;
  // "rhofac table" matches neither test: its options have gone into request, which the last return
  // runs.
  if (plan->parsed()) return run_table(plan_request);
  if (apparent->parsed()) return run_apparent(apparent_request);
  return run_table(request);
}
