// A histogram as a small self-contained SVG picture: counts as bars over
// their bins, on a logarithmic or a linear value axis.
#ifndef RHOFAC_FIGURES_SVG_HISTOGRAM_HPP
#define RHOFAC_FIGURES_SVG_HISTOGRAM_HPP

#include <string>
#include <vector>

#include "survey/quality.hpp"

namespace rhofac::tools {

std::string histogram_svg(const std::vector<HistogramBar>& bars, bool logarithmic,
                          const std::string& title, const std::string& value_label);

}  // namespace rhofac::tools

#endif  // RHOFAC_FIGURES_SVG_HISTOGRAM_HPP
