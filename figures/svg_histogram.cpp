/*
 * Draws one bar for each bin that holds readings, then the frame and both axes over them. Bars and
 * ticks go through the same px and py, which keeps them aligned. The value range runs from the
 * first bar's lower edge to the last bar's upper edge, so the bars must come in ascending order.
 */
#include "figures/svg_histogram.hpp"

#include <algorithm>
#include <cmath>

#include "figures/svg_parts.hpp"

namespace rhofac::tools {

std::string histogram_svg(const std::vector<HistogramBar>& bars, bool logarithmic,
                          const std::string& title, const std::string& value_label) {
  using namespace svg;
  constexpr double width = 760, height = 280, left = 80, right = 30, top = 40, bottom = 60;
  const Box box{left, top, width - left - right, height - top - bottom};
  Writer out(width, height);
  out.text(width / 2, 24, title, {{"text-anchor", "middle"}, {"font-weight", "bold"}});
  if (bars.empty()) {
    out.text(width / 2, height / 2, "no values", {{"text-anchor", "middle"}});
    return out.finish();
  }
  // On a logarithmic axis lo and hi are exponents, so edges of 10 and 1000 give 1 and 3; the edges
  // must be above zero.
  auto axis = [&](double v) { return logarithmic ? std::log10(v) : v; };
  double lo = axis(bars.front().from), hi = axis(bars.back().to);
  // Equal edges would make px divide by zero.
  if (!(hi > lo)) hi = lo + 1.0;
  // Starting at 1 keeps the count scale above zero when every bin is empty.
  std::int64_t most = 1;
  for (const HistogramBar& b : bars) most = std::max(most, b.count);
  // Room above the tallest bar.
  const double room = 1.08 * static_cast<double>(most);
  const std::vector<double> count_ticks = nice_ticks(0.0, room, 5);
  const double top_count = std::max(room, count_ticks.back());
  auto px = [&](double v) { return box.x + (axis(v) - lo) / (hi - lo) * box.w; };
  auto py = [&](double n) { return box.y + box.h - n / top_count * box.h; };

  out.open("g",
           {{"class", "bars"}, {"fill", "#4c72b0"}, {"stroke", "white"}, {"stroke-width", "0.5"}});
  for (const HistogramBar& b : bars) {
    if (b.count == 0) continue;
    const double x0 = px(b.from), x1 = px(b.to), y = py(static_cast<double>(b.count));
    // A very narrow bin still gets half a pixel, so its count stays visible.
    out.leaf("rect", {{"x", num(x0)},
                      {"y", num(y)},
                      {"width", num(std::max(x1 - x0, 0.5))},
                      {"height", num(box.y + box.h - y)}});
  }
  out.close("g");
  frame(out, box);
  std::vector<Tick> x_ticks;
  if (logarithmic) {
    // Decades, and 2 and 5 within them when few decades are shown.
    const bool fine = hi - lo < 2.5;
    // Edges of 30 and 400 span about 1.1 decades, so the ticks are 50, 100 and 200.
    for (double d = std::floor(lo); d <= std::ceil(hi); d += 1.0) {
      for (const double m : {1.0, 2.0, 5.0}) {
        if (m != 1.0 && !fine) continue;
        const double v = m * std::pow(10.0, d);
        // The tolerance keeps a tick that rounding puts just past an end.
        if (axis(v) >= lo - 1e-9 && axis(v) <= hi + 1e-9)
          x_ticks.push_back({v, escape(label(v, 12))});
      }
    }
    // Values within less than a step of 1, 2 and 5: the bins' edges, to
    // three figures, so that the axis still says where they lie.
    if (x_ticks.size() < 2) {
      x_ticks.clear();
      x_ticks.push_back({bars.front().from, escape(label(bars.front().from, 3))});
      for (const HistogramBar& b : bars) x_ticks.push_back({b.to, escape(label(b.to, 3))});
    }
  } else {
    x_ticks = value_ticks(nice_ticks(lo, hi, 8));
  }
  x_axis(out, box, x_ticks, px, value_label);
  y_axis(out, box, value_ticks(count_ticks), py, "readings");
  return out.finish();
}

}  // namespace rhofac::tools
