// K against position as a self-contained SVG picture, built from a table
// that streams past: at most max_curves lines are drawn and each is thinned
// to at most max_bins bins of stations, keeping every bin's smallest and
// largest K, so the picture stays small for any layout and still shows
// every peak. The figure says when it was thinned.
#ifndef RHOFAC_TOOLS_SVG_PLOT_HPP
#define RHOFAC_TOOLS_SVG_PLOT_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "rhofac/rhofac.hpp"

namespace rhofac::tools {

class PlotSampler {
 public:
  static constexpr std::int64_t max_bins = 1000;
  static constexpr std::int64_t max_curves = 16;

  PlotSampler(const TableShape& shape, const float* header);
  void observe(std::int64_t first_record, const float* values, std::int64_t count);

  // One curve (one <path class="curve">) per drawn line, broken where K is
  // not finite; A and B marked; a signed logarithmic K axis, so that values
  // over several decades and of both signs share one picture; a legend
  // with each line's distance.
  std::string svg(const Layout& layout, const std::string& title) const;

 private:
  struct Point {
    double x = 0, k = 0;
  };
  struct Bin {
    bool seen = false, broken = false;
    Point low, high;
  };
  TableShape shape_;
  std::int64_t stations_, bins_;
  std::vector<std::int64_t> lines_;  // the lines drawn
  std::vector<float> distances_;     // of every line
  std::vector<Bin> bins_of_;         // lines_.size() * bins_, line by line
};

}  // namespace rhofac::tools

#endif  // RHOFAC_TOOLS_SVG_PLOT_HPP
