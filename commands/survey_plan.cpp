// rhofac plan --survey of a block of several setups: every setup's plan in
// the crew's names, one row a station and line of a setup, and what the
// setups cover together: the stations and lines inside a setup's useful
// area, those inside two or more, and those inside none.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <unordered_map>

#include "commands/commands.hpp"
#include "commands/survey_frame.hpp"
#include "commands/survey_run.hpp"
#include "formats/placed_rows.hpp"
#include "io/output_files.hpp"
#include "io/text.hpp"
#include "numbers/numbers.hpp"
#include "survey/plan.hpp"

namespace rhofac::tools {
namespace {

// One object serves one run. check lays out the frame and sizes the coverage arrays, plan_setup
// writes a setup's rows and marks its useful places through cover, and coverage and draw then read
// those marks, so they must come after the last setup. The request and survey are held by
// reference and must outlive the object.
class SurveyPlan {
 public:
  SurveyPlan(const TableRequest& request, const SurveySetups& survey)
      : request_(request), survey_(survey) {}
  int run();

 private:
  int check();
  int plan_setup(std::size_t s);
  void row(std::size_t s, std::int64_t x, std::int64_t y, float k, const PlanPoint& point);
  std::vector<std::string> coverage() const;
  // Empty, or why the grids could not be made.
  std::string draw();

  const TableRequest& request_;
  const SurveySetups& survey_;
  SurveyFrame frame_;
  OutputSet outputs_;
  OutputStream* out_ = nullptr;
  std::unique_ptr<FreeRowWriter> rows_;
  FigureOutputs figures_;
  RowCells cells_;
  std::vector<std::string> said_, warnings_;
  // A station of the line of A and B whose dipole reaches A or B, added to
  // the list of them.
  void note_touching(const SetupPlan& plan, std::int64_t x, std::string& list) const;
  // How many setups' useful areas hold each station and line of the
  // frame (line by line), the first of them, and all of them where two or
  // more do.
  std::vector<std::uint8_t> count_;
  // Means something only where count_ is not 0, since 0 is also the index of the first setup.
  std::vector<std::uint16_t> first_;
  // Keyed by index_of, with an entry just where two or more setups meet. A list's size is the true
  // number even where count_ has stopped at 255.
  std::unordered_map<std::size_t, std::vector<std::uint16_t>> shared_;
  std::int64_t covered_ = 0;
  std::optional<std::size_t> index_of(std::int64_t x, std::int64_t y) const;
  void cover(std::int64_t x, std::int64_t y, std::size_t s);
  std::string error_;
};

int SurveyPlan::check() {
  // No format given counts as udf and is refused below, so run can dereference request_.rows once
  // check has passed.
  const RowFormat format = request_.rows.value_or(RowFormat::udf);
  if (format != RowFormat::csv && format != RowFormat::json && format != RowFormat::xyz) {
    return fail(
        "plan --survey of setups writes rows as csv, json or xyz (one a station and "
        "line of a setup)",
        exit_usage);
  }
  // Setup indexes are stored as 16-bit numbers in first_ and shared_; the limit keeps them from
  // wrapping.
  if (survey_.setups.size() > 65535) return fail("a survey of more than 65,535 setups", exit_usage);
  // Must come before any use of frame_.grid(). lay_out gives its own message, so its status is
  // passed on as it is.
  if (const int status =
          frame_.lay_out(survey_, request_.max_values, request_.exact_dipole, request_.placement);
      status != 0) {
    return status;
  }
  // What the setups cover is noted for every station and line the setups
  // span between them: a typing slip in a range is refused, not allocated.
  constexpr std::int64_t most = std::int64_t{1} << 24;
  // A place is a station on a line: 100 stations on 5 lines make 500. The limit is 16,777,216
  // places, which at three bytes each in count_ and first_ take 48 MiB; exactly that many still
  // pass.
  const std::int64_t cells = frame_.grid().stations() * frame_.grid().line_count();
  if (cells > most) {
    return fail(survey_.path + ": the setups' stations and lines span " + grouped(cells) +
                    " places between them, more than the " + grouped(most) +
                    " a survey plan notes; are the setups' stations and lines typed right?",
                exit_usage);
  }
  count_.assign(static_cast<std::size_t>(cells), 0);
  first_.assign(static_cast<std::size_t>(cells), 0);
  return 0;
}

int SurveyPlan::run() {
  if (const int status = check(); status != 0) return status;
  outputs_.add_input("--survey", survey_.path);
  outputs_.force(request_.force);
  out_ = outputs_.open("-o", request_.output, error_, true);
  if (out_ == nullptr || !figures_.open(outputs_, request_.figures, error_)) {
    return open_failed(outputs_, error_);
  }
  say_notices(outputs_);
  // The columns must match the cells row() adds, in number and order: nine at least, two more with
  // an origin and two more with a chargeability, so thirteen at most.
  std::vector<std::string> names = {"setup", "station", "line", "x", "y"};
  if (survey_.grid.has_origin) {
    names.emplace_back("easting");
    names.emplace_back("northing");
  }
  for (const char* name : {"k", "dv", "useful", "readable"}) names.emplace_back(name);
  // With a chargeability, the IP voltage and whether it is read, as the
  // plan of one layout gives them.
  if (request_.plan->chargeability) {
    names.emplace_back("dv_ip");
    names.emplace_back("ip_readable");
  }
  rows_ = make_free_row_writer(*request_.rows, *out_, names, names.size());
  rows_->begin("survey plan of " + std::to_string(survey_.setups.size()) + " setups from " +
               survey_.path);
  for (std::size_t s = 0; s < frame_.setups().size(); ++s) {
    if (const int status = plan_setup(s); status != 0) return status;
  }
  rows_->end();
  // Done after the loop, when the setups' marks are complete, and before draw, which copies said_
  // into the report.
  for (std::string& line : coverage()) said_.push_back(std::move(line));
  if (const std::string problem = draw(); !problem.empty()) return fail(problem, exit_usage);
  // Commit follows all the writing: a failure in a setup or in the figures returns before it.
  if (!outputs_.commit(error_)) return commit_failed(outputs_, error_);
  if (!request_.quiet) {
    for (const std::string& line : said_) say("plan: " + line);
    for (const std::string& warning : warnings_) say("warning: " + warning);
  }
  return 0;
}

int SurveyPlan::plan_setup(std::size_t s) {
  SetupTable& table = frame_.setups()[s];
  const SetupPlan& plan = table.frame->plan();
  // A copy, so that one setup's own current or voltage limit does not carry over to the next. What
  // a setup does not give, and the chargeability, stay as the request has them.
  PlanSettings settings = *request_.plan;
  if (plan.current) settings.current = *plan.current;
  if (plan.min_voltage) settings.min_voltage = *plan.min_voltage;
  PlanFigures figures(*table.grid, settings);
  const Grid& grid = *table.grid;
  std::int64_t useful = 0, below = 0, ip_below = 0, rows = 0;
  std::optional<double> smallest;
  std::string smallest_at, touching;
  for (std::int64_t line = grid.first_line(); line <= grid.last_line(); ++line) {
    rows_->line(plan.id + " " + name_text(table.frame->y_of(line), survey_.grid.lines));
    // Station records count from 1 and the loop ends before shape.records, so 98 records give 97
    // rows a line.
    for (std::int64_t record = 1; record < table.shape.records; ++record) {
      const std::int64_t station = grid.station(record);
      const float k = table.lookup->k(record, line);
      const PlanPoint point = figures.observe(station, line, grid.x(station), grid.y(line), k);
      // The setup's own station and line become a place on the survey's grid, where setups can be
      // compared and the crew's names apply.
      const std::int64_t x = table.frame->x_of(station), y = table.frame->y_of(line);
      row(s, x, y, k, point);
      ++rows;
      if (line == 0) note_touching(plan, x, touching);
      // Counted over all the setup's rows, while the smallest voltage further down is taken from
      // the useful area alone.
      below += point.expected.readable ? 0 : 1;
      ip_below += point.expected.ip_readable ? 0 : 1;
      if (!point.useful) continue;
      ++useful;
      cover(x, y, s);
      // Sizes are compared, not signs: -0.003 V counts as smaller than 0.005 V. On a tie the first
      // place found is kept.
      if (point.expected.has_dv && (!smallest || std::fabs(point.expected.dv) < *smallest)) {
        smallest = std::fabs(point.expected.dv);
        smallest_at = name_text(x, survey_.grid.stations) + " " + name_text(y, survey_.grid.lines);
      }
    }
  }
  if (!touching.empty()) {
    warnings_.push_back("setup " + plan.id + ": the dipole touches or straddles A or B at " +
                        touching + "; readings there are dominated by the current electrode");
  }
  std::string line = "setup " + plan.id + ": " + grouped(rows) + " readings on " +
                     std::to_string(grid.line_count()) +
                     (grid.line_count() == 1 ? " line, " : " lines, ") + grouped(useful) +
                     " inside its useful area; " + grouped(below) + " below --min-voltage " +
                     plain_string(settings.min_voltage) + " V";
  if (settings.chargeability) {
    line += ", " + grouped(ip_below) + " whose IP voltage (at " +
            plain_string(*settings.chargeability) + " mV/V) is below it";
  }
  if (smallest)
    line += "; smallest |dV| inside: " + rounded_text(*smallest) + " V at " + smallest_at;
  said_.push_back(std::move(line));
  // The stream's error is looked at once a setup, not after each row, so a failed write ends the
  // run before the next setup.
  return out_->error() == 0 ? 0
                            : fail("-o " + request_.output + ": cannot be written", exit_output);
}

// Adds the cells in the order of the names in run. A missing value gets an empty cell, so that
// later values stay under their own columns.
void SurveyPlan::row(std::size_t s, std::int64_t x, std::int64_t y, float k,
                     const PlanPoint& point) {
  cells_.begin(16);
  const std::string station = name_text(x, survey_.grid.stations);
  const std::string line = name_text(y, survey_.grid.lines);
  cells_.add_text(survey_.setups[s].plan().id);
  cells_.add_text(station);
  cells_.add_text(line);
  cells_.written(plain_text(static_cast<double>(x), cells_.room()));
  cells_.written(plain_text(static_cast<double>(y), cells_.room()));
  if (survey_.grid.has_origin) {
    const std::array<double, 2> g =
        survey_.grid.ground(static_cast<double>(x), static_cast<double>(y));
    cells_.written(plain_text(g[0], cells_.room()));
    cells_.written(plain_text(g[1], cells_.room()));
  }
  if (is_finite(k)) {
    cells_.written(plain_text(k, cells_.room()));
  } else {
    cells_.add_empty();
  }
  if (point.expected.has_dv) {
    cells_.written(plain_text(point.expected.dv, cells_.room()));
  } else {
    cells_.add_empty();
  }
  cells_.add_flag(point.useful);
  cells_.add_flag(point.expected.readable);
  if (request_.plan->chargeability) {
    if (point.expected.has_dv) {
      cells_.written(plain_text(point.expected.ip_dv, cells_.room()));
    } else {
      cells_.add_empty();
    }
    cells_.add_flag(point.expected.ip_readable);
  }
  rows_->row(cells_.row());
}

// The dipole is taken as centred on the station, reaching half of MN to each side, ends included.
// With MN 40 and A at 0, stations at 0 and 20 are listed for A and one at 40 is not. A dipole that
// reaches both electrodes is listed once for each.
void SurveyPlan::note_touching(const SetupPlan& plan, std::int64_t x, std::string& list) const {
  const double half = plan.mn / 2;
  for (const std::int64_t at : {plan.a[0], plan.b[0]}) {
    if (std::fabs(static_cast<double>(x - at)) <= half) {
      list += (list.empty() ? "" : ", ") + name_text(x, survey_.grid.stations) + " " +
              name_text(plan.a[1], survey_.grid.lines) + " (" + (at == plan.a[0] ? "A" : "B") + ")";
    }
  }
}

std::optional<std::size_t> SurveyPlan::index_of(std::int64_t x, std::int64_t y) const {
  const auto cell = frame_.cell(x, y);
  if (!cell) return std::nullopt;
  const Grid& grid = frame_.grid();
  return static_cast<std::size_t>((cell->second - grid.first_line()) * grid.stations() +
                                  cell->first - 1);
}

// If setups 0, 1 and 2 all hold a place, the first raises covered_ and is put in first_, the
// second starts the list {0, 1} in shared_, and the third is appended. A setup must report a place
// at most once, or it would be counted as an overlap with itself.
void SurveyPlan::cover(std::int64_t x, std::int64_t y, std::size_t s) {
  const std::optional<std::size_t> at = index_of(x, y);
  if (!at) return;  // off the frame's stations: the setups' grids disagree
  const auto setup = static_cast<std::uint16_t>(s);
  std::uint8_t& count = count_[*at];
  if (count == 0) {
    ++covered_;
    first_[*at] = setup;
  } else if (count == 1) {
    shared_[*at] = {first_[*at], setup};
  } else {
    shared_[*at].push_back(setup);
  }
  // Stops at 255, since wrapping round to 0 would make the place look uncovered and count it again
  // in covered_.
  if (count < 255) ++count;
}

// What the setups cover together, of the frame's stations and lines.
std::vector<std::string> SurveyPlan::coverage() const {
  const Grid& grid = frame_.grid();
  const std::int64_t all = (grid.stations()) * grid.line_count();
  const auto twice = static_cast<std::int64_t>(shared_.size());
  // Ordered, so the pairs are told in the order of the setups, whatever order shared_ gives its
  // places in. The lists are filled in setup order, so the lower index comes first in a pair.
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::int64_t> pairs;
  for (const auto& [cell, setups] : shared_) {
    for (std::size_t i = 0; i < setups.size(); ++i) {
      // Three setups at one place, {0, 1, 2}, add one to each of 0-1, 0-2 and 1-2, so the pairs
      // may sum to more than the places inside two or more.
      for (std::size_t j = i + 1; j < setups.size(); ++j) ++pairs[{setups[i], setups[j]}];
    }
  }
  std::string overlaps;
  for (const auto& [pair, n] : pairs) {
    overlaps += (overlaps.empty() ? " (" : ", ") + survey_.setups[pair.first].plan().id + " and " +
                survey_.setups[pair.second].plan().id + ": " + grouped(n);
  }
  if (!overlaps.empty()) overlaps += ")";
  // The first few no useful area holds, in the frame's order.
  std::vector<std::string> none;
  std::int64_t uncovered = 0;
  for (std::int64_t line = grid.first_line(); line <= grid.last_line(); ++line) {
    for (std::int64_t record = 1; record <= grid.stations(); ++record) {
      const std::int64_t x = frame_.frame().x_of(grid.station(record));
      const std::int64_t y = frame_.frame().y_of(line);
      // Relies on frame_.cell finding each place that the frame's own x_of and y_of give.
      if (count_[*index_of(x, y)] != 0) continue;
      ++uncovered;
      // Five names are kept while the count goes on: with 8 uncovered, the line shows five and
      // then ", ...".
      if (none.size() < 5) {
        none.push_back(name_text(x, survey_.grid.stations) + " " +
                       name_text(y, survey_.grid.lines));
      }
    }
  }
  std::string first;
  for (const std::string& n : none) first += (first.empty() ? "" : ", ") + n;
  return {"coverage: " + grouped(covered_) + " of " + grouped(all) +
              " stations and lines inside a setup's useful area, " + grouped(twice) +
              " inside two or more" + overlaps,
          uncovered == 0 ? std::string("coverage: every station and line inside a useful area")
                         : "coverage: " + grouped(uncovered) + " inside none: " + first +
                               (uncovered > 5 ? ", ..." : "")};
}

// The map: how many setups' useful areas hold each station and line.
std::string SurveyPlan::draw() {
  // An empty result means success, so a run without figures ends here.
  if (!request_.figures.any()) return {};
  const Grid& grid = frame_.grid();
  MapQuantity quantity;
  quantity.column = "setups";
  quantity.label = "setups whose useful area holds it";
  // Profiles along the crew's station names, whose numbers are the grid's.
  PlotSetup along;
  along.k_axis = false;
  along.y_label = quantity.label;
  along.x = PlotX::station;
  figures_.start(frame_.frame().layout(), grid, quantity,
                 useful_area(grid, 1.0 / 3.0, std::nullopt), along);
  // Each of the three may be null, so the loop tests them one by one before adding.
  MapSampler* map = figures_.map();
  PlotSampler* plot = figures_.plot();
  GisOutputs* gis = figures_.gis();
  for (std::int64_t line = grid.first_line(); line <= grid.last_line(); ++line) {
    for (std::int64_t record = 1; record <= grid.stations(); ++record) {
      const std::int64_t x = frame_.frame().x_of(grid.station(record));
      const std::size_t at = *index_of(x, frame_.frame().y_of(line));
      // The list's size is preferred because count_ stops at 255: a place in 300 setups is drawn
      // as 300. find is used because [] would insert an empty list.
      const auto shared = shared_.find(at);
      const double count = shared != shared_.end() ? static_cast<double>(shared->second.size())
                                                   : static_cast<double>(count_[at]);
      if (map != nullptr) map->add(record, line, count, false, false);
      if (plot != nullptr) plot->add(record, line, count);
      if (gis != nullptr) gis->add(record, line, count);
    }
  }
  figures_.mark_setups(frame_.marks(), frame_.names());
  Report report;
  if (figures_.wants_report()) {
    report.title = "Survey plan of " + std::to_string(survey_.setups.size()) + " setups";
    report.command_line = request_.command_line;
    report.settings.push_back({"survey file", survey_.path});
    report.settings.push_back({"setups", frame_.ids()});
    report.settings.push_back(
        {"drawn", "on the layout of setup " + survey_.setups.front().plan().id +
                      " (above), widened to every setup's stations and lines"});
    // The coverage lines are already in said_, as run adds them before it calls draw.
    report.summary = said_;
    report.warnings = warnings_;
  }
  const std::string& name = request_.figures.block.title;
  const std::string title = "Setups covering each station and line, " +
                            (name.empty() ? file_name_of(survey_.path) : name);
  return figures_.finish(title, title, report, frame_.frame().layout(), grid);
}

}  // namespace

int run_survey_plan(const TableRequest& request, const SurveySetups& survey) {
  return SurveyPlan(request, survey).run();
}

}  // namespace rhofac::tools
