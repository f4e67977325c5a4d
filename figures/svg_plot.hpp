// Profiles: a quantity against position (or station number) along the
// lines, one curve per line, as a self-contained SVG picture. Values stream
// past in any order; at most max_curves lines are drawn (evenly spread) and
// each is thinned to at most max_bins bins of stations, keeping every bin's
// smallest and largest value, so the picture stays small for any layout
// and still shows every peak. The figure says when it was thinned.
#ifndef RHOFAC_FIGURES_SVG_PLOT_HPP
#define RHOFAC_FIGURES_SVG_PLOT_HPP

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rhofac/rhofac.hpp"
#include "survey/placement.hpp"

namespace rhofac::tools {

namespace svg {
class Writer;
}  // namespace svg
using SvgWriter = svg::Writer;
// The plot's layers and their parts (svg_plot.cpp).
struct PlotFrame;
struct PlotCurves;

enum class PlotX { position, station };

struct PlotSetup {
  // The value axis: K itself on a signed logarithmic scale (its decades
  // and both signs in one picture), or a scale chosen from the values.
  bool k_axis = true;
  std::string y_label;
  PlotX x = PlotX::position;
  // The values are the same on lines k and -k (K itself): with lines on
  // both sides, only those from line 0 on are drawn.
  bool mirrored = false;
  // A limit the values are read against (the receiver's smallest voltage),
  // drawn dashed at +limit and -limit where the axis reaches them.
  std::optional<double> limit = std::nullopt;
  std::string limit_label = {};  // before the limit's value and unit
  // Values in volts: said in V, mV or uV as their magnitudes want, the
  // unit after y_label.
  bool volts = false;
};

class PlotSampler {
 public:
  static constexpr std::int64_t max_bins = 600;
  static constexpr std::int64_t max_curves = 64;
  // Up to this many lines get colours of their own and a legend; more are
  // coloured by their distance from line 0, with a colour bar.
  static constexpr std::int64_t max_named = 8;

  PlotSampler(const Layout& layout, const Grid& grid, PlotSetup setup);

  // One value of station record (1 ...) on a line; a value that is not
  // finite breaks the curve there. A station given several values (a
  // reading repeated) is drawn as its values' points, the curve through
  // their mean.
  void add(std::int64_t record, std::int64_t line, double value);
  // Records of the table (fields floats each: station, position, K of
  // line 0, 1, ...).
  void observe(std::int64_t first_record, const float* values, std::int64_t count,
               std::int64_t fields);

  // Every setup's A and B, where a survey has several: where each stands
  // along the lines (a position, from the grid's A) and its name.
  struct Electrode {
    double x = 0;
    std::string name;
  };
  void setups(std::vector<Electrode> electrodes) { setups_ = std::move(electrodes); }
  // The crew's name of each line, for the key (none: its number and y).
  void line_names(std::function<std::string(std::int64_t)> name) { line_name_ = std::move(name); }

  std::string svg(const std::string& title) const;

 private:
  std::vector<Electrode> setups_;
  std::function<std::string(std::int64_t)> line_name_;
  // The electrodes drawn, at their x on the plot's axis.
  std::vector<Electrode> electrodes(const PlotFrame& f) const;
  // The plot in layers: its axes' ranges and scale, the curves drawn and
  // their colours; then the axes, the curves, the receiver's limit, the
  // key to the curves and the note.
  PlotFrame frame() const;
  PlotCurves curves() const;
  void draw_axes(SvgWriter& out, const PlotFrame& f) const;
  std::string curve_path(const PlotFrame& f, std::size_t curve) const;
  void draw_curves(SvgWriter& out, const PlotFrame& f, const PlotCurves& c) const;
  void draw_limit(SvgWriter& out, const PlotFrame& f) const;
  void draw_key(SvgWriter& out, const PlotCurves& c) const;
  // Each curve's line named beside its end, where the lines are too many
  // for the legend.
  void draw_curve_names(SvgWriter& out, const PlotFrame& f, const PlotCurves& c) const;
  std::string note(const PlotFrame& f) const;

  struct Point {
    double x = 0, v = 0;
  };
  struct Bin {
    bool seen = false, broken = false;
    Point low, high;
    // Values of a bin of one station: their count and sum.
    std::int32_t count = 0;
    double sum = 0;
  };
  // The values of stations read more than once, by bin index, up to
  // max_repeats each: repeats are few, so they are kept apart.
  static constexpr std::size_t max_repeats = 32;
  std::map<std::size_t, std::vector<double>> repeats_;
  // The curve of a line, or -1 when it is not drawn.
  std::int64_t curve_of(std::int64_t line) const;
  double x_of(std::int64_t record) const;

  Layout layout_;
  const Grid& grid_;
  PlotSetup setup_;
  std::int64_t stations_, bins_, lines_;
  std::int64_t first_line_;          // the first line drawn from
  std::vector<std::int64_t> drawn_;  // line numbers
  std::vector<Bin> bins_of_;         // drawn_.size() * bins_, curve by curve
};

}  // namespace rhofac::tools

#endif  // RHOFAC_FIGURES_SVG_PLOT_HPP
