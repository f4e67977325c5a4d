// IP decays as small multiples: the master decay of a file's readings
// (each window's median chargeability over its reading's m_windows) in
// the first panel, then each flagged reading's decay over it, so that a
// jump or a poor decay shows against what the other readings did.
#ifndef RHOFAC_FIGURES_SVG_DECAY_HPP
#define RHOFAC_FIGURES_SVG_DECAY_HPP

#include <string>
#include <utility>
#include <vector>

#include "survey/decay.hpp"

namespace rhofac::tools {

struct DecayExample {
  std::string title;                          // "file line 12: jump"
  std::vector<std::pair<double, double>> at;  // t (ms), m / m_windows
};

std::string decay_panels_svg(const std::vector<MasterDecay::Point>& master, std::int64_t readings,
                             const std::vector<DecayExample>& examples);

}  // namespace rhofac::tools

#endif  // RHOFAC_FIGURES_SVG_DECAY_HPP
