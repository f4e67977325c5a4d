#include "svg_plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "table_output.hpp"

namespace rhofac::tools {
namespace {

constexpr double width = 960, height = 600;
constexpr double left = 90, right = 200, top = 60, bottom = 70;
constexpr double plot_w = width - left - right, plot_h = height - top - bottom;
constexpr std::size_t legend_max = 16;

const char* const palette[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                               "#ff7f0e", "#17becf", "#8c564b", "#e377c2"};

// Signed logarithm: sign(k) * log10(1 + |k|), linear near zero, logarithmic
// beyond 1, continuous through both signs.
double slog(double k) { return std::copysign(std::log10(1.0 + std::fabs(k)), k); }

std::string fmt(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Tick label of a signed power of ten: "−10" with a raised exponent.
std::string power_label(int sign, int exponent) {
  if (sign == 0) return "0";
  std::string text = sign < 0 ? "\u2212" : "";
  if (exponent == 0) return text + "1";
  return text + "10<tspan dy=\"-6\" font-size=\"10\">" + std::to_string(exponent) + "</tspan>";
}

// A "nice" step for a linear axis spanning range.
double nice_step(double range) {
  const double raw = range / 8.0;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10.0 * power;
}

}  // namespace

std::string svg_plot(const Layout& layout, const Table& table, const std::string& title) {
  const std::int64_t lines = table.shape.fields - 2;
  // Ranges: positions of all stations plus A and B; K over finite values.
  double x_min = std::min(0.0, static_cast<double>(layout.ab));
  double x_max = std::max(0.0, static_cast<double>(layout.ab));
  double y_max = 1.0;
  for (std::int64_t r = 1; r < table.shape.records; ++r) {
    const double x = table.at(r, 1);
    if (std::isfinite(x)) {
      x_min = std::min(x_min, x);
      x_max = std::max(x_max, x);
    }
    for (std::int64_t line = 0; line < lines; ++line) {
      const double k = table.at(r, 2 + line);
      if (std::isfinite(k)) y_max = std::max(y_max, std::fabs(slog(k)));
    }
  }
  if (x_max <= x_min) x_max = x_min + 1.0;
  const double pad = (x_max - x_min) * 0.03;
  x_min -= pad;
  x_max += pad;
  const int decades = static_cast<int>(std::ceil(y_max));
  const double y_limit = decades;
  auto px = [&](double x) { return left + (x - x_min) / (x_max - x_min) * plot_w; };
  auto py = [&](double s) { return top + (y_limit - s) / (2.0 * y_limit) * plot_h; };

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fmt(width) + "\" height=\"" +
         fmt(height) + "\" viewBox=\"0 0 " + fmt(width) + " " + fmt(height) +
         "\" font-family=\"Helvetica, Arial, sans-serif\" font-size=\"13\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text x=\"" + fmt(left + plot_w / 2) +
         "\" y=\"32\" text-anchor=\"middle\" "
         "font-size=\"17\" font-weight=\"bold\">" +
         escape(title) + "</text>\n";

  // Grid and K axis: a line at 0 and at every power of ten up to the
  // largest |K|, both signs, placed exactly at slog(10^n).
  const int label_every = decades > 12 ? (decades + 11) / 12 : 1;
  std::string grid, labels;
  for (int n = -1; n < decades; ++n) {
    for (int sign : {1, -1}) {
      if (n < 0 && sign < 0) continue;  // zero once
      const double s = n < 0 ? 0.0 : sign * slog(std::pow(10.0, n));
      grid += "<line x1=\"" + fmt(left) + "\" x2=\"" + fmt(left + plot_w) + "\" y1=\"" +
              fmt(py(s)) + "\" y2=\"" + fmt(py(s)) + "\"" + (n < 0 ? " stroke=\"#909090\"" : "") +
              "/>\n";
      // Labels closer than a line of text to zero's would overlap it.
      const bool crowded = n >= 0 && std::fabs(py(s) - py(0.0)) < 14.0;
      if (!crowded && (n < 0 || n % label_every == 0)) {
        labels += "<text x=\"" + fmt(left - 8) + "\" y=\"" + fmt(py(s) + 4) + "\">" +
                  power_label(n < 0 ? 0 : sign, n) + "</text>\n";
      }
    }
  }
  svg += "<g class=\"grid\" stroke=\"#e0e0e0\" stroke-width=\"1\">\n" + grid + "</g>\n";
  svg += "<g class=\"y-ticks\" text-anchor=\"end\">\n" + labels + "</g>\n";

  // Position axis.
  const double step = nice_step(x_max - x_min);
  svg += "<g class=\"x-ticks\" text-anchor=\"middle\">\n";
  for (double x = std::ceil(x_min / step) * step; x <= x_max; x += step) {
    svg += "<line x1=\"" + fmt(px(x)) + "\" x2=\"" + fmt(px(x)) + "\" y1=\"" + fmt(top + plot_h) +
           "\" y2=\"" + fmt(top + plot_h + 5) + "\" stroke=\"black\"/>\n";
    svg += "<text x=\"" + fmt(px(x)) + "\" y=\"" + fmt(top + plot_h + 20) + "\">" +
           shortest_text(static_cast<float>(std::abs(x) < step * 1e-9 ? 0.0 : x)) + "</text>\n";
  }
  svg += "</g>\n";
  svg += "<rect x=\"" + fmt(left) + "\" y=\"" + fmt(top) + "\" width=\"" + fmt(plot_w) +
         "\" height=\"" + fmt(plot_h) + "\" fill=\"none\" stroke=\"black\"/>\n";
  svg += "<text x=\"" + fmt(left + plot_w / 2) + "\" y=\"" + fmt(height - 22) +
         "\" text-anchor=\"middle\">position from A along the line</text>\n";
  svg += "<text transform=\"translate(24 " + fmt(top + plot_h / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">K (signed logarithmic scale)</text>\n";

  // Current electrodes.
  svg += "<g class=\"electrodes\" stroke=\"#555\" stroke-dasharray=\"6 4\">\n";
  for (const auto& [x, name] :
       {std::pair<double, const char*>{0.0, "A"}, std::pair<double, const char*>{layout.ab, "B"}}) {
    svg += "<line x1=\"" + fmt(px(x)) + "\" x2=\"" + fmt(px(x)) + "\" y1=\"" + fmt(top) +
           "\" y2=\"" + fmt(top + plot_h) + "\"/>\n";
    svg += "<text x=\"" + fmt(px(x)) + "\" y=\"" + fmt(top - 8) +
           "\" text-anchor=\"middle\" stroke=\"none\" font-weight=\"bold\">" + name + "</text>\n";
  }
  svg += "</g>\n";

  // Curves, clipped to the plot area.
  svg += "<clipPath id=\"plot-area\"><rect x=\"" + fmt(left) + "\" y=\"" + fmt(top) +
         "\" width=\"" + fmt(plot_w) + "\" height=\"" + fmt(plot_h) + "\"/></clipPath>\n";
  svg += "<g clip-path=\"url(#plot-area)\" fill=\"none\" stroke-width=\"2\">\n";
  for (std::int64_t line = 0; line < lines; ++line) {
    std::string d;
    bool pen_down = false;
    for (std::int64_t r = 1; r < table.shape.records; ++r) {
      const double x = table.at(r, 1), k = table.at(r, 2 + line);
      if (!std::isfinite(x) || !std::isfinite(k)) {
        pen_down = false;
        continue;
      }
      d += (pen_down ? " L" : (d.empty() ? "M" : " M")) + fmt(px(x)) + " " + fmt(py(slog(k)));
      pen_down = true;
    }
    svg += "<path class=\"curve\" stroke=\"" +
           std::string(palette[static_cast<std::size_t>(line) % std::size(palette)]) + "\" d=\"" +
           (d.empty() ? "M0 0" : d) + "\"/>\n";
  }
  svg += "</g>\n";

  // Legend.
  svg += "<g class=\"legend\">\n";
  const std::size_t shown = std::min<std::size_t>(static_cast<std::size_t>(lines), legend_max);
  for (std::size_t i = 0; i < shown; ++i) {
    const double y = top + 12 + 22.0 * static_cast<double>(i);
    const auto line = static_cast<std::int64_t>(i);
    svg += "<line x1=\"" + fmt(width - right + 16) + "\" x2=\"" + fmt(width - right + 44) +
           "\" y1=\"" + fmt(y) + "\" y2=\"" + fmt(y) + "\" stroke=\"" +
           palette[i % std::size(palette)] + "\" stroke-width=\"3\"/>\n";
    svg += "<text x=\"" + fmt(width - right + 52) + "\" y=\"" + fmt(y + 4) + "\">line " +
           std::to_string(line) + ", y = " + shortest_text(table.at(0, 2 + line)) + "</text>\n";
  }
  if (static_cast<std::size_t>(lines) > shown) {
    svg += "<text x=\"" + fmt(width - right + 16) + "\" y=\"" +
           fmt(top + 16 + 22.0 * static_cast<double>(shown)) + "\">and " +
           std::to_string(static_cast<std::size_t>(lines) - shown) + " more lines</text>\n";
  }
  svg += "</g>\n</svg>\n";
  return svg;
}

}  // namespace rhofac::tools
