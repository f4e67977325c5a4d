// K against position as a self-contained SVG picture.
#ifndef RHOFAC_TOOLS_SVG_PLOT_HPP
#define RHOFAC_TOOLS_SVG_PLOT_HPP

#include <string>

#include "rhofac/rhofac.hpp"

namespace rhofac::tools {

// One curve (one <path class="curve">) per line, broken where K is not
// finite; A and B marked; a signed logarithmic K axis, so that values over
// several decades and of both signs share one picture; a legend with each
// line's distance.
std::string svg_plot(const Layout& layout, const Table& table, const std::string& title);

}  // namespace rhofac::tools

#endif  // RHOFAC_TOOLS_SVG_PLOT_HPP
