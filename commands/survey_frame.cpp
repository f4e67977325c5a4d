/*
 * Builds one grid that spans all setups of a survey, and translates the crew's grid points to its
 * records and lines and back to names. lay_out must succeed before cell, names or marks is called,
 * since they read what it stores. The survey is kept by pointer, not copied, so it must outlive
 * the frame.
 */
#include "commands/survey_frame.hpp"

#include <algorithm>

#include "commands/commands.hpp"
#include "io/fields.hpp"
#include "io/text.hpp"

namespace rhofac::tools {

int SurveyFrame::lay_out(const SurveySetups& survey, std::int64_t max_values, bool exact_dipole,
                         const Placement& shown) {
  survey_ = &survey;
  if (const std::string problem = setup_tables(survey, max_values, exact_dipole, shown, setups_);
      !problem.empty()) {
    return fail(problem, exit_usage);
  }
  // The frame reaches every setup's stations and lines, in the first
  // setup's direction.
  SetupPlan whole = survey.setups.front().plan();
  whole.id.clear();
  const bool forward = whole.b[0] > whole.a[0];
  for (const SetupFrame& setup : survey.setups) {
    const SetupPlan& plan = setup.plan();
    const auto [lo, hi] =
        std::minmax({whole.station_from, whole.station_to, plan.station_from, plan.station_to});
    // With a first setup running forward over 0 to 400 and another over 800 to 200, the range
    // becomes 0 to 800; were the first one running backward, it would be 800 to 0. Lines are kept
    // ascending either way.
    whole.station_from = forward ? lo : hi;
    whole.station_to = forward ? hi : lo;
    const auto [low, high] =
        std::minmax({whole.line_from, whole.line_to, plan.line_from, plan.line_to});
    whole.line_from = low;
    whole.line_to = high;
  }
  if (const std::string problem = frame_.lay_out(survey.grid, whole); !problem.empty()) {
    return fail(survey.path + ": the setups do not share one grid: " + problem, exit_usage);
  }
  if (const int status = check_layout(frame_.layout(), max_values, shape_); status != 0) {
    return status;
  }
  // Made last, because the grid needs the shape that check_layout fills in.
  grid_ = std::make_unique<Grid>(frame_.layout(), shape_,
                                 labelled_placement(frame_, survey.grid, shown));
  return 0;
}

std::optional<std::pair<std::int64_t, std::int64_t>> SurveyFrame::cell(std::int64_t x,
                                                                       std::int64_t y) const {
  const std::optional<std::int64_t> station = frame_.station_of(x);
  const std::optional<std::int64_t> line = frame_.line_of(y);
  if (!station || !line) return std::nullopt;
  const std::int64_t record = grid_->record_of(*station);
  if (record < 0) return std::nullopt;
  return std::pair{record, *line};
}

GridNames SurveyFrame::names() const {
  const CrewGrid& grid = survey_->grid;
  const SetupFrame* frame = &frame_;
  return {
      [frame, rule = grid.stations](std::int64_t station) {
        return name_text(frame->x_of(station), rule);
      },
      [frame, rule = grid.lines](std::int64_t line) { return name_text(frame->y_of(line), rule); }};
}

std::vector<SetupMark> SurveyFrame::marks() const {
  const SetupPlan& first = frame_.plan();
  // A first setup running towards smaller x turns the picture by half a circle, so both axes
  // change sign. With A at x 1000 and B at 200, a point at x 800 lies 200 along, and one 50 above
  // A in y lies at -50, to the right.
  const double direction = first.b[0] > first.a[0] ? 1.0 : -1.0;
  std::vector<SetupMark> out;
  for (const SetupFrame& setup : survey_->setups) {
    const SetupPlan& p = setup.plan();
    auto along = [&](std::int64_t x) { return direction * static_cast<double>(x - first.a[0]); };
    auto across = [&](std::int64_t y) { return direction * static_cast<double>(y - first.a[1]); };
    out.push_back({p.id, along(p.a[0]), across(p.a[1]), along(p.b[0]), across(p.b[1])});
  }
  return out;
}

}  // namespace rhofac::tools
