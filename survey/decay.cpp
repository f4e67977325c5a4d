/*
 * Turns a reading's window chargeabilities into a weighted mean, a power-law fit and one flag,
 * then compares the decay's shape with medians gathered from many readings. fit_decay comes before
 * judge_against_master, which reads m_windows and the flag from the DecayFit and may change the
 * flag. The medians come from histograms filled by MasterDecays::add or merge, and exist only once
 * settle has run. A missing value is NaN, and its window is skipped rather than counted as zero.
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
    case DecayFlag::off_master:
      return "off_master";
  }
  return "";
}

double windows_mean(std::span<const double> m, std::span<const double> width) {
  double weighted = 0.0, widths = 0.0;
  for (std::size_t i = 0; i < std::min(m.size(), width.size()); ++i) {
    // A skipped window adds to neither sum, so a gap does not pull the mean towards zero. For
    // example 10 over 20 ms and 4 over 40 ms give 360 / 60 = 6.
    if (!std::isfinite(width[i]) || width[i] <= 0.0 || !std::isfinite(m[i])) continue;
    weighted += m[i] * width[i];
    widths += width[i];
  }
  return widths > 0.0 ? weighted / widths : DecayFit::none;
}

DecayFit fit_decay(std::span<const double> m, std::span<const double> width, double delay,
                   std::optional<double> file_m, const DecayRules& rules) {
  DecayFit fit;
  const std::size_t count = std::min({m.size(), width.size(), decay_windows_max});
  // The windows' centres, and the weighted mean of every window that has
  // a value and a width.
  std::array<double, decay_windows_max> log_t{}, log_m{};
  std::size_t positive = 0;
  double start = delay;
  // Stays true while every window so far has a width. After one without, later centres are
  // unknown, so those windows leave the fit but still count in m_windows.
  bool whole = std::isfinite(delay);
  // A negative decay (its windows mostly below zero: a coupling, or a real
  // negative effect) is judged by its magnitude.
  std::ptrdiff_t balance = 0;
  // NaN fails both comparisons and counts for neither side; a tie is fitted as a positive decay.
  for (std::size_t i = 0; i < count; ++i) balance += m[i] > 0.0 ? 1 : m[i] < 0.0 ? -1 : 0;
  const double sign = balance < 0 ? -1.0 : 1.0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(width[i]) || width[i] <= 0.0) {
      whole = false;
      continue;
    }
    const double centre = start + width[i] / 2;
    // Advanced before the check on m, because a window without a value still takes up its time.
    // With a delay of 100 and widths 40 and 60, the centres are 120 and 170 whether or not the
    // first has a value.
    start += width[i];
    if (!std::isfinite(m[i])) continue;
    if (sign * m[i] > 0.0 && whole && centre > 0.0) {
      log_t[positive] = std::log10(centre);
      log_m[positive] = std::log10(sign * m[i]);
      ++positive;
    }
  }
  // Set before the early returns, so a decay with too few windows to fit still has its mean. The
  // mean keeps its sign, unlike the fit.
  fit.m_windows = windows_mean(m.first(count), width.first(count));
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
  // Guards the division below; written as a negation so that NaN is caught too.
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
    // An end window lacks a neighbour on one side, so its residual from the fit is used.
    if (i == 0 || i + 1 == positive) {
      jump = jump || std::fabs(residual) > rules.end_jump;
      continue;
    }
    // The share of the way in log t from the left neighbour to the right one, used to interpolate
    // log m between them.
    const double along = (log_t[i] - log_t[i - 1]) / (log_t[i + 1] - log_t[i - 1]);
    const double between = log_m[i - 1] + along * (log_m[i + 1] - log_m[i - 1]);
    // Both limits must be passed. By the default rules, 10.4 between neighbours of 8 is a jump
    // (0.114 in log10, 2.4 mV/V), but 0.7 between neighbours of 0.5 is not (0.146, yet only 0.2
    // mV/V).
    jump = jump ||
           (std::fabs(log_m[i] - between) > rules.jump &&
            std::fabs(std::pow(10.0, log_m[i]) - std::pow(10.0, between)) > rules.jump_absolute);
  }
  fit.rms = std::sqrt(squares / static_cast<double>(positive));
  // One flag is kept, so the order matters: a jump also raises the rms and would otherwise show as
  // poor_fit. For the last test the larger tolerance holds: by default 0.2 for an M of 10, 0.1 for
  // an M of 2.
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
    // Once NaN, start stays NaN, so later windows get no centre even where their width is known.
    start = known ? start + width[i] : std::numeric_limits<double>::quiet_NaN();
  }
}

void MasterDecay::add(std::span<const double> m, std::span<const double> centres,
                      double m_windows) {
  // Dividing by a zero or negative mean would lose or invert the shape, so such a reading is left
  // out and not counted.
  if (!(m_windows > 0.0) || !std::isfinite(m_windows)) return;
  if (counts_.empty()) {
    // The first accepted reading fixes the number of windows; further windows of later readings
    // are ignored.
    counts_.resize(m.size(), std::array<std::int64_t, bins + 2>{});
    centres_.assign(centres.begin(), centres.end());
  }
  ++readings_;
  for (std::size_t i = 0; i < std::min(m.size(), counts_.size()); ++i) {
    if (!std::isfinite(m[i])) continue;
    const double v = m[i] / m_windows;
    // The outer cases come first, so the cast sees only values from 0 to below 4. A v of 0.734
    // goes to bin 74, whose centre is 0.735.
    const std::size_t bin = v < 0.0                 ? 0
                            : v >= bins * bin_width ? bins + 1
                                                    : 1 + static_cast<std::size_t>(v / bin_width);
    ++counts_[i][bin];
  }
}

double MasterDecay::median(std::size_t window) const {
  const std::array<std::int64_t, bins + 2>& counts = counts_[window];
  std::int64_t total = 0;
  for (const std::int64_t n : counts) total += n;
  if (total == 0) return std::numeric_limits<double>::quiet_NaN();
  // The bin holding the middle value, at its centre.
  std::int64_t below = 0;
  std::size_t bin = 0;
  // Stops at the first bin that takes the running count past half; an even split moves on to the
  // upper middle value. With 2 readings in bin 100 and 3 in bin 101, it passes 100 (4 <= 5) and
  // stops at 101, giving 1.005.
  while (bin + 1 < counts.size() && 2 * (below + counts[bin]) <= total) {
    below += counts[bin];
    ++bin;
  }
  return bin == 0     ? 0.0
         : bin > bins ? bins * bin_width
                      : (static_cast<double>(bin) - 0.5) * bin_width;
}

std::vector<MasterDecay::Point> MasterDecay::curve() const {
  std::vector<Point> points;
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    // Windows without a centre or a median are left out, so a point's index need not be its
    // window's.
    if (i >= centres_.size() || !std::isfinite(centres_[i])) continue;
    if (const double m = median(i); !std::isnan(m)) points.push_back({centres_[i], m});
  }
  return points;
}

void MasterDecay::merge(const MasterDecay& other) {
  if (other.readings_ == 0) return;
  if (counts_.empty()) {
    counts_ = other.counts_;
    centres_ = other.centres_;
    readings_ = other.readings_;
    return;
  }
  readings_ += other.readings_;
  // Summed counts give the same medians as adding the readings one by one, since only counts are
  // kept.
  for (std::size_t i = 0; i < std::min(counts_.size(), other.counts_.size()); ++i) {
    for (std::size_t bin = 0; bin < counts_[i].size(); ++bin)
      counts_[i][bin] += other.counts_[i][bin];
  }
}

// Keeps a place for every window, because judge_against_master pairs medians with windows by
// index.
std::vector<double> MasterDecay::medians() const {
  std::vector<double> out(counts_.size());
  for (std::size_t i = 0; i < counts_.size(); ++i) out[i] = median(i);
  return out;
}

void judge_against_master(std::span<const double> m, std::span<const double> medians, DecayFit& fit,
                          const DecayRules& rules) {
  fit.deviation = DecayFit::none;
  if (!(fit.m_windows > 0.0) || !std::isfinite(fit.m_windows)) return;
  // The windows both have: the reading's over its m_windows (y) against
  // the master's (x).
  std::array<double, decay_windows_max> x{}, y{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < std::min({m.size(), medians.size(), decay_windows_max}); ++i) {
    if (!std::isfinite(m[i]) || !std::isfinite(medians[i])) continue;
    x[n] = medians[i];
    y[n] = m[i] / fit.m_windows;
    ++n;
  }
  // A scale and a shift pass exactly through two points, so fewer than three would say nothing of
  // the shape.
  if (n < 3) return;
  // The master scaled and shifted to the decay by least squares, as decay
  // curve analysis fits it: a decay only steeper or flatter than the
  // master follows it closely, an irregular one does not.
  double mx = 0.0, my = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    mx += x[i];
    my += y[i];
  }
  mx /= static_cast<double>(n);
  my /= static_cast<double>(n);
  double sxx = 0.0, sxy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    sxx += (x[i] - mx) * (x[i] - mx);
    sxy += (x[i] - mx) * (y[i] - my);
  }
  // A flat master has no slope to scale, so only the shift is fitted. Otherwise a master of 1.5,
  // 1, 0.5 meets a reading of 1.8, 1, 0.2 at scale 1.6 with no deviation.
  const double scale = sxx > 0.0 ? sxy / sxx : 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = y[i] - (my + scale * (x[i] - mx));
    sum += d * d;
  }
  fit.deviation = std::sqrt(sum / static_cast<double>(n));
  // A flag from fit_decay is kept; the deviation is recorded either way.
  if (fit.flag == DecayFlag::none && fit.deviation > rules.master) fit.flag = DecayFlag::off_master;
}

void MasterDecays::add(std::size_t group, std::span<const double> m,
                       std::span<const double> centres, double m_windows) {
  if (masters_.size() <= group) masters_.resize(group + 1);
  masters_[group].add(m, centres, m_windows);
}

// other_group must be below other.groups(), as it is not checked here.
void MasterDecays::merge(std::size_t group, const MasterDecays& other, std::size_t other_group) {
  if (masters_.size() <= group) masters_.resize(group + 1);
  masters_[group].merge(other.masters_[other_group]);
}

// Takes a snapshot: readings added or merged later do not show in medians() until this runs again.
void MasterDecays::settle() {
  medians_.clear();
  for (const MasterDecay& master : masters_) medians_.push_back(master.medians());
}

// The span views medians_, so it must not be used after the next settle or clear.
std::span<const double> MasterDecays::medians(std::size_t group) const {
  if (group >= medians_.size()) return {};
  return medians_[group];
}

}  // namespace rhofac::tools
