// rhofac table and rhofac plan: parse -> plan -> stream. The options are
// checked, the table's shape and size are known before anything is
// computed, and the table is then computed and written a block of records
// at a time, so memory does not grow with the layout.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "figures/outputs.hpp"
#include "formats/grid.hpp"
#include "formats/table.hpp"
#include "io/numbers.hpp"
#include "io/output_files.hpp"
#include "io/progress.hpp"
#include "survey/blocks.hpp"
#include "survey/warnings.hpp"
#include "survey/record.hpp"

namespace rhofac::tools {
namespace {

// Checks the layout and chooses what is computed; warnings: whether the
// survey warnings are gathered.
int plan_run(const TableRequest& request, BlockPlan& plan, bool& warnings) {
  const Layout& layout = request.layout;
  // The shape is filled in here, before anything is allocated or computed, and run_table reads it
  // from the plan. A non-zero status goes back unchanged as the exit status.
  if (const int status = check_layout(layout, request.max_values, plan.shape); status != 0) {
    return status;
  }
  // Comparing wins over exact_dipole: with both set, the table holds differences.
  plan.values = request.compare        ? Values::relative_difference
                : request.exact_dipole ? Values::exact_dipole
                                       : Values::point_dipole;
  // The report lists the warnings even of a quiet run.
  warnings = !request.quiet || !request.figures.report.empty();
  // A limit of zero or less turns the dipole check off, and so does a run that gathers no
  // warnings.
  const bool dipole_check = warnings && request.max_dipole_error > 0.0;
  // Exact values are needed when they are shown or compared, and also for a plain point-dipole
  // table whose warnings check the dipole error. With a limit of 0.05 and one line, a point-dipole
  // run therefore computes both; with a limit of 0 it does not.
  plan.needs_exact =
      plan.values != Values::point_dipole || (layout.lines >= 1 && dipole_check);
  return 0;
}

}  // namespace

// Returns 0 or an exit status. Requests that cannot be met are refused before any output is
// opened, and outputs are committed only after everything has been written, so an early return
// leaves them uncommitted.
int run_table(const TableRequest& request) {
  BlockPlan plan;
  bool gather_warnings = false;
  if (const int status = plan_run(request, plan, gather_warnings); status != 0) return status;
  const Layout& layout = request.layout;
  const TableShape& shape = plan.shape;

  if (!request.quiet) {
    for (const std::string& warning : layout_warnings(layout, shape)) say("warning: " + warning);
  }

  // Positions matter to row formats and to figures, so either one is enough to accept a placement.
  if (request.placement.given && !request.rows && !request.figures.any()) {
    return fail("--side, --origin and --azimuth place the rows of --format long, udf and xyz "
                "and the map; the " + std::string(request.format->name) +
                    " table has no positions on the ground",
                exit_usage);
  }
  if (request.compare && request.rows && *request.rows != RowFormat::csv) {
    return fail("--compare: udf and xyz carry K itself; give --format long for the "
                "differences by station and line",
                exit_usage);
  }
  if (request.rows == RowFormat::udf) {
    if (const int status = check_udf(shape.stations); status != 0) return status;
  }
  // This name serves both as the row writer's value column and as a choice for the map quantity,
  // so the two agree.
  const char* k_column = plan.values == Values::relative_difference ? "dk" : "k";
  std::string quantity;
  // The first column is the default, so a plan maps dv unless asked otherwise. Without a plan dv
  // is not offered at all, which later code relies on.
  if (const std::string problem = choose_map_quantity(
          request.figures.map_quantity,
          request.plan ? std::vector<std::string>{"dv", k_column} : std::vector<std::string>{k_column},
          quantity);
      !problem.empty()) {
    return fail(problem, exit_usage);
  }

  OutputSet outputs;
  std::string error;
  OutputStream* out = outputs.open("-o", request.output, error);
  if (out == nullptr) return fail(error, exit_output);
  // The figures join the same set as the table, so one commit covers them all.
  FigureOutputs figure_outputs;
  if (!figure_outputs.open(outputs, request.figures, error)) return fail(error, exit_output);

  Blocks blocks(layout, plan);
  // Record 0 is the header record. It is computed alone and copied, because the writer and the
  // warnings need it while later calls to compute produce other blocks.
  blocks.compute(0, 1);
  std::vector<float> header(blocks.shown(), blocks.shown() + shape.fields);
  const Grid grid(layout, shape, request.placement);
  // The writer is given pointers to the electrodes and the figures, so both are declared before it
  // and destroyed after it.
  std::optional<Electrodes> electrodes;
  std::optional<PlanFigures> figures;
  std::unique_ptr<TableWriter> writer;
  if (request.rows) {
    if (request.rows == RowFormat::udf) electrodes.emplace(layout, shape, grid);
    std::vector<Column> columns;
    if (request.plan) {
      figures.emplace(layout, *request.plan);
      columns = plan_columns();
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
    writer = make_table_writer(*request.format->table, *out, layout, shape, plan.values);
  }
  writer->begin(header.data());

  WarningLimits limits;
  limits.max_k = request.max_k.given ? request.max_k.value : default_max_k(layout);
  limits.max_dipole_error = request.max_dipole_error;
  std::function<void(const std::string&)> say_each;
  if (request.verbose) say_each = [](const std::string& w) { say("warning: " + w); };
  // say_each stays empty unless the run is verbose; the summary is then the only place the
  // gathered warnings are told.
  SurveyWarnings warnings(layout, shape, header.data(), limits, say_each);
  MapQuantity map_as = map_quantity(quantity);
  if (request.plan) map_as.min_voltage = request.plan->min_voltage;
  const bool compare = plan.values == Values::relative_difference;
  figure_outputs.start(
      layout, grid, map_as,
      figures ? figures->useful() : useful_area(layout, 1.0 / 3.0, std::nullopt),
      PlotSetup{!compare, compare ? "relative difference (point \u2212 exact) / exact" : "K",
                request.figures.plot_x, true});
  // Taken after start, which sets up the gathering. Either pointer is null when that figure is not
  // wanted, and draw tests for it.
  MapSampler* map = figure_outputs.map();
  PlotSampler* plot = figure_outputs.plot();
  // True only with a plan, so the uses of request.plan under this flag need no test of their own.
  const bool map_dv = quantity == "dv";
  // Feeds one block to the figures. Records lie end to end, shape.fields floats each: with 5
  // fields, record 2 of the block starts at values + 10.
  auto draw = [&](std::int64_t first_record, const float* values, std::int64_t count) {
    if (plot != nullptr) plot->observe(first_record, values, count, shape.fields);
    if (map == nullptr) return;
    for (std::int64_t r = 0; r < count; ++r) {
      const float* record = values + r * shape.fields;
      for (std::int64_t line = grid.first_line(); line <= grid.last_line(); ++line) {
        const float k = record_k(record, line);
        // A zero K counts as no value, but a zero difference is a real result: the two dipole
        // models agree there.
        const bool no_k = !is_finite(k) || (!compare && is_zero(k));
        double value = k;
        bool below = false;
        if (map_dv && !no_k) {
          const Expected expected = request.plan->expected(k);
          value = expected.dv;
          below = !expected.readable;
        }
        // Points without a value are added too, flagged, so the map hears of every station and
        // line.
        map->add(first_record + r, line, value, no_k, below);
      }
    }
  };

  // Stops at the first block after an output has failed, so a full disk or
  // a closed pipe does not cost the rest of the table.
  auto failed = [&] { return out->error() != 0 || figure_outputs.failed(); };
  // The header record is not a station, so station records run from 1 to this number.
  const std::int64_t stations = shape.records - 1;
  {
    // The enclosing braces end the progress display before later messages are printed.
    Progress progress(stations, !request.quiet);
    for (std::int64_t done = 0; done < stations && !failed(); done += blocks.per_block()) {
      // The last block may be short: 2500 stations at 1000 a block give counts of 1000, 1000 and
      // 500, starting at records 1, 1001 and 2001.
      const std::int64_t count = std::min(blocks.per_block(), stations - done);
      blocks.compute(1 + done, count);
      if (gather_warnings) {
        // Warnings look at the checked values and the difference, not at what is shown, so a table
        // of differences can still be checked.
        warnings.observe(1 + done, blocks.checked(), blocks.difference(), count);
      }
      draw(1 + done, blocks.shown(), count);
      writer->records(1 + done, blocks.shown(), count);
      progress.update(done + count);
    }
    // Some writers need the stations more than once. Each pass recomputes the blocks from the
    // first station instead of keeping them in memory, and only the writer receives them: feeding
    // the warnings or figures again would count stations twice.
    while (!failed() && writer->needs_replay()) {
      for (std::int64_t done = 0; done < stations && !failed(); done += blocks.per_block()) {
        const std::int64_t count = std::min(blocks.per_block(), stations - done);
        blocks.compute(1 + done, count);
        writer->replay(1 + done, blocks.shown(), count);
      }
    }
  }
  writer->end();
  if (!writer->error().empty()) return fail("-o " + request.output + ": " + writer->error(), exit_output);

  {
    const std::string what = compare ? "Relative difference of point- and exact-dipole K"
                             : plan.values == Values::exact_dipole
                                 ? "Array coefficient K (exact dipole)"
                                 : "Array coefficient K";
    const std::string sizes =
        ", AB = " + shortest_text(layout.ab) + " m, MN = " + shortest_text(layout.mn) + " m";
    // Stays empty when no report is wanted; finish takes it either way.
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
      report.warnings = layout_warnings(layout, shape);
      if (gather_warnings) {
        for (std::string& w : warnings.summary()) report.warnings.push_back(std::move(w));
      }
    }
    // The map may show voltage while the plot shows K or the difference, so their titles are built
    // separately.
    const std::string map_what = map_dv ? "Expected \u0394V over " +
                                              plain_string(request.plan->rho) + " \u03a9\u00b7m at " +
                                              plain_string(request.plan->current) + " A"
                                        : what;
    // Must come before the commit, since the figures are written into files of the same set.
    figure_outputs.finish(map_what + sizes, what + sizes, std::move(report), layout, grid);
  }

  // Summaries are printed only after this succeeds, so they never follow a failed commit.
  if (!outputs.commit(error)) return commit_failed(outputs, error);
  if (!request.quiet) {
    // A run that is not quiet has always gathered warnings, so this summary covers every block.
    for (const std::string& warning : warnings.summary()) say("warning: " + warning);
  }
  if (figures && !request.quiet) {
    for (const std::string& line : figures->summary(grid)) say("plan: " + line);
  }
  return 0;
}

}  // namespace rhofac::tools
