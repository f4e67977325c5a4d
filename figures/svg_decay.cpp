/*
 * Draws small panels in three columns, all on one pair of scales, so that heights compare from
 * panel to panel. A first pass over the master and the examples settles the scales; the page size
 * follows from the number of panels, and then each panel is drawn in turn. Panel 0 holds the
 * master curve alone, and panel p after it holds example p - 1 over the same curve in grey.
 */
#include "figures/svg_decay.hpp"

#include <algorithm>
#include <cmath>

#include "figures/svg_parts.hpp"
#include "numbers/numbers.hpp"

namespace rhofac::tools {

std::string decay_panels_svg(const std::vector<MasterDecay::Point>& master, std::int64_t readings,
                             const std::vector<DecayExample>& examples) {
  using namespace svg;
  constexpr int columns = 3;
  constexpr double panel_w = 240, panel_h = 190, left = 62, top = 30, gap_x = 24, gap_y = 50;
  const auto panels = static_cast<int>(examples.size()) + 1;
  // Division rounded up: 3 examples make 4 panels, and (4 + 2) / 3 gives 2 rows.
  const int rows = (panels + columns - 1) / columns;
  const double width = columns * (left + panel_w + gap_x) + 10;
  const double height = rows * (top + panel_h + gap_y) + 10;
  // One scale for every panel: the windows' times and the largest
  // normalised value shown.
  double t_hi = 1.0, v_hi = 1.0;
  for (const MasterDecay::Point& p : master) {
    t_hi = std::max(t_hi, p.t);
    v_hi = std::max(v_hi, p.median);
  }
  for (const DecayExample& e : examples) {
    for (const auto& [t, v] : e.at) {
      if (std::isfinite(t)) t_hi = std::max(t_hi, t);
      // One wild value must not flatten the other curves: a 40 raises the scale to 4 at most, and
      // py then holds its point at the panel's top edge.
      if (std::isfinite(v)) v_hi = std::max(v_hi, std::min(v, 4.0));
    }
  }
  const std::vector<double> t_ticks = nice_ticks(0.0, t_hi, 4);
  const std::vector<double> v_ticks = nice_ticks(0.0, v_hi * 1.05, 4);
  // The axes reach the last tick or the last value, whichever is further.
  const double t_end = std::max(t_hi, t_ticks.back()),
               v_end = std::max(v_hi * 1.05, v_ticks.back());
  Writer out(width, height);
  for (int p = 0; p < panels; ++p) {
    // Panel 4 falls in column 1 of row 1: x0 = 326 + 62 = 388 and y0 = 270 + 30 = 300.
    const double x0 = (p % columns) * (left + panel_w + gap_x) + left;
    const double y0 = (p / columns) * (top + panel_h + gap_y) + top;
    const Box box{x0, y0, panel_w, panel_h};
    auto px = [&](double t) { return box.x + t / t_end * box.w; };
    auto py = [&](double v) { return box.y + box.h - std::clamp(v / v_end, 0.0, 1.0) * box.h; };
    auto line = [&](const std::vector<std::pair<double, double>>& at, const char* colour,
                    double stroke) {
      std::string d;
      for (const auto& [t, v] : at) {
        // A skipped point leaves no gap: the next finite one is joined straight to the last.
        if (!std::isfinite(t) || !std::isfinite(v)) continue;
        d += (d.empty() ? "M" : "L") + num(px(t)) + " " + num(py(v));
      }
      if (!d.empty()) {
        out.leaf("path",
                 {{"d", d}, {"fill", "none"}, {"stroke", colour}, {"stroke-width", num(stroke)}});
      }
    };
    std::vector<std::pair<double, double>> curve;
    for (const MasterDecay::Point& point : master) curve.emplace_back(point.t, point.median);
    frame(out, box);
    const std::string title = p == 0 ? "master decay, median of " + grouped(readings) + " readings"
                                     : examples[static_cast<std::size_t>(p - 1)].title;
    out.text(box.x + box.w / 2, box.y - 8, title,
             {{"text-anchor", "middle"}, {"font-size", "12"}, {"font-weight", "bold"}});
    line(curve, p == 0 ? "#4c72b0" : "#999999", p == 0 ? 2.0 : 1.5);
    if (p > 0) line(examples[static_cast<std::size_t>(p - 1)].at, "#c44e52", 1.5);
    x_axis(out, box, value_ticks(t_ticks), px, "t after switch-off (ms)");
    y_axis(out, box, value_ticks(v_ticks), py, "m / m_windows");
  }
  return out.finish();
}

}  // namespace rhofac::tools
