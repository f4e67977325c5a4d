/*
 * Every reading's decay goes into the master, flagged or not, while only the first few flagged
 * ones are also copied out to be drawn over it.
 */
#include "figures/report_decays.hpp"

#include <array>
#include <cmath>
#include <span>

#include "numbers/numbers.hpp"

namespace rhofac::tools {

bool ReportDecays::keep(const DecayWindows& w, const DecayFit& fit) {
  std::array<double, decay_windows_max> centres{};
  const std::size_t count = w.count;
  decay_centres(w.lengths(), w.delay, std::span<double>(centres.data(), count));
  master_.add(w.values(), std::span<const double>(centres.data(), count), fit.m_windows);
  // Once five are held, a sixth flagged decay still counts in the master but returns false, so
  // add() leaves the last title alone.
  if (fit.flag == DecayFlag::none || flagged_.size() >= shown) return false;
  DecayExample example;
  for (std::size_t i = 0; i < count; ++i) {
    // Dividing by the magnitude keeps each window's sign: -4 over an m_windows of -8 gives -0.5.
    example.at.emplace_back(centres[i], w.m[i] / std::fabs(fit.m_windows));
  }
  flagged_.push_back(std::move(example));
  return true;
}

// The total is passed in because flagged_ stops growing at shown.
ReportSection ReportDecays::section(std::int64_t flagged) const {
  ReportSection decays;
  decays.heading = "IP decays";
  decays.text = "Each window's chargeability over its reading's m_windows: the median of " +
                grouped(master_.readings()) + " readings (the master decay), and " +
                (flagged_.empty() ? std::string("no reading's decay was flagged.")
                                  : "the first " + std::to_string(flagged_.size()) + " of " +
                                        grouped(flagged) + " flagged decays (red) over it (grey).");
  decays.svg = decay_panels_svg(master_.curve(), master_.readings(), flagged_);
  return decays;
}

}  // namespace rhofac::tools
