/*
 * Collects readings and makes a blanked grid of them. GridPoints::grid leads: it picks the usable
 * points, lays out the nodes, averages the points per node, has interpolate fill the nodes from
 * those means, then blanks what lies too far off and turns logarithms back into values. The held
 * flags join the two ends: block_means sets them and within_reach measures from them. Node arrays
 * are stored row by row from the north-west corner.
 */
#include "gis/gridding.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "gis/gridding_engines.hpp"

namespace rhofac::tools {
namespace {

constexpr float no_value = std::numeric_limits<float>::quiet_NaN();

// One dimension of the exact squared distance transform (Felzenszwalb and
// Huttenlocher): f holds 0 at sites and infinity elsewhere, or the previous
// pass's squared distances; d gets the squared distance to the nearest.
void distance_pass(const std::vector<double>& f, std::vector<double>& d, std::vector<double>& z,
                   std::vector<std::int64_t>& v, std::int64_t n) {
  const double inf = std::numeric_limits<double>::infinity();
  // k is the last parabola of the lower envelope, -1 for none. v[i] is the site of the i-th and
  // z[i] to z[i + 1] the stretch where it is lowest, so z needs n + 1 places.
  std::int64_t k = -1;
  for (std::int64_t q = 0; q < n; ++q) {
    const auto uq = static_cast<std::size_t>(q);
    // Places that are not sites must be skipped: infinity less infinity below would give NaN.
    if (!std::isfinite(f[uq])) continue;
    double s = -inf;
    while (k >= 0) {
      const std::int64_t p = v[static_cast<std::size_t>(k)];
      const auto up = static_cast<std::size_t>(p);
      // Where the parabolas of q and p cross. If that is not past the start of p's stretch, p is
      // lowest nowhere and is dropped. Sites at 0 and 4, both with f = 0, cross at 16 / 8 = 2,
      // halfway.
      s = ((f[uq] + static_cast<double>(q * q)) - (f[up] + static_cast<double>(p * p))) /
          static_cast<double>(2 * (q - p));
      if (s > z[static_cast<std::size_t>(k)]) break;
      --k;
    }
    ++k;
    v[static_cast<std::size_t>(k)] = q;
    z[static_cast<std::size_t>(k)] = k == 0 ? -inf : s;
    z[static_cast<std::size_t>(k) + 1] = inf;
  }
  // A line without sites stays infinite, which the pass across it then skips.
  if (k < 0) {
    std::fill(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n), inf);
    return;
  }
  // j only moves forward as q grows, which keeps the pass linear in n; the infinite last z stops
  // it.
  std::int64_t j = 0;
  for (std::int64_t q = 0; q < n; ++q) {
    while (z[static_cast<std::size_t>(j) + 1] < static_cast<double>(q)) ++j;
    const std::int64_t p = v[static_cast<std::size_t>(j)];
    d[static_cast<std::size_t>(q)] =
        static_cast<double>((q - p) * (q - p)) + f[static_cast<std::size_t>(p)];
  }
}

// Whether each node lies within reach (in nodes) of a node that holds a
// reading, measured between the nodes.
std::vector<bool> within_reach(const std::vector<bool>& held, std::int64_t columns,
                               std::int64_t rows, double reach) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::int64_t longest = std::max(columns, rows);
  // Sized for the longer side and shared by all lines; each pass reads only the first n entries,
  // so leftovers of a longer line do no harm.
  std::vector<double> f(static_cast<std::size_t>(longest)), d(f.size()), z(f.size() + 1);
  std::vector<std::int64_t> v(f.size());
  std::vector<double> squared(held.size());
  // Columns first, then rows over the squares found. With one held node, a node 4 rows and 3
  // columns away gets 16 from the first pass, in the held column, and 9 + 16 = 25 from the second:
  // just within a reach of 5.
  for (std::int64_t c = 0; c < columns; ++c) {
    for (std::int64_t r = 0; r < rows; ++r) {
      f[static_cast<std::size_t>(r)] = held[static_cast<std::size_t>(r * columns + c)] ? 0.0 : inf;
    }
    distance_pass(f, d, z, v, rows);
    for (std::int64_t r = 0; r < rows; ++r) {
      squared[static_cast<std::size_t>(r * columns + c)] = d[static_cast<std::size_t>(r)];
    }
  }
  std::vector<bool> near(held.size());
  const double reach_squared = reach * reach;
  for (std::int64_t r = 0; r < rows; ++r) {
    const auto row = static_cast<std::size_t>(r * columns);
    std::copy_n(squared.begin() + static_cast<std::ptrdiff_t>(row), columns, f.begin());
    distance_pass(f, d, z, v, columns);
    for (std::int64_t c = 0; c < columns; ++c) {
      near[row + static_cast<std::size_t>(c)] = d[static_cast<std::size_t>(c)] <= reach_squared;
    }
  }
  return near;
}

}  // namespace

const char* grid_method_name(GridMethod method) {
  switch (method) {
    case GridMethod::surface:
      return "minimum curvature";
    case GridMethod::inverse_distance:
      return "inverse distance";
    case GridMethod::linear:
      return "linear";
  }
  return "";
}

void GridPoints::add(double x, double y, double value) {
  // Dropped before the limit is looked at, so such readings count neither as kept nor as beyond
  // it.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(value)) return;
  if (x_.size() >= grid_points_max) {
    ++beyond_;
    return;
  }
  x_.push_back(x);
  y_.push_back(y);
  value_.push_back(static_cast<float>(value));
}

std::optional<Gridded> GridPoints::grid(const GridSettings& settings, std::string& error) const {
  // Refused outright: a grid of only the points kept would leave out part of the survey.
  if (beyond_ > 0) {
    error = std::to_string(x_.size() + beyond_) + " readings to grid, more than the " +
            std::to_string(grid_points_max) + " a grid is made of: grid a part of the survey";
    return std::nullopt;
  }
  // The points gridded: in log10 for a logarithmic quantity.
  std::vector<std::size_t> used;
  used.reserve(x_.size());
  for (std::size_t i = 0; i < x_.size(); ++i) {
    // Checked again although add() did so: a value finite as a double can become infinite as a
    // float.
    if (!std::isfinite(value_[i]) || (settings.log && !(value_[i] > 0.0F))) continue;
    used.push_back(i);
  }
  if (used.empty()) {
    error = settings.log ? "no reading has a value above zero to grid"
                         : "no reading has a value to grid";
    return std::nullopt;
  }
  std::optional<Gridded> grid = nodes(used, settings.cell, error);
  if (!grid) return std::nullopt;
  std::vector<bool> held;
  const BlockMeans means = block_means(used, settings, *grid, held);
  // NaN beforehand, so a node that interpolate does not set ends up blank.
  grid->values.assign(held.size(), no_value);
  if (!interpolate(means, settings, *grid, error)) return std::nullopt;
  // Reach in nodes: a blank of 25 with a cell of 10 gives 2.5, so a node 2 columns and 1 row off
  // (2.24) keeps its value and one 3 columns off does not.
  const std::vector<bool> near =
      within_reach(held, grid->columns, grid->rows, settings.blank / settings.cell);
  for (std::size_t i = 0; i < grid->values.size(); ++i) {
    float& v = grid->values[i];
    if (!near[i] || !std::isfinite(v)) {
      v = no_value;
    } else if (settings.log) {
      v = static_cast<float>(std::pow(10.0, static_cast<double>(v)));
    }
  }
  return grid;
}

// Nodes at whole multiples of the cell, from the one nearest the
// westernmost (southernmost) reading to the one nearest the easternmost
// (northernmost); four at least each way, which minimum curvature needs,
// around readings along one line. No values yet.
std::optional<Gridded> GridPoints::nodes(const std::vector<std::size_t>& used, double cell,
                                         std::string& error) const {
  // used must not be empty; grid() has returned before this if it is.
  double x_lo = x_[used[0]], x_hi = x_lo, y_lo = y_[used[0]], y_hi = y_lo;
  for (const std::size_t i : used) {
    x_lo = std::min(x_lo, x_[i]), x_hi = std::max(x_hi, x_[i]);
    y_lo = std::min(y_lo, y_[i]), y_hi = std::max(y_hi, y_[i]);
  }
  // Halves go up on both sides of zero (2.5 to 3, -2.5 to -2), so each node's cell takes in its
  // lower edge. With a cell of 10, readings from x = 12 to 47 give columns 1 to 5, nodes at 10 to
  // 50.
  double first_column = std::floor(x_lo / cell + 0.5);
  double last_column = std::floor(x_hi / cell + 0.5);
  double first_row = std::floor(y_lo / cell + 0.5);
  double last_row = std::floor(y_hi / cell + 0.5);
  // Widened by turns, the far side first, to keep the readings near the middle: column 7 alone
  // becomes 7 to 8, 6 to 8, then 6 to 9.
  for (int more = 0; last_column - first_column < 3; ++more)
    (more % 2 == 0 ? ++last_column : --first_column);
  for (int more = 0; last_row - first_row < 3; ++more) (more % 2 == 0 ? ++last_row : --first_row);
  const double columns = last_column - first_column + 1, rows = last_row - first_row + 1;
  // Compared as doubles, before the counts become integers, so a tiny cell cannot overflow them;
  // written with the negation, it refuses NaN too.
  if (!(columns * rows <= static_cast<double>(grid_nodes_max))) {
    error = "a cell of " + std::to_string(cell) + " makes " + std::to_string(columns) + " x " +
            std::to_string(rows) + " nodes, more than the " + std::to_string(grid_nodes_max) +
            " a grid may have: give a larger --cell";
    return std::nullopt;
  }
  Gridded grid;
  grid.columns = static_cast<std::int64_t>(columns);
  grid.rows = static_cast<std::int64_t>(rows);
  grid.cell = cell;
  // Half a cell outside the first node, which x() adds again: first column 1 with a cell of 10
  // gives west 5 and x(0) = 10.
  grid.west = (first_column - 0.5) * cell;
  grid.north = (last_row + 0.5) * cell;
  return grid;
}

// Each node's mean of the readings in its cell, at their mean position
// (in log10 for a logarithmic quantity); held marks the nodes that have
// any.
BlockMeans GridPoints::block_means(const std::vector<std::size_t>& used,
                                   const GridSettings& settings, const Gridded& grid,
                                   std::vector<bool>& held) const {
  const double cell = grid.cell;
  auto node_of = [&](std::size_t i) {
    const auto c = static_cast<std::int64_t>(std::floor((x_[i] - grid.west) / cell));
    const auto r = static_cast<std::int64_t>(std::floor((grid.north - y_[i]) / cell));
    // The clamp is needed on the south edge, which belongs to the last row: with north 45, a cell
    // of 10 and 4 rows, y = 5 gives row 4 and is put in row 3.
    return std::clamp<std::int64_t>(r, 0, grid.rows - 1) * grid.columns +
           std::clamp<std::int64_t>(c, 0, grid.columns - 1);
  };
  std::vector<std::pair<std::int64_t, std::uint32_t>> order;
  order.reserve(used.size());
  // 32 bits hold any index, as add() keeps at most grid_points_max points, 2^25.
  for (const std::size_t i : used) order.emplace_back(node_of(i), static_cast<std::uint32_t>(i));
  // Brings the readings of a node together; within a node they go by index, so the sums are taken
  // in a fixed order.
  std::sort(order.begin(), order.end());
  BlockMeans means;
  held.assign(static_cast<std::size_t>(grid.columns * grid.rows), false);
  for (std::size_t at = 0; at < order.size();) {
    std::size_t end = at;
    double sx = 0, sy = 0, sz = 0;
    while (end < order.size() && order[end].first == order[at].first) {
      const std::uint32_t i = order[end++].second;
      // The mean of logarithms is a geometric mean: 10 and 1000 average to 2, which grid() turns
      // back into 100.
      const double z = settings.log ? std::log10(static_cast<double>(value_[i])) : value_[i];
      sx += x_[i], sy += y_[i], sz += z;
    }
    const auto n = static_cast<double>(end - at);
    means.x.push_back(sx / n), means.y.push_back(sy / n), means.z.push_back(sz / n);
    held[static_cast<std::size_t>(order[at].first)] = true;
    at = end;
  }
  return means;
}

}  // namespace rhofac::tools
