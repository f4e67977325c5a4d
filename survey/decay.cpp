/*
 * Judges a decay by its windows and gathers many decays into one median curve. fit_decay() makes
 * one pass over the windows for both the weighted mean and the logarithms of the fit, then tests
 * for a jump, a poor fit and a differing M in that order. MasterDecay divides a reading by its own
 * mean and counts the quotients in one histogram per window, from which curve() reads the medians.
 * decay_centres() places windows by the same rule as the fit.
 */
#include "survey/decay.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace rhofac::tools {

const char* decay_flag_name(DecayFlag flag) {
  switch (flag) {
    case DecayFlag::none:
      return "";
    case DecayFlag::few_windows:
      return "few_windows";
    case DecayFlag::jump:
      return "jump";
    case DecayFlag::poor_fit:
      return "poor_fit";
    case DecayFlag::m_differs:
      return "m_differs";
  }
  // Reached only by a value that is none of the enumerators. Leaving out a default lets compilers
  // warn when a new flag has no name here.
  return "";
}

DecayFit fit_decay(std::span<const double> m, std::span<const double> width, double delay,
                   std::optional<double> file_m, const DecayRules& rules) {
  DecayFit fit;
  const std::size_t count = std::min({m.size(), width.size(), decay_windows_max});
  // The windows' centres, and the weighted mean of every window that has
  // a value and a width.
  std::array<double, decay_windows_max> log_t{}, log_m{};
  std::size_t positive = 0;
  double start = delay, weighted = 0.0, widths = 0.0;
  bool whole = std::isfinite(delay);
  // A negative decay (its windows mostly below zero: a coupling, or a real
  // negative effect) is judged by its magnitude.
  std::ptrdiff_t balance = 0;
  // NaN fails both comparisons and counts as zero. A tie keeps the positive sign, so two windows
  // above zero and two below are fitted on the two above.
  for (std::size_t i = 0; i < count; ++i) balance += m[i] > 0.0 ? 1 : m[i] < 0.0 ? -1 : 0;
  const double sign = balance < 0 ? -1.0 : 1.0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(width[i]) || width[i] <= 0.0) {
      // Where the later windows start is unknown without this width. They stay out of the fit from
      // here on, but their values still enter the weighted mean.
      whole = false;
      continue;
    }
    const double centre = start + width[i] / 2;
    // Moved on before the value is tested, so that a window without a value still shifts the later
    // centres: delay 20 and widths 10 and 20 put the centres at 25 and 40.
    start += width[i];
    if (!std::isfinite(m[i])) continue;
    weighted += m[i] * width[i];
    widths += width[i];
    if (sign * m[i] > 0.0 && whole && centre > 0.0) {
      log_t[positive] = std::log10(centre);
      log_m[positive] = std::log10(sign * m[i]);
      ++positive;
    }
  }
  if (widths > 0.0) fit.m_windows = weighted / widths;
  // Returns before the comparison with the instrument's M; b and rms stay NaN, while m_windows is
  // already set where a window had a value.
  if (positive < 3) {
    fit.flag = DecayFlag::few_windows;
    return fit;
  }
  // log10 m = log10 a - b log10 t, by least squares about the means.
  double mean_t = 0.0, mean_m = 0.0;
  for (std::size_t i = 0; i < positive; ++i) {
    mean_t += log_t[i];
    mean_m += log_m[i];
  }
  mean_t /= static_cast<double>(positive);
  mean_m /= static_cast<double>(positive);
  double stt = 0.0, stm = 0.0;
  for (std::size_t i = 0; i < positive; ++i) {
    stt += (log_t[i] - mean_t) * (log_t[i] - mean_t);
    stm += (log_t[i] - mean_t) * (log_m[i] - mean_m);
  }
  if (!(stt > 0.0)) {
    fit.flag = DecayFlag::few_windows;
    return fit;
  }
  const double slope = stm / stt;
  fit.b = -slope;
  double squares = 0.0;
  bool jump = false;
  for (std::size_t i = 0; i < positive; ++i) {
    const double residual = log_m[i] - (mean_m + slope * (log_t[i] - mean_t));
    squares += residual * residual;
    if (i == 0 || i + 1 == positive) {
      jump = jump || std::fabs(residual) > rules.end_jump;
      continue;
    }
    // The neighbours are those among the windows kept for the fit, so a dropped window is bridged
    // by the ones on either side.
    const double along = (log_t[i] - log_t[i - 1]) / (log_t[i + 1] - log_t[i - 1]);
    const double between = log_m[i - 1] + along * (log_m[i + 1] - log_m[i - 1]);
    // Both limits must be passed. By the default rules 0.3 between neighbours at 0.2 is 0.18 off
    // in log10 but only 0.1 mV/V, so no jump; 13 between neighbours at 10 is 0.11 and 3 mV/V, a
    // jump.
    jump = jump ||
           (std::fabs(log_m[i] - between) > rules.jump &&
            std::fabs(std::pow(10.0, log_m[i]) - std::pow(10.0, between)) > rules.jump_absolute);
  }
  fit.rms = std::sqrt(squares / static_cast<double>(positive));
  // The first test that holds gives the flag, so a jump hides a poor fit. By the default rules an
  // M of 10 allows a difference of 0.2 mV/V, and an M of 2 allows 0.1.
  if (jump) {
    fit.flag = DecayFlag::jump;
  } else if (fit.rms > rules.rms) {
    fit.flag = DecayFlag::poor_fit;
  } else if (file_m && std::isfinite(*file_m) && std::isfinite(fit.m_windows) &&
             std::fabs(fit.m_windows - *file_m) >
                 std::max(rules.m_absolute, rules.m_relative * std::fabs(*file_m))) {
    fit.flag = DecayFlag::m_differs;
  }
  return fit;
}

void decay_centres(std::span<const double> width, double delay, std::span<double> centres) {
  double start = delay;
  for (std::size_t i = 0; i < centres.size(); ++i) {
    const bool known = i < width.size() && std::isfinite(width[i]) && width[i] > 0.0;
    centres[i] = known ? start + width[i] / 2 : std::numeric_limits<double>::quiet_NaN();
    // A NaN start makes the later centres NaN too, even where their own widths are known.
    start = known ? start + width[i] : std::numeric_limits<double>::quiet_NaN();
  }
}

void MasterDecay::add(std::span<const double> m, std::span<const double> centres,
                      double m_windows) {
  // A mean of zero or below would blow up or turn over the quotients, so such a reading is not
  // counted at all.
  if (!(m_windows > 0.0) || !std::isfinite(m_windows)) return;
  if (counts_.empty()) {
    counts_.resize(m.size(), std::array<std::int64_t, bins + 2>{});
    centres_.assign(centres.begin(), centres.end());
  }
  ++readings_;
  for (std::size_t i = 0; i < std::min(m.size(), counts_.size()); ++i) {
    if (!std::isfinite(m[i])) continue;
    const double v = m[i] / m_windows;
    // Slot 0 takes what is below zero and the last slot what is 4 or more, tested before the cast
    // so that the index stays in range. A quotient of 0.257 goes to slot 26.
    const std::size_t bin = v < 0.0                 ? 0
                            : v >= bins * bin_width ? bins + 1
                                                    : 1 + static_cast<std::size_t>(v / bin_width);
    ++counts_[i][bin];
  }
}

std::vector<MasterDecay::Point> MasterDecay::curve() const {
  std::vector<Point> points;
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    std::int64_t total = 0;
    for (const std::int64_t n : counts_[i]) total += n;
    if (total == 0 || i >= centres_.size() || !std::isfinite(centres_[i])) continue;
    // The bin holding the middle value, at its centre.
    std::int64_t below = 0;
    std::size_t bin = 0;
    // Stops at the first slot that brings the running count above half the total: the third of
    // five values, or the upper of the two middle ones of four. Slot 26 then stands for 0.255.
    while (bin + 1 < counts_[i].size() && 2 * (below + counts_[i][bin]) <= total) {
      below += counts_[i][bin];
      ++bin;
    }
    const double median = bin == 0     ? 0.0
                          : bin > bins ? bins * bin_width
                                       : (static_cast<double>(bin) - 0.5) * bin_width;
    points.push_back({centres_[i], median});
  }
  return points;
}

}  // namespace rhofac::tools
