/*
 * Turns a contour rule and a data range into the levels to draw. An interval is used as given, on
 * a linear scale even when log is set. A count, or 10 for the automatic rule, becomes a round step
 * or, with log and a positive lo, a set of mantissas repeated in each decade.
 */
#include <algorithm>
#include <cmath>

#include "gis/contours.hpp"

namespace rhofac::tools {
namespace {

constexpr std::size_t levels_max = contour_levels_max;

// The smallest of 1, 2, 5 times a power of ten at least wanted.
double round_step(double wanted) {
  const double power = std::pow(10.0, std::floor(std::log10(wanted)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    // The tolerance keeps rounding in pow from pushing an exact step up to the next one. For 0.03
    // the power is 0.01, and 5 gives 0.05.
    if (m * power >= wanted * (1 - 1e-12)) return m * power;
  }
  return 10 * power;
}

std::vector<double> at_interval(double step, double lo, double hi) {
  std::vector<double> levels;
  for (double k = std::ceil(lo / step); k * step <= hi && levels.size() < levels_max; ++k) {
    levels.push_back(k * step);
  }
  return levels;
}

// Round values of each decade from lo to hi: the set of mantissas whose
// count comes nearest the count asked for.
std::vector<double> logarithmic(double count, double lo, double hi) {
  static const std::vector<std::vector<double>> sets = {
      {1}, {1, 2, 5}, {1, 1.5, 2, 3, 5, 7}, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
  std::vector<double> best;
  for (const std::vector<double>& mantissas : sets) {
    std::vector<double> levels;
    for (double decade = std::floor(std::log10(lo)); decade <= std::ceil(std::log10(hi));
         ++decade) {
      for (const double m : mantissas) {
        const double level = m * std::pow(10.0, decade);
        if (level >= lo && level <= hi && levels.size() < levels_max) levels.push_back(level);
      }
    }
    const auto distance = [count](const std::vector<double>& l) {
      return std::fabs(static_cast<double>(l.size()) - count);
    };
    // A tie keeps the earlier, sparser set: for 1 to 100 and a count of 10 the sets give 3, 7, 13
    // and 19 levels, and 7 stays ahead of 13.
    if (best.empty() || distance(levels) < distance(best)) best = std::move(levels);
  }
  return best;
}

}  // namespace

std::vector<double> contour_levels(const ContourRule& rule, double lo, double hi, bool log) {
  if (!(lo < hi) || !std::isfinite(lo) || !std::isfinite(hi)) return {};
  if (rule.kind == ContourRule::Kind::interval) {
    // Too many levels give none at all, not the first 200.
    if ((hi - lo) / rule.value > static_cast<double>(levels_max)) return {};
    return at_interval(rule.value, lo, hi);
  }
  const double count = rule.kind == ContourRule::Kind::count ? rule.value : 10.0;
  if (log && lo > 0) return logarithmic(count, lo, hi);
  return at_interval(round_step((hi - lo) / count), lo, hi);
}

}  // namespace rhofac::tools
