#include "survey/own_grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "numbers/numbers.hpp"

namespace rhofac::tools {
namespace {

double median_of(std::vector<double>& values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle),
                   values.end());
  return values[middle];
}

}  // namespace

void OwnGrid::add(const PositionReading& r, double value, bool no_k, std::string_view line_id,
                  double second) {
  const Point3 &a = r.at[0], &b = r.at[1], &m = r.at[2], &n = r.at[3];
  if (!framed_) {
    ax_ = a.x, ay_ = a.y;
    ab_ = std::hypot(b.x - a.x, b.y - a.y);
    if (ab_ > 0.0 && is_finite(ab_)) ex_ = (b.x - a.x) / ab_, ey_ = (b.y - a.y) / ab_;
    first_line_ = r.source_line;
    framed_ = true;
  }
  const double x = (m.x + n.x) / 2 - ax_, y = (m.y + n.y) / 2 - ay_;
  const double u = x * ex_ + y * ey_, v = y * ex_ - x * ey_;
  if (!(std::fabs(u) < farthest && std::fabs(v) < farthest)) {
    if (too_far_line_ == 0) too_far_line_ = r.source_line;
    return;
  }
  u_.push_back(static_cast<float>(u));
  v_.push_back(static_cast<float>(v));
  auto kept = [](double w) {
    return std::fabs(w) < 1e38 ? static_cast<float>(w) : std::numeric_limits<float>::quiet_NaN();
  };
  value_.push_back(kept(value));
  if (keeps_second_) second_.push_back(kept(second));
  no_k_.push_back(no_k);
  mn_sum_ += std::hypot(n.x - m.x, n.y - m.y);
  if (!line_id.empty()) {
    const auto [at, added] =
        ids_.try_emplace(std::string(line_id), static_cast<std::int32_t>(ids_.size()));
    group_.push_back(at->second);
  }
  if (has_ground_position(r)) {
    const auto& g = *r.global_mn;  // x and y of M, then of N
    const double lx = n.x - m.x, ly = n.y - m.y, gx = g[2] - g[0], gy = g[3] - g[1];
    turn_re_ += gx * lx + gy * ly;
    turn_im_ += gy * lx - gx * ly;
    local_x_ += (m.x + n.x) / 2, local_y_ += (m.y + n.y) / 2;
    const std::array<double, 2> middle = ground_middle(r);
    global_x_ += middle[0], global_y_ += middle[1];
    ++global_count_;
  }
}

double OwnGrid::group_v(std::size_t i) const {
  return group_.size() == u_.size() ? group_middle_[static_cast<std::size_t>(group_[i])] : v_[i];
}

// What stops the readings from being drawn before any spacing is found:
// a reading too far from A, none at all, A and B or M and N that no
// picture holds. Empty when nothing does.
std::string OwnGrid::frame_problem() {
  problem_line_ = 0;
  if (too_far_line_ != 0) {
    problem_line_ = too_far_line_;
    return "the middle of MN stands more than 1e30 from A, too far to draw";
  }
  if (u_.empty()) return "no reading to draw";
  // The grid is framed by the first reading's A and B, and its dipole
  // drawn at the readings' mean MN: both must be lengths a picture holds.
  if (!(ab_ < farthest)) {
    problem_line_ = first_line_;
    return "A and B stand " + rounded_text(ab_) + " apart, too far to draw";
  }
  if (!(mn_sum_ > 0.0)) {
    problem_line_ = first_line_;
    return "M and N stand at one place in this reading and every other: no dipole to draw";
  }
  return {};
}

// The steps across the lines (v sorted): many small ones within a line
// (the scatter of the positions), a few large ones between lines. A step
// between lines is well above the scatter and not far below the largest
// (a line left out makes a step of two spacings). The lines are the runs
// between such steps; their spacing is the median distance between the
// runs' medians, which the scatter within each does not shorten.
void OwnGrid::find_line_spacing(const std::vector<double>& v, double span) {
  std::vector<double> steps;
  for (std::size_t i = 1; i < v.size(); ++i) steps.push_back(v[i] - v[i - 1]);
  const double largest = steps.empty() ? 0.0 : *std::max_element(steps.begin(), steps.end());
  const double scatter = steps.empty() ? 0.0 : median_of(steps);
  const double apart = std::max({10 * scatter, 0.1 * largest, 1e-6 * span});
  std::vector<double> middles, run;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0 && v[i] - v[i - 1] > apart) {
      middles.push_back(median_of(run));
      run.clear();
    }
    run.push_back(v[i]);
  }
  middles.push_back(median_of(run));
  std::vector<double> between;
  for (std::size_t i = 1; i < middles.size(); ++i) between.push_back(middles[i] - middles[i - 1]);
  line_spacing_ = between.empty() ? std::numeric_limits<double>::quiet_NaN() : median_of(between);
}

// Along each line, the median step between neighbouring readings; where
// there is none, the line spacing or a hundredth of the span.
void OwnGrid::find_station_spacing(double span) {
  const double ls = is_finite(line_spacing_) ? line_spacing_ : 1.0;
  std::vector<std::pair<std::int64_t, double>> along;
  for (std::size_t i = 0; i < u_.size(); ++i) {
    along.push_back({std::llround(group_v(i) / ls), u_[i]});
  }
  std::sort(along.begin(), along.end());
  std::vector<double> steps;
  for (std::size_t i = 1; i < along.size(); ++i) {
    const double step = along[i].second - along[i - 1].second;
    if (along[i].first == along[i - 1].first && step > 1e-6 * span) steps.push_back(step);
  }
  station_spacing_ = median_of(steps);
  if (!is_finite(station_spacing_)) {
    station_spacing_ = is_finite(line_spacing_) ? line_spacing_ : std::max(span / 100, 1e-3);
  }
  if (!is_finite(line_spacing_)) line_spacing_ = station_spacing_;
}

// With global positions: A's easting and northing and the azimuth of A->B
// (clockwise from north, the global y), from the turn and shift fitted
// over every reading (global = turn * local + shift).
void OwnGrid::place_on_ground(Placement& placement) const {
  if (global_count_ == 0 || (turn_re_ == 0.0 && turn_im_ == 0.0)) return;
  const double length = std::hypot(turn_re_, turn_im_);
  const double c = turn_re_ / length, s = turn_im_ / length;
  const auto count = static_cast<double>(global_count_);
  const double shift_x = global_x_ / count - (c * local_x_ - s * local_y_) / count;
  const double shift_y = global_y_ / count - (s * local_x_ + c * local_y_) / count;
  placement.has_origin = true;
  placement.easting0 = c * ax_ - s * ay_ + shift_x;
  placement.northing0 = s * ax_ + c * ay_ + shift_y;
  const double east = c * ex_ - s * ey_, north = s * ex_ + c * ey_;
  double azimuth = std::atan2(east, north) * 180.0 / std::numbers::pi;
  if (azimuth < 0) azimuth += 360.0;
  placement.azimuth = azimuth;
}

std::string OwnGrid::lay_out(Layout& layout, Placement& placement) {
  if (std::string problem = frame_problem(); !problem.empty()) return problem;
  // With ids, each line lies at its readings' median y.
  if (group_.size() == u_.size()) {
    std::vector<std::vector<double>> across(ids_.size());
    for (std::size_t i = 0; i < u_.size(); ++i) {
      across[static_cast<std::size_t>(group_[i])].push_back(v_[i]);
    }
    for (std::vector<double>& values : across) group_middle_.push_back(median_of(values));
  }
  std::vector<double> v;
  for (std::size_t i = 0; i < u_.size(); ++i) v.push_back(group_v(i));
  std::sort(v.begin(), v.end());
  // The positions along the lines are kept as floats; their span is taken
  // in double.
  const double u_span = static_cast<double>(*std::max_element(u_.begin(), u_.end())) -
                        static_cast<double>(*std::min_element(u_.begin(), u_.end()));
  const double span = std::max({v.back() - v.front(), u_span, ab_});
  find_line_spacing(v, span);
  find_station_spacing(span);
  // Spacings a float cannot hold (nor a picture resolve) are the
  // positions' doing, not a layout's.
  const auto holds = [](double length) {
    return length > 0.0 && length<farthest&& static_cast<float>(length)> 0.0F;
  };
  if (!holds(station_spacing_) || !holds(line_spacing_) ||
      !holds(mn_sum_ / static_cast<double>(u_.size()))) {
    problem_line_ = first_line_;
    return "the readings' positions are too close together or too far apart to draw (stations " +
           rounded_text(station_spacing_) + " and lines " + rounded_text(line_spacing_) + " apart)";
  }
  std::int64_t first = 0, last = 0, lo = 0, hi = 0;
  for (std::size_t i = 0; i < u_.size(); ++i) {
    const std::int64_t s = std::llround(u_[i] / station_spacing_);
    const std::int64_t l = std::llround(group_v(i) / line_spacing_);
    if (i == 0) first = last = s, lo = hi = l;
    first = std::min(first, s), last = std::max(last, s), lo = std::min(lo, l),
    hi = std::max(hi, l);
  }
  constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max() / 2;
  if (last - first > most || hi - lo > most || -first > most || last > most) {
    return "the readings' positions spread over more stations than a picture can hold";
  }
  right_side_ = hi <= 0 && lo < 0;
  placement.side = lo < 0 && hi > 0 ? Side::both : right_side_ ? Side::right : Side::left;
  // Two stations at least, so that the grid has a spacing to draw.
  if (last == first) ++last;
  layout.ab = static_cast<float>(ab_);
  layout.mn = static_cast<float>(mn_sum_ / static_cast<double>(u_.size()));
  layout.first = static_cast<std::int32_t>(first);
  layout.last = static_cast<std::int32_t>(last);
  layout.unit = static_cast<float>(station_spacing_);
  layout.station_spacing = layout.unit;
  layout.line_spacing = static_cast<float>(line_spacing_);
  layout.lines = static_cast<std::int32_t>(std::max(-lo, hi));
  layout.a_station = 0;
  placement.typed = {ab_, layout.mn, line_spacing_, station_spacing_};
  place_on_ground(placement);
  return {};
}

OwnGrid::Placed OwnGrid::placed(std::size_t i) const {
  std::int64_t line = std::llround(group_v(i) / line_spacing_);
  if (right_side_) line = -line;
  return {std::llround(u_[i] / station_spacing_), line, value_[i], no_k_[i],
          keeps_second_ ? second_[i] : std::numeric_limits<double>::quiet_NaN()};
}

}  // namespace rhofac::tools
