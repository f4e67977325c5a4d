// rhofac table and rhofac plan: parse -> plan -> stream. The options are
// checked, the table's shape and size are known before anything is
// computed, and the table is then computed and written a block of records
// at a time, so memory does not grow with the layout.
#include "formats/table.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "figures/outputs.hpp"
#include "formats/grid.hpp"
#include "io/output_files.hpp"
#include "io/progress.hpp"
#include "numbers/numbers.hpp"
#include "survey/blocks.hpp"
#include "survey/electrodes.hpp"
#include "survey/record.hpp"
#include "survey/units.hpp"
#include "survey/warnings.hpp"

namespace rhofac::tools {
namespace {

// Carries out one table or plan run in four steps, each building on what the one before left in
// the members. The checks fix the shape, which K is computed and the quantity mapped, so a refused
// request ends before an output is opened. Opening then computes record 0, the header, and sets up
// the writer, the warnings and the figures. The streaming step computes a block of stations and
// hands the same values to each of these in turn, and the last step finishes the figures and
// commits the outputs. A non-zero status from a step ends the run and becomes the exit status.
class TableRun {
 public:
  explicit TableRun(const TableRequest& request) : request_(request), layout_(request.layout) {}
  int run();

 private:
  int check();
  int open_outputs();
  void make_writer();
  void start_figures();
  int stream();
  void draw(std::int64_t first_record, const float* values, std::int64_t count);
  Report report() const;
  int finish();

  bool compare() const { return plan_.values == Values::relative_difference; }
  const char* k_column() const { return compare() ? "dk" : "k"; }

  // Both are references, and layout_ points into the request, so the request has to outlive the
  // run.
  const TableRequest& request_;
  const Layout& layout_;
  // Filled by check() and complete before blocks_ is built from it; the shape's fields is also the
  // stride between records in a block.
  BlockPlan plan_;
  // Whether the survey warnings are gathered.
  bool gather_warnings_ = false;
  std::vector<std::string> layout_warnings_;
  std::vector<std::string> left_out_;       // what the format could not carry
  OutputStream* electrode_file_ = nullptr;  // protocol's second file
  std::string quantity_;
  // Optional because it needs the shape, which is known only once check() has passed; the same
  // goes for blocks_.
  std::optional<Grid> grid_;

  OutputSet outputs_;
  // Not owned: outputs_ hands it out, null when the open failed.
  OutputStream* out_ = nullptr;
  FigureOutputs figure_outputs_;
  // map_ and plot_ stay null when that picture is not drawn, so test them before use.
  MapSampler* map_ = nullptr;
  PlotSampler* plot_ = nullptr;
  std::optional<Blocks> blocks_;
  // A copy of record 0. The writer and the warnings are handed its data pointer, so it must not be
  // resized after open_outputs().
  std::vector<float> header_;
  std::optional<Electrodes> electrodes_;
  std::optional<PlanFigures> figures_;
  // Takes pointers to electrodes_ and figures_ and a reference to the output stream. Members are
  // destroyed in reverse order, so keep it declared after all of them.
  std::unique_ptr<TableWriter> writer_;
  std::optional<SurveyWarnings> warnings_;
};

int TableRun::run() {
  if (const int status = check(); status != 0) return status;
  if (const int status = open_outputs(); status != 0) return status;
  if (const int status = stream(); status != 0) return status;
  return finish();
}

// Checks the layout and the options against each other, and chooses what
// is computed.
int TableRun::check() {
  // Fills plan_.shape, which everything below reads, so it comes first.
  if (const int status = check_layout(layout_, request_.max_values, plan_.shape); status != 0) {
    return status;
  }
  const TableShape& shape = plan_.shape;
  // A comparison wins over --exact-dipole when both are set.
  plan_.values = request_.compare        ? Values::relative_difference
                 : request_.exact_dipole ? Values::exact_dipole
                                         : Values::point_dipole;
  // The report lists the warnings even of a quiet run.
  gather_warnings_ = !request_.quiet || !request_.figures.report.empty();
  const bool dipole_check = gather_warnings_ && request_.max_dipole_error > 0.0;
  // Exact K is also needed for a point-dipole table whose dipole error is checked. With a limit of
  // 5 and one line or more, a normal run computes both kinds; the same run with quiet set and no
  // report gathers no warnings and computes point-dipole K alone.
  plan_.needs_exact = plan_.values != Values::point_dipole || (layout_.lines >= 1 && dipole_check);

  layout_warnings_ = layout_warnings(layout_, shape);
  if (!request_.quiet) {
    for (const std::string& warning : layout_warnings_) say("warning: " + warning);
  }
  if (request_.placement.given && !request_.rows && !request_.figures.any()) {
    return fail(
        "--side, --origin and --azimuth place the rows of --format long, udf and xyz "
        "and the map; the " +
            std::string(request_.format->name) + " table has no positions on the ground",
        exit_usage);
  }
  if (request_.figures.any()) {
    // A temporary grid, since grid_ is built only after the outputs are open and a bad picture
    // request should be refused before that.
    if (const std::string problem = picture_problem(Grid(layout_, shape, request_.placement));
        !problem.empty()) {
      return fail(problem, exit_usage);
    }
  }
  if (request_.compare && request_.rows && *request_.rows != RowFormat::csv) {
    return fail(
        "--compare: udf and xyz carry K itself; give --format long for the "
        "differences by station and line",
        exit_usage);
  }
  if (request_.rows) {
    if (const int status =
            check_exchange(*request_.rows, shape.stations, request_.placement, request_.output);
        status != 0) {
      return status;
    }
  }
  // "dv" is offered only for a plan. Code that finds quantity_ equal to "dv" relies on this when
  // it reads request_.plan without testing it.
  const std::vector<std::string> columns = request_.plan
                                               ? std::vector<std::string>{"dv", k_column()}
                                               : std::vector<std::string>{k_column()};
  if (const std::string problem =
          choose_map_quantity(request_.figures.map_quantity, columns, quantity_);
      !problem.empty()) {
    return fail(problem, exit_usage);
  }
  return 0;
}

int TableRun::open_outputs() {
  std::string error;
  // The input and the force setting are given to outputs_ before the first open, so that they hold
  // for all the opens below.
  if (!request_.survey.empty()) outputs_.add_input("--survey", request_.survey);
  outputs_.force(request_.force);
  out_ = outputs_.open("-o", request_.output, error);
  if (out_ != nullptr && request_.rows == RowFormat::protocol) {
    // The second file's name is derived from the -o name, and it is opened only once the first has
    // succeeded.
    electrode_file_ = outputs_.open("-o", protocol_electrode_file(request_.output), error);
    if (electrode_file_ == nullptr) return open_failed(outputs_, error);
  }
  // When the table itself could not be opened, the figure outputs are not tried, and error still
  // holds the first cause.
  if (out_ == nullptr || !figure_outputs_.open(outputs_, request_.figures, error)) {
    return open_failed(outputs_, error);
  }
  say_notices(outputs_);
  blocks_.emplace(layout_, plan_);
  // Record 0 is computed by itself, because the writer and the warnings need the header before the
  // first station arrives.
  blocks_->compute(0, 1);
  header_.assign(blocks_->shown(), blocks_->shown() + plan_.shape.fields);
  grid_.emplace(layout_, plan_.shape, request_.placement);
  // Needs grid_ and header_, and has to run before start_figures(), which takes the useful area
  // from the figures_ set here.
  make_writer();
  writer_->begin(header_.data());
  start_figures();
  return 0;
}

void TableRun::make_writer() {
  // Without a row format the table goes out as a grid of values, and electrodes_ and figures_ stay
  // empty.
  if (!request_.rows) {
    writer_ = make_table_writer(*request_.format->table, *out_, layout_, plan_.shape, plan_.values);
    return;
  }
  if (request_.rows == RowFormat::udf || request_.rows == RowFormat::protocol) {
    // Only these two formats get electrodes; the others are passed a null pointer below.
    electrodes_.emplace(layout_, plan_.shape, *grid_);
  }
  std::vector<Column> columns;
  if (request_.plan) {
    figures_.emplace(*grid_, *request_.plan);
    columns = plan_columns(request_.plan->chargeability.has_value());
  }
  const char* kind = request_.exact_dipole ? "exact dipole" : "point dipole";
  const std::string description =
      request_.plan ? std::string("survey plan, ") + kind + " K"
      : compare()   ? std::string("relative difference of point- and exact-dipole K")
                    : std::string("coefficient table K, ") + kind;
  // CSV rows to the null device (the planner's, which wants the pictures
  // and the summary) are not put together at all; the other formats say
  // what they left out.
  std::unique_ptr<RowWriter> rows =
      request_.rows == RowFormat::csv && is_null_device(request_.output)
          ? make_discarding_row_writer()
          : make_row_writer(*request_.rows, *out_, layout_, *grid_,
                            electrodes_ ? &*electrodes_ : nullptr, k_column(), std::move(columns),
                            electrode_file_);
  // The row writer is handed over to the grid writer, which gets figures_ by address, null when
  // there is no plan.
  writer_ = make_grid_writer(std::move(rows), plan_.shape, *grid_, description,
                             figures_ ? &*figures_ : nullptr);
}

void TableRun::start_figures() {
  WarningLimits limits;
  // The user's limit holds when given, even a zero; otherwise it is worked out from the layout.
  limits.max_k = request_.max_k.given ? request_.max_k.value : default_max_k(layout_);
  limits.max_dipole_error = request_.max_dipole_error;
  std::function<void(const std::string&)> say_each;
  // Left empty unless verbose is set; the warnings are still gathered for the summary.
  if (request_.verbose) say_each = [](const std::string& w) { say("warning: " + w); };
  warnings_.emplace(layout_, plan_.shape, header_.data(), limits, say_each);
  MapQuantity map_as = map_quantity(quantity_, request_.placement);
  if (request_.plan) {
    map_as.min_voltage = request_.plan->min_voltage;
    map_as.chargeability = request_.plan->chargeability;
  }
  PlotSetup plot{!compare(), compare() ? "relative difference (point \u2212 exact) / exact" : "K",
                 request_.figures.plot_x, true};
  if (quantity_ == "dv") {
    // The plan's profiles show what its map shows: the expected voltage,
    // with the receiver's limit.
    plot.k_axis = false;
    plot.y_label = map_as.label;
    plot.volts = true;
    plot.limit = request_.plan->min_voltage;
    plot.limit_label = "receiver limit ";
  }
  // A plan brings its own useful area; other tables have one derived from the grid alone.
  figure_outputs_.start(
      layout_, *grid_, map_as,
      figures_ ? figures_->useful() : useful_area(*grid_, 1.0 / 3.0, std::nullopt), plot);
  // Fetched only after start().
  map_ = figure_outputs_.map();
  plot_ = figure_outputs_.plot();
}

// The map and the profiles of a block of records.
void TableRun::draw(std::int64_t first_record, const float* values, std::int64_t count) {
  // K profiles take the block as it is, while voltage profiles need each K turned into a voltage
  // first.
  const bool map_dv = quantity_ == "dv";
  if (plot_ != nullptr && !map_dv) plot_->observe(first_record, values, count, plan_.shape.fields);
  if (plot_ != nullptr && map_dv) {
    for (std::int64_t r = 0; r < count; ++r) {
      // Records lie one after another, fields values apart: with 12 fields, the block's third
      // record (r = 2) starts at values + 24.
      const float* record = values + r * plan_.shape.fields;
      for (std::int64_t line = grid_->first_line(); line <= grid_->last_line(); ++line) {
        const float k = record_k(record, line);
        // A K that is zero or not finite gives no expected voltage, so the profile gets no point
        // there.
        if (!is_finite(k) || is_zero(k)) continue;
        plot_->add(first_record + r, line, request_.plan->expected(k).dv);
      }
    }
  }
  GisOutputs* gis = figure_outputs_.gis();
  if (map_ == nullptr && gis == nullptr) return;
  for (std::int64_t r = 0; r < count; ++r) {
    const float* record = values + r * plan_.shape.fields;
    for (std::int64_t line = grid_->first_line(); line <= grid_->last_line(); ++line) {
      const float k = record_k(record, line);
      // In a table a zero K means no usable value, but in a comparison it is a result: (point −
      // exact) / exact is 0 where the two agree.
      const bool no_k = !is_finite(k) || (!compare() && is_zero(k));
      double value = k;
      bool below = false;
      if (map_dv && !no_k) {
        const Expected expected = request_.plan->expected(k);
        value = expected.dv;
        // The chargeability limit counts only when the plan gives a chargeability.
        below = !expected.readable || (request_.plan->chargeability && !expected.ip_readable);
      }
      // The map is told of the places without K too, through no_k; the GIS outputs simply do not
      // get them.
      if (map_ != nullptr) map_->add(first_record + r, line, value, no_k, below);
      if (gis != nullptr && !no_k) gis->add(first_record + r, line, value);
    }
  }
}

// The table a block at a time, and again for a writer that needs more
// passes. Stops at the first block after an output has failed, so a full
// disk or a closed pipe does not cost the rest of the table.
int TableRun::stream() {
  Blocks& blocks = *blocks_;
  auto going = [this] { return out_->error() == 0 && !figure_outputs_.failed(); };
  // Record 0 is the header, so 101 records are 100 stations.
  const std::int64_t stations = plan_.shape.records - 1;
  {
    // Lives only inside these braces, so it is gone before the writer ends and a failure is
    // reported.
    Progress progress(stations, !request_.quiet);
    each_block(blocks, stations, going, [&](std::int64_t first, std::int64_t count) {
      // Comes first: the calls after it read the values this block left in blocks.
      blocks.compute(first, count);
      if (gather_warnings_) warnings_->observe(first, blocks.checked(), blocks.difference(), count);
      draw(first, blocks.shown(), count);
      writer_->records(first, blocks.shown(), count);
      // Stations count from record 1, so a block with first 41 and count 60 brings the progress to
      // 100.
      progress.update(first - 1 + count);
    });
    // Blocks are computed again rather than kept. Only the writer sees them this time; feeding the
    // warnings or figures again would count each station twice. Testing going() here keeps a
    // failed output from being replayed.
    while (going() && writer_->needs_replay()) {
      each_block(blocks, stations, going, [&](std::int64_t first, std::int64_t count) {
        blocks.compute(first, count);
        writer_->replay(first, blocks.shown(), count);
      });
    }
  }
  // Runs even when the passes stopped early, and before the writer's error and its left-out notes
  // are read.
  writer_->end();
  if (!writer_->error().empty()) {
    return fail("-o " + request_.output + ": " + writer_->error(), exit_output);
  }
  left_out_ = writer_->left_out();
  return 0;
}

Report TableRun::report() const {
  Report report;
  // Without a report file an empty report is returned and none of the text is put together.
  if (!figure_outputs_.wants_report()) return report;
  const Grid& grid = *grid_;
  report.title = request_.plan ? "Survey plan"
                 : compare()   ? "Point- and exact-dipole K compared"
                               : "Coefficient table";
  report.command_line = request_.command_line;
  report.settings.push_back({"K", request_.exact_dipole
                                      ? "exact dipole (M and N at their true positions)"
                                      : "point dipole"});
  if (request_.plan) {
    report.settings.push_back({"current", plain_string(request_.plan->current) + " A"});
    report.settings.push_back(
        {"half-space resistivity", plain_string(request_.plan->rho) + " " + resistivity_unit});
    report.settings.push_back({"receiver limit", plain_string(request_.plan->min_voltage) + " V"});
    report.settings.push_back({"useful area", figures_->useful().description()});
    report.summary = figures_->summary(grid, true);
  } else {
    // For example, 100 stations on 5 lines give 500 values.
    report.summary.push_back(grouped(grid.stations()) + " stations on " +
                             grouped(grid.line_count()) + " lines, " +
                             grouped(grid.stations() * grid.line_count()) + " values");
  }
  report.warnings = layout_warnings_;
  // warnings_ has observed blocks only under this flag.
  if (gather_warnings_) {
    for (std::string& w : warnings_->summary()) report.warnings.push_back(std::move(w));
  }
  report.warnings.insert(report.warnings.end(), left_out_.begin(), left_out_.end());
  return report;
}

int TableRun::finish() {
  const std::string what = compare() ? "Relative difference of point- and exact-dipole K"
                           : plan_.values == Values::exact_dipole
                               ? "Array coefficient K (exact dipole)"
                               : "Array coefficient K";
  const std::string sizes =
      ", AB = " + with_length_unit(shortest_text(layout_.ab), request_.placement) +
      ", MN = " + with_length_unit(shortest_text(layout_.mn), request_.placement);
  // For a voltage map the title names the resistivity and current it was worked out for; otherwise
  // it is the K title.
  const std::string map_what = quantity_ == "dv"
                                   ? "Expected \u0394V over " + plain_string(request_.plan->rho) +
                                         " " + resistivity_unit + " at " +
                                         plain_string(request_.plan->current) + " A"
                                   : what;
  // The plan's profiles show its map's quantity.
  if (const std::string problem =
          figure_outputs_.finish(map_what + sizes, (quantity_ == "dv" ? map_what : what) + sizes,
                                 report(), layout_, *grid_);
      !problem.empty()) {
    return fail(problem, exit_usage);
  }
  std::string error;
  // Comes after the writer has ended and the figures are finished; an earlier failure returns
  // without reaching it.
  if (!outputs_.commit(error)) return commit_failed(outputs_, error);
  if (!request_.quiet) {
    // A run that is not quiet has gathered warnings, so the summary covers the whole table. It is
    // said only after the commit succeeded.
    for (const std::string& warning : warnings_->summary()) say("warning: " + warning);
    for (const std::string& warning : left_out_) say("warning: " + warning);
  }
  if (figures_ && !request_.quiet) {
    for (const std::string& line : figures_->summary(*grid_)) say("plan: " + line);
  }
  return 0;
}

}  // namespace

// The temporary lives until run() returns, well within the life of the request it refers to.
int run_table(const TableRequest& request) { return TableRun(request).run(); }

}  // namespace rhofac::tools
