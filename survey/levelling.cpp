/*
 * Finds the shifts that bring overlapping setups of a survey into agreement. Setup ids become
 * dense numbers, and the readings are kept as points from which pairs() draws nearby readings of
 * two different setups. fit_levels() fits those pairs twice with the same robust least squares,
 * for the logarithm of rho_a and for chargeability, then sums up how well the setups agree before
 * and after. A pair's value is that of its setup a less that of b, and a shift is added to a
 * setup's values, so a perfect fit has value = shift of b less shift of a. The last two functions
 * put the result into words.
 */
#include "survey/levelling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>
#include <utility>

#include "io/fields.hpp"
#include "io/text.hpp"
#include "numbers/numbers.hpp"

namespace rhofac::tools {

std::size_t SetupIds::index(std::string_view id) {
  const std::string key(trimmed(id));
  // The size is taken before the id is appended, so a new id gets the place it is about to have in
  // ids_. An id seen before keeps its number, and blanks around it make no difference.
  const auto [at, added] = index_.try_emplace(key, ids_.size());
  if (added) ids_.push_back(key);
  return at->second;
}

std::optional<std::size_t> SetupIds::find(std::string_view id) const {
  // Trimmed in the same way as in index(), or an id stored there would not be found. Looking up
  // adds nothing.
  const auto at = index_.find(std::string(trimmed(id)));
  if (at == index_.end()) return std::nullopt;
  return at->second;
}

namespace {

constexpr float no_value = std::numeric_limits<float>::quiet_NaN();
constexpr double cells_max = 1e15;  // a cell index a 64-bit key holds

// The median of values (reordered); NaN for none.
double median_of(std::vector<double>& values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  const std::size_t half = values.size() / 2;
  // Afterwards the values before the middle place are no larger than the one in it, so the lower
  // middle value is the largest of them. For 4, 1, 3, 2 the two are 3 and 2, and the median is
  // 2.5. The values must hold no NaN, which has no place in the order.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half),
                   values.end());
  const double upper = values[half];
  if (values.size() % 2 == 1) return upper;
  const double lower =
      *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half));
  // Halved before adding, so that two very large values do not overflow.
  return lower / 2 + upper / 2;
}

// 1.4826 times the median absolute deviation from the median: the
// standard deviation, for normal errors, that outliers do not move.
double spread_of(std::vector<double>& values) {
  // The values are overwritten by their deviations, so a caller that also wants their median has
  // to take it first. For 1, 2, 3, 4, 100 the deviations from 3 are 2, 1, 0, 1, 97 and the result
  // is 1.4826.
  const double middle = median_of(values);
  for (double& value : values) value = std::fabs(value - middle);
  return 1.4826 * median_of(values);
}

}  // namespace

void OverlapPoints::add(std::uint32_t setup, double x, double y, double mn, double rhoa, double m) {
  if (points_.empty()) {
    // Positions are stored as floats relative to the first reading. A float near 5,000,000 moves
    // in steps of 0.5, too coarse for map coordinates, while the offsets within a survey are
    // small.
    x0_ = x;
    y0_ = y;
  }
  const double radius = std::fabs(mn) / 2;
  // What is missing becomes NaN instead of dropping the reading: one without a usable rho_a can
  // still pair for its chargeability. A rho_a of zero or below has no logarithm and counts as
  // missing.
  points_.push_back(
      Point{setup, static_cast<float>(x - x0_), static_cast<float>(y - y0_),
            is_finite(radius) ? static_cast<float>(radius) : no_value,
            rhoa > 0.0 && is_finite(rhoa) ? static_cast<float>(std::log10(rhoa)) : no_value,
            is_finite(m) ? static_cast<float>(m) : no_value});
}

namespace {

// Two readings pair within the shorter dipole's half, so the reading of
// the shorter one looks for the other, in the 3 x 3 cells around it of a
// grid whose cells are as wide as its half dipole at least: cells of the
// median half dipole, and for longer ones cells four, sixteen ... times as
// wide. A reading is in the grid of its own width and every finer one.
class NestedGrids {
 public:
  explicit NestedGrids(double finest) : finest_(finest) {}
  int level_of(float radius) const {
    int level = 0;
    // Takes the first width that is no smaller than the radius: with a finest width of 10 a radius
    // of 50 passes 10 and 40 and gets level 2, of width 160. The cap bounds the number of grids
    // when one dipole is far longer than the rest.
    for (double width = finest_; width < radius && level < 24; width *= 4) ++level;
    return level;
  }
  void add(std::uint32_t i, float x, float y, float radius) {
    const int top = level_of(radius);
    if (static_cast<int>(grids_.size()) <= top) grids_.resize(static_cast<std::size_t>(top) + 1);
    double width = finest_;
    // Entered from the finest grid up to its own, so that a search from a shorter dipole, made in
    // a finer grid, meets this reading too.
    for (int level = 0; level <= top; ++level, width *= 4) {
      grids_[static_cast<std::size_t>(level)][key(cell(x, width), cell(y, width))].push_back(i);
    }
  }
  // Calls near(j) for every reading in the cells around x, y of the grid
  // of radius.
  template <typename Near>
  void around(float x, float y, float radius, Near&& near) const {
    // The grid of this level must exist, which holds when the reading searched from has itself
    // been added before.
    const int level = level_of(radius);
    const double width = finest_ * std::pow(4.0, level);
    const std::int64_t cx = cell(x, width), cy = cell(y, width);
    const auto& grid = grids_[static_cast<std::size_t>(level)];
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        const auto found = grid.find(key(cx + dx, cy + dy));
        if (found == grid.end()) continue;
        for (const std::uint32_t j : found->second) near(j);
      }
    }
  }

 private:
  static std::int64_t cell(float v, double width) {
    // Clamped before the cast, since converting a double beyond the range of the integer is
    // undefined. The limit also leaves room for the step of one cell to either side.
    return static_cast<std::int64_t>(std::clamp(std::floor(v / width), -cells_max, cells_max));
  }
  static std::uint64_t key(std::int64_t cx, std::int64_t cy) {
    // Two cells may share a key. That only brings up extra readings, which the caller has to sort
    // out by their distance.
    return static_cast<std::uint64_t>(cx) * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(cy);
  }
  double finest_;
  std::vector<std::unordered_map<std::uint64_t, std::vector<std::uint32_t>>> grids_;
};

}  // namespace

std::vector<OverlapPair> OverlapPoints::pairs() const {
  std::vector<std::uint32_t> order;
  std::vector<double> radii;
  for (std::uint32_t i = 0; i < points_.size(); ++i) {
    const Point& p = points_[i];
    // A NaN radius fails the first comparison, so readings without a dipole length are left out
    // along with those without a position.
    if (p.radius > 0.0f && std::isfinite(p.x) && std::isfinite(p.y)) {
      order.push_back(i);
      radii.push_back(p.radius);
    }
  }
  std::vector<OverlapPair> out;
  if (order.empty()) return out;
  // The median reorders radii, which is not used again. The grids are filled completely before the
  // first search, as a partner may come later in the order.
  NestedGrids grids(median_of(radii));
  for (const std::uint32_t i : order) grids.add(i, points_[i].x, points_[i].y, points_[i].radius);
  // Every pair of readings of two setups close enough, then for each
  // reading of the earlier setup the nearest of each later one.
  struct Candidate {
    std::uint32_t point, setup, other;
    double distance;
  };
  std::vector<Candidate> found;
  for (const std::uint32_t i : order) {
    const Point& p = points_[i];
    grids.around(p.x, p.y, p.radius, [&](std::uint32_t j) {
      const Point& q = points_[j];
      // The pair is taken from its shorter dipole, or from the lower index when the two are equal,
      // so it is not found from both ends. The test on the setup also removes the reading itself.
      if (q.setup == p.setup || q.radius < p.radius || (q.radius == p.radius && j < i)) return;
      const double distance =
          std::hypot(static_cast<double>(q.x) - p.x, static_cast<double>(q.y) - p.y);
      // Half dipoles of 5 and 20 pair at a distance of 4 but not at 8, although 8 lies within the
      // longer one.
      if (!(distance <= p.radius)) return;
      // The candidate is filed under the reading of the lower setup number, whichever of the two
      // was searched from. Pairs therefore have a below b, and the grouping by setups further on
      // needs no second order.
      if (p.setup < q.setup) {
        found.push_back({i, q.setup, j, distance});
      } else {
        found.push_back({j, p.setup, i, distance});
      }
    });
  }
  // Puts the nearest partner first among those with the same reading and later setup. Equal
  // distances fall back on the index, so the result does not depend on the order in which the
  // cells were searched.
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.point, a.setup, a.distance, a.other) <
           std::tie(b.point, b.setup, b.distance, b.other);
  });
  for (std::size_t k = 0; k < found.size(); ++k) {
    // Keeps the first of a run, the nearest. A reading of the later setup may still serve several
    // readings of the earlier one.
    if (k > 0 && found[k].point == found[k - 1].point && found[k].setup == found[k - 1].setup) {
      continue;
    }
    const Point& p = points_[found[k].point];
    const Point& q = points_[found[k].other];
    // NaN on either side gives a NaN difference, which marks the quantity as missing from this
    // pair. Readings of 100 and 50 give a log ratio of 0.301.
    out.push_back({p.setup, q.setup, p.log_rhoa - q.log_rhoa, p.m - q.m});
  }
  return out;
}

namespace {

// The shifts c of one quantity, one a setup, that bring the pairs' values
// v = value_a - value_b to agree: value + c levelled, so v = c_b - c_a.
class ShiftFit {
 public:
  ShiftFit(std::size_t setups, std::vector<std::uint32_t> a, std::vector<std::uint32_t> b,
           std::vector<double> v)
      : setups_(setups), a_(std::move(a)), b_(std::move(b)), v_(std::move(v)) {}

  // The shifts, and how each was found, the reference fixed in its group
  // of overlapping setups and every other group fixed at its own.
  void fit(const std::vector<std::int64_t>& readings, std::size_t reference,
           std::vector<double>& shift, std::vector<LevelHow>& how);

 private:
  // Follows the parents to the root that stands for the group, pointing the setups it passes at
  // their grandparents so that later searches are shorter.
  std::size_t find(std::size_t s) {
    while (parent_[s] != s) s = parent_[s] = parent_[parent_[s]];
    return s;
  }
  void fit_group(const std::vector<std::size_t>& members, std::size_t fixed,
                 std::vector<double>& shift);
  // Solves the weighted normal equations of the setups at unknown (their
  // place, or -1 where fixed); false where they are singular.
  bool solve(const std::vector<std::ptrdiff_t>& unknown, std::size_t count,
             const std::vector<std::size_t>& pairs, const std::vector<double>& weight,
             const std::vector<double>& shift, std::vector<double>& out) const;

  std::size_t setups_;
  std::vector<std::uint32_t> a_, b_;
  std::vector<double> v_;
  std::vector<std::size_t> parent_;
};

void ShiftFit::fit(const std::vector<std::int64_t>& readings, std::size_t reference,
                   std::vector<double>& shift, std::vector<LevelHow>& how) {
  parent_.resize(setups_);
  std::iota(parent_.begin(), parent_.end(), std::size_t{0});
  // Joins the groups of the two setups of a pair. Setups linked through a third end up together:
  // pairs 0-1 and 1-2 make one group of three.
  for (std::size_t i = 0; i < v_.size(); ++i) parent_[find(a_[i])] = find(b_[i]);
  std::vector<std::vector<std::size_t>> groups(setups_);
  for (std::size_t s = 0; s < setups_; ++s) groups[find(s)].push_back(s);
  shift.assign(setups_, 0.0);
  how.assign(setups_, LevelHow::no_overlap);
  for (const std::vector<std::size_t>& members : groups) {
    // Passes over the empty lists of setups that are not a root, as well as setups that overlap no
    // other; the latter keep a shift of zero and no_overlap.
    if (members.size() < 2) continue;
    std::size_t fixed = members.front();
    const bool has_reference =
        std::find(members.begin(), members.end(), reference) != members.end();
    if (has_reference) {
      fixed = reference;
    } else {
      for (const std::size_t s : members) {
        // Among equals the setup with the lower number stays, since a later one must have strictly
        // more readings.
        if (readings[s] > readings[fixed]) fixed = s;
      }
    }
    for (const std::size_t s : members) how[s] = LevelHow::levelled;
    how[fixed] = has_reference ? LevelHow::reference : LevelHow::own_reference;
    fit_group(members, fixed, shift);
  }
  // A reference without overlaps belongs to no fitted group, but it is still reported as the
  // reference.
  if (how[reference] == LevelHow::no_overlap) how[reference] = LevelHow::reference;
}

void ShiftFit::fit_group(const std::vector<std::size_t>& members, std::size_t fixed,
                         std::vector<double>& shift) {
  // One setup has to be held, because adding the same amount to the shifts of a whole group
  // changes no difference between them. The others get consecutive places in the equations.
  std::vector<std::ptrdiff_t> unknown(setups_, -1);
  std::size_t count = 0;
  for (const std::size_t s : members) {
    if (s != fixed) unknown[s] = static_cast<std::ptrdiff_t>(count++);
  }
  const std::size_t group = find(fixed);
  std::vector<std::size_t> pairs;
  for (std::size_t i = 0; i < v_.size(); ++i) {
    // Testing one end is enough, as both setups of a pair were joined into the same group.
    if (find(a_[i]) == group) pairs.push_back(i);
  }
  // A start that outliers do not move: each two setups' median, weighted
  // by their pairs.
  std::vector<double> weight(pairs.size(), 0.0);
  // Holds places in pairs, not in v_, so that weight, which runs parallel to pairs, can be indexed
  // by it directly.
  std::vector<std::size_t> by_setups(pairs.size());
  std::iota(by_setups.begin(), by_setups.end(), std::size_t{0});
  std::stable_sort(by_setups.begin(), by_setups.end(), [&](std::size_t x, std::size_t y) {
    return std::pair(a_[pairs[x]], b_[pairs[x]]) < std::pair(a_[pairs[y]], b_[pairs[y]]);
  });
  std::vector<std::size_t> starts;
  std::vector<double> start_v;
  for (std::size_t from = 0; from < by_setups.size();) {
    std::size_t to = from;
    std::vector<double> values;
    const std::size_t first = pairs[by_setups[from]];
    while (to < by_setups.size() && a_[pairs[by_setups[to]]] == a_[first] &&
           b_[pairs[by_setups[to]]] == b_[first]) {
      values.push_back(v_[pairs[by_setups[to]]]);
      ++to;
    }
    const double middle = median_of(values);
    // The pair nearest the median stands for the two setups, with their
    // count as its weight.
    std::size_t best = by_setups[from];
    for (std::size_t k = from; k < to; ++k) {
      const std::size_t i = by_setups[k];
      if (std::fabs(v_[pairs[i]] - middle) < std::fabs(v_[pairs[best]] - middle)) best = i;
    }
    // The other pairs of these two setups keep weight zero in the starting solution. Values of
    // 0.30, 0.31 and 0.90 become one equation of 0.31 with weight 3, which the outlier does not
    // move.
    weight[best] = static_cast<double>(to - from);
    starts.push_back(best);
    start_v.push_back(middle);
    from = to;
  }
  // (The start solves the medians themselves, not the pairs beside them.)
  std::vector<double> saved(starts.size());
  for (std::size_t k = 0; k < starts.size(); ++k) {
    saved[k] = v_[pairs[starts[k]]];
    // solve() reads its values from v_, so the medians are lent to the chosen pairs for one call.
    // The measured values must be back before the residuals are taken.
    v_[pairs[starts[k]]] = start_v[k];
  }
  std::vector<double> next;
  const bool started = solve(unknown, count, pairs, weight, shift, next);
  for (std::size_t k = 0; k < starts.size(); ++k) v_[pairs[starts[k]]] = saved[k];
  if (!started) return;
  for (const std::size_t s : members) {
    if (unknown[s] >= 0) shift[s] = next[static_cast<std::size_t>(unknown[s])];
  }
  std::vector<double> residual(pairs.size());
  for (int round = 0; round < 50; ++round) {
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      const std::size_t i = pairs[k];
      // What the present shifts leave unexplained: a value of 0.30 with shifts of 0 for a and 0.28
      // for b leaves 0.02.
      residual[k] = std::fabs(v_[i] - (shift[b_[i]] - shift[a_[i]]));
    }
    // A copy, since taking the median reorders it and residual[k] must stay with pairs[k].
    std::vector<double> scratch = residual;
    // Tukey's biweight: pairs beyond 4.685 spreads take no part. A floor on
    // the spread keeps exact data from weighing rounding alone.
    const double scale = 4.685 * std::max(1.4826 * median_of(scratch), 1e-9);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      const double u = residual[k] / scale;
      // With a median residual of 0.01 the scale is about 0.069: a residual of 0.03 gets weight
      // 0.66, and one of 0.08 gets none.
      weight[k] = u < 1.0 ? (1 - u * u) * (1 - u * u) : 0.0;
    }
    // The new weights may cut a setup off from the held one, which leaves the equations singular.
    // The fit then ends with the shifts of the round before.
    if (!solve(unknown, count, pairs, weight, shift, next)) return;
    double moved = 0.0;
    for (const std::size_t s : members) {
      if (unknown[s] < 0) continue;
      const double value = next[static_cast<std::size_t>(unknown[s])];
      moved = std::max(moved, std::fabs(value - shift[s]));
      shift[s] = value;
    }
    // Stops once no shift moves by more than rounding; the limit of 50 rounds ends a fit that
    // keeps moving.
    if (moved < 1e-13) break;
  }
}

bool ShiftFit::solve(const std::vector<std::ptrdiff_t>& unknown, std::size_t count,
                     const std::vector<std::size_t>& pairs, const std::vector<double>& weight,
                     const std::vector<double>& shift, std::vector<double>& out) const {
  // v = c_b - c_a, the fixed setup's c moved to the right-hand side.
  std::vector<double> normal(count * count, 0.0), right(count, 0.0);
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const double w = weight[k];
    if (w == 0.0) continue;
    const std::size_t i = pairs[k];
    const std::ptrdiff_t ua = unknown[a_[i]], ub = unknown[b_[i]];
    double rhs = v_[i];
    // A held shift is a known number, so it goes over to the side of the value: with a held the
    // equation is c_b = v + c_a, with b held it is -c_a = v - c_b.
    if (ua < 0) rhs += shift[a_[i]];
    if (ub < 0) rhs -= shift[b_[i]];
    if (ub >= 0) {
      normal[static_cast<std::size_t>(ub) * count + static_cast<std::size_t>(ub)] += w;
      right[static_cast<std::size_t>(ub)] += w * rhs;
    }
    // Setup a enters the equation with a minus sign, hence the subtraction on the right. The
    // square on the diagonal stays positive.
    if (ua >= 0) {
      normal[static_cast<std::size_t>(ua) * count + static_cast<std::size_t>(ua)] += w;
      right[static_cast<std::size_t>(ua)] -= w * rhs;
    }
    // Only a pair with both shifts sought ties two unknowns together. Both entries are written to
    // keep the matrix symmetric.
    if (ua >= 0 && ub >= 0) {
      normal[static_cast<std::size_t>(ua) * count + static_cast<std::size_t>(ub)] -= w;
      normal[static_cast<std::size_t>(ub) * count + static_cast<std::size_t>(ua)] -= w;
    }
  }
  // Gaussian elimination with partial pivoting: the setups are few.
  for (std::size_t col = 0; col < count; ++col) {
    std::size_t pivot = col;
    for (std::size_t row = col + 1; row < count; ++row) {
      if (std::fabs(normal[row * count + col]) > std::fabs(normal[pivot * count + col])) {
        pivot = row;
      }
    }
    // Written as a negated comparison so that a NaN pivot is refused as well. A pivot this small
    // means that no weighted pairs tie some setup to the held one.
    if (!(std::fabs(normal[pivot * count + col]) > 1e-12)) return false;
    if (pivot != col) {
      for (std::size_t j = 0; j < count; ++j) {
        std::swap(normal[col * count + j], normal[pivot * count + j]);
      }
      std::swap(right[col], right[pivot]);
    }
    for (std::size_t row = col + 1; row < count; ++row) {
      const double f = normal[row * count + col] / normal[col * count + col];
      if (f == 0.0) continue;
      // Columns to the left of col are already eliminated and are not read again, so the row is
      // updated from col on.
      for (std::size_t j = col; j < count; ++j)
        normal[row * count + j] -= f * normal[col * count + j];
      right[row] -= f * right[col];
    }
  }
  out.assign(count, 0.0);
  // Solves from the last unknown upwards, as row col needs the results to its right. The test
  // lowers the unsigned counter after comparing it, so the loop ends after column 0 without
  // wrapping round.
  for (std::size_t col = count; col-- > 0;) {
    double sum = right[col];
    for (std::size_t j = col + 1; j < count; ++j) sum -= normal[col * count + j] * out[j];
    out[col] = sum / normal[col * count + col];
  }
  return true;
}

// The fit of one quantity over the pairs that have it.
void fit_quantity(const std::vector<std::int64_t>& readings, const std::vector<OverlapPair>& pairs,
                  bool chargeability, std::size_t reference, std::vector<double>& shift,
                  std::vector<LevelHow>& how) {
  std::vector<std::uint32_t> a, b;
  std::vector<double> v;
  for (const OverlapPair& p : pairs) {
    const float value = chargeability ? p.m_difference : p.log_ratio;
    // Drops pairs that lack this quantity. Grouping is done on what remains, so a setup can be
    // levelled in rho_a and have no overlap in chargeability.
    if (!std::isfinite(value)) continue;
    a.push_back(p.a);
    b.push_back(p.b);
    v.push_back(value);
  }
  ShiftFit(readings.size(), std::move(a), std::move(b), std::move(v))
      .fit(readings, reference, shift, how);
}

// Each two setups' overlap, before and after.
std::vector<OverlapStats> overlap_stats(std::vector<OverlapPair>& pairs,
                                        const std::vector<double>& shift,
                                        const std::vector<double>& offset) {
  // Brings the pairs of the same two setups together, which the loop below relies on to find the
  // end of a run. It reorders the caller's vector.
  std::stable_sort(pairs.begin(), pairs.end(), [](const OverlapPair& x, const OverlapPair& y) {
    return std::pair(x.a, x.b) < std::pair(y.a, y.b);
  });
  std::vector<OverlapStats> out;
  for (std::size_t from = 0; from < pairs.size();) {
    std::size_t to = from;
    while (to < pairs.size() && pairs[to].a == pairs[from].a && pairs[to].b == pairs[from].b) ++to;
    const std::size_t a = pairs[from].a, b = pairs[from].b;
    std::vector<double> raw, levelled, m_raw, m_levelled;
    for (std::size_t i = from; i < to; ++i) {
      if (std::isfinite(pairs[i].log_ratio)) {
        raw.push_back(pairs[i].log_ratio);
        // Adds its own shift to both sides of the difference: a value of 0.30 with shifts of 0 for
        // a and 0.30 for b comes to 0, a levelled ratio of 1.
        levelled.push_back(pairs[i].log_ratio + shift[a] - shift[b]);
      }
      if (std::isfinite(pairs[i].m_difference)) {
        m_raw.push_back(pairs[i].m_difference);
        m_levelled.push_back(pairs[i].m_difference + offset[a] - offset[b]);
      }
    }
    OverlapStats s{a, b};
    s.pairs = static_cast<std::int64_t>(raw.size());
    s.m_pairs = static_cast<std::int64_t>(m_raw.size());
    if (!raw.empty()) {
      s.ratio = std::pow(10.0, median_of(raw));
      s.ratio_levelled = std::pow(10.0, median_of(levelled));
      // Comes after the levelled median because spread_of() overwrites the values. The spread is
      // turned from log10 into a percentage: 0.01 gives 2.3 %.
      s.spread_percent = (std::pow(10.0, spread_of(levelled)) - 1) * 100;
    }
    if (!m_raw.empty()) {
      s.offset = median_of(m_raw);
      s.offset_levelled = median_of(m_levelled);
      s.m_spread = spread_of(m_levelled);
    }
    // Two setups whose pairs lack both quantities have nothing to report and are left out.
    if (s.pairs > 0 || s.m_pairs > 0) out.push_back(s);
    from = to;
  }
  return out;
}

}  // namespace

Levels fit_levels(const std::vector<std::int64_t>& readings, std::vector<OverlapPair> pairs,
                  std::optional<std::size_t> reference) {
  Levels levels;
  levels.setups.resize(readings.size());
  if (readings.empty()) return levels;
  // A reference that is absent or out of range is replaced by the setup with the most readings,
  // the first of them where several are equal.
  if (reference && *reference < readings.size()) {
    levels.reference = *reference;
  } else {
    levels.reference = static_cast<std::size_t>(std::max_element(readings.begin(), readings.end()) -
                                                readings.begin());
  }
  std::vector<double> shift, offset;
  std::vector<LevelHow> how, m_how;
  // The two quantities are fitted apart but share the reference, so a setup has one how for rho_a
  // and another for chargeability.
  fit_quantity(readings, pairs, false, levels.reference, shift, how);
  fit_quantity(readings, pairs, true, levels.reference, offset, m_how);
  for (std::size_t s = 0; s < readings.size(); ++s) {
    SetupLevel& level = levels.setups[s];
    level.readings = readings[s];
    // The fit works on log10 of rho_a, where a shift is a factor: 0.301 becomes 2. Chargeability
    // is fitted as it stands, so its shift remains an amount to add.
    level.factor = std::pow(10.0, shift[s]);
    level.offset = offset[s];
    level.how = how[s];
    level.m_how = m_how[s];
  }
  for (const OverlapPair& p : pairs) {
    // A pair counts once for both of its setups, even when it has both quantities.
    if (std::isfinite(p.log_ratio) || std::isfinite(p.m_difference)) {
      ++levels.setups[p.a].pairs;
      ++levels.setups[p.b].pairs;
    }
  }
  // Left until last because it reorders pairs, here the function's own copy.
  levels.overlaps = overlap_stats(pairs, shift, offset);
  return levels;
}

std::vector<std::string> level_lines(const Levels& levels, const SetupIds& ids) {
  std::vector<std::string> out;
  // The ids must be those the setups were numbered with, as the levels carry numbers only.
  const std::string& reference = ids.id(levels.reference);
  for (std::size_t s = 0; s < levels.setups.size(); ++s) {
    const SetupLevel& level = levels.setups[s];
    std::string line = "setup " + printable(ids.id(s)) + ": ";
    switch (level.how) {
      case LevelHow::reference:
        line += "the reference, left as it is";
        break;
      case LevelHow::no_overlap:
        line += "no reading overlaps another setup's; left as it is";
        break;
      case LevelHow::own_reference:
        line += "overlaps setups that do not reach setup " + printable(reference) +
                "; left as it is, and those levelled on it";
        break;
      case LevelHow::levelled:
        line += "rho_a x " + rounded_text(level.factor);
        break;
    }
    if (level.m_how == LevelHow::levelled) {
      // An offset of zero or more gets an explicit plus, so that it reads as an amount to add
      // beside the factor of rho_a.
      line += std::string(", chargeability ") + (level.offset < 0 ? "" : "+") +
              rounded_text(level.offset);
    }
    if (level.pairs > 0) line += ", " + grouped(level.pairs) + " overlap pairs";
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> overlap_lines(const Levels& levels, const SetupIds& ids) {
  std::vector<std::string> out;
  for (const OverlapStats& o : levels.overlaps) {
    const std::string a = printable(ids.id(o.a)), b = printable(ids.id(o.b));
    // The two quantities can have different numbers of pairs, and the larger one is given: 10 with
    // rho_a and 8 with chargeability read as 10.
    std::string line = "setups " + a + " and " + b + ": " + grouped(std::max(o.pairs, o.m_pairs)) +
                       " overlap pairs";
    if (o.pairs > 0) {
      // A ratio compares rho_a and a difference compares chargeability, so setups that agree after
      // levelling come near 1 in the first and near 0 in the second.
      line += "; rho_a of " + a + " over " + b + " " + rounded_text(o.ratio) + ", levelled " +
              rounded_text(o.ratio_levelled) + " (spread " + rounded_text(o.spread_percent, 2) +
              " %)";
    }
    if (o.m_pairs > 0) {
      line += "; chargeability of " + a + " less " + b + " " + rounded_text(o.offset) +
              ", levelled " + rounded_text(o.offset_levelled) + " (spread " +
              rounded_text(o.m_spread, 2) + ")";
    }
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace rhofac::tools
