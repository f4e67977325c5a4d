// The report's IP decays, gathered reading by reading whatever the kind of
// readings: the master decay, and the first few flagged decays kept whole
// to be drawn over it.
#ifndef RHOFAC_FIGURES_REPORT_DECAYS_HPP
#define RHOFAC_FIGURES_REPORT_DECAYS_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "figures/report.hpp"
#include "figures/svg_decay.hpp"
#include "survey/decay.hpp"
#include "survey/position_rows.hpp"

namespace rhofac::tools {

class ReportDecays {
 public:
  static constexpr std::size_t shown = 5;

  // A reading's windows, normalised by its m_windows, into the master
  // decay; place names the reading ("station 12 line 0"), called only for
  // a flagged decay that is kept.
  template <typename Place>
  void add(const DecayWindows& w, const DecayFit& fit, const Place& place) {
    if (!keep(w, fit)) return;
    flagged_.back().title = place() + ": " + std::string(decay_flag_name(fit.flag));
  }
  std::int64_t readings() const { return master_.readings(); }

  // The report's part, flagged: how many readings' decays were flagged in
  // all.
  ReportSection section(std::int64_t flagged) const;

 private:
  // Adds the decay; true when it is flagged and kept (its title to come).
  bool keep(const DecayWindows& w, const DecayFit& fit);
  MasterDecay master_;
  std::vector<DecayExample> flagged_;
};

}  // namespace rhofac::tools

#endif  // RHOFAC_FIGURES_REPORT_DECAYS_HPP
