// Readings at surveyed positions laid on a grid of their own, for the
// pictures of a run without a layout: x along A->B from A (the first
// reading's) and y across, stations at the readings' median spacing along
// their lines and lines at the median spacing between them. Readings are
// grouped into lines by a line-id column when the file has one, else by
// lying within half that spacing of each other across the lines. Where the
// rows give eastings and northings too, the grid is placed on them: the
// turn and shift from the local positions are fitted over every reading.
#ifndef RHOFAC_SURVEY_OWN_GRID_HPP
#define RHOFAC_SURVEY_OWN_GRID_HPP

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "survey/placement.hpp"
#include "survey/position_rows.hpp"

namespace rhofac::tools {

class OwnGrid {
 public:
  // A reading's value to draw (NaN: none), whether its K is unusable, and
  // its line id as written (empty: the file has none).
  void add(const PositionReading& r, double value, bool no_k, std::string_view line_id,
           double second = 0.0);
  // Keeps a second value of each reading too (a second map's), at four
  // bytes a reading more.
  void keep_second() { keeps_second_ = true; }

  // Works the grid out once every reading is in: layout and placement for
  // a Grid. Empty, or why there is none; problem_line() then names the
  // file's line the reason is about (0: none in particular).
  std::string lay_out(Layout& layout, Placement& placement);
  std::int64_t problem_line() const { return problem_line_; }

  // Each reading as a station and line of that grid, with its value.
  struct Placed {
    std::int64_t station, line;
    double value;
    bool no_k;
    double second;  // NaN unless keep_second()
  };
  template <typename Take>
  void each(const Take& take) const {
    for (std::size_t i = 0; i < u_.size(); ++i) take(placed(i));
  }
  std::int64_t count() const { return static_cast<std::int64_t>(u_.size()); }
  // A point of the readings' frame (as the file writes A, B, M and N) in
  // the grid's: x along A->B from A, y across.
  std::array<double, 2> local(double x, double y) const {
    const double dx = x - ax_, dy = y - ay_;
    return {dx * ex_ + dy * ey_, dy * ex_ - dx * ey_};
  }
  // The spacings lay_out found.
  double station_spacing() const { return station_spacing_; }
  double line_spacing() const { return line_spacing_; }

 private:
  // lay_out() in its steps.
  std::string frame_problem();
  void find_line_spacing(const std::vector<double>& v, double span);
  void find_station_spacing(double span);
  void place_on_ground(Placement& placement) const;
  Placed placed(std::size_t i) const;
  double group_v(std::size_t i) const;

  // Kept as floats, which hold no more than this (nor would a picture).
  static constexpr double farthest = 1e30;
  bool framed_ = false;
  std::int64_t first_line_ = 0, too_far_line_ = 0, problem_line_ = 0;
  double ax_ = 0, ay_ = 0, ex_ = 1, ey_ = 0, ab_ = 0;  // A, the unit vector A->B, AB
  std::vector<float> u_, v_, value_, second_;
  bool keeps_second_ = false;
  std::vector<bool> no_k_;
  std::vector<std::int32_t> group_;  // line-id groups, when the file has ids
  std::unordered_map<std::string, std::int32_t> ids_;
  std::vector<double> group_middle_;  // each id's median y
  double mn_sum_ = 0;
  // The local-to-global fit: sums over readings of the MN vectors' product
  // (global times local conjugate) and of their midpoints.
  double turn_re_ = 0, turn_im_ = 0, local_x_ = 0, local_y_ = 0, global_x_ = 0, global_y_ = 0;
  std::int64_t global_count_ = 0;
  double station_spacing_ = 1, line_spacing_ = 1;
  bool right_side_ = false;
};

}  // namespace rhofac::tools

#endif  // RHOFAC_SURVEY_OWN_GRID_HPP
