/*
 * Thins a streamed coefficient table to a small grid of bins and draws it as SVG text. The
 * constructor fixes which lines are drawn and how many bins each gets, observe folds blocks of
 * records into those bins, and svg turns them into axes, curves and a legend. The curves come from
 * the bins alone, so every block has to be observed before svg is called. The table itself is not
 * kept: memory grows with the drawn lines times the bins, plus one distance per table line.
 */
#include "svg_plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "numbers.hpp"

namespace rhofac::tools {
namespace {

constexpr double width = 960, height = 600;
// These margins leave a plot area of 670 by 470; the right one holds the legend, the bottom one
// the tick labels, axis title and note.
constexpr double left = 90, right = 200, top = 60, bottom = 70;
constexpr double plot_w = width - left - right, plot_h = height - top - bottom;

// Sixteen distinguishable colours, one for each curve the plot draws.
const char* const palette[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf",
                               "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#393b79", "#ad494a",
                               "#637939", "#7b4173", "#e7969c", "#6baed6"};

// Signed logarithm: sign(k) * log10(1 + |k|), linear near zero, logarithmic
// beyond 1, continuous through both signs.
double slog(double k) { return std::copysign(std::log10(1.0 + std::fabs(k)), k); }

// Tenths of a unit are enough for coordinates and keep the paths short. A number too long for the
// buffer is cut off by snprintf, not written past its end.
std::string fmt(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// Each input character is looked at once, so the ampersand of an entity already written is not
// escaped again.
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
  // Sign 0 wins over the exponent, so svg can pass its n of -1 for the zero line.
  if (sign == 0) return "0";
  std::string text = sign < 0 ? "\u2212" : "";
  if (exponent == 0) return text + "1";
  return text + "10<tspan dy=\"-6\" font-size=\"10\">" + std::to_string(exponent) + "</tspan>";
}

// A "nice" step for a linear axis spanning range.
double nice_step(double range) {
  // Aims at about eight intervals and rounds the step up to 1, 2, 5 or 10 times a power of ten. A
  // range of 1060 gives raw 132.5 and power 100, so the step is 200. The range must be positive
  // for the logarithm.
  const double raw = range / 8.0;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return m * power;
  }
  // Reached only if rounding in log10 or pow leaves 10 * power just below raw.
  return 10.0 * power;
}

}  // namespace

PlotSampler::PlotSampler(const TableShape& shape, const float* header)
    : shape_(shape),
      stations_(shape.records > 1 ? shape.records - 1 : 0),
      bins_(std::min(stations_, max_bins)) {
  // Record 0 is the header, and the first two fields of a record are station and position, hence
  // the offsets of 1 and 2 throughout.
  const std::int64_t lines = shape.fields > 2 ? shape.fields - 2 : 0;
  for (std::int64_t f = 2; f < shape.fields; ++f) distances_.push_back(header[f]);
  if (lines <= max_curves) {
    for (std::int64_t line = 0; line < lines; ++line) lines_.push_back(line);
  } else {
    // Evenly spread, the first and the last line always among them.
    for (std::int64_t i = 0; i < max_curves; ++i) {
      lines_.push_back(i * (lines - 1) / (max_curves - 1));
    }
  }
  bins_of_.resize(static_cast<std::size_t>(static_cast<std::int64_t>(lines_.size()) * bins_));
}

void PlotSampler::observe(std::int64_t first_record, const float* values, std::int64_t count) {
  for (std::int64_t r = 0; r < count; ++r) {
    // Records count from the header, so first_record must be at least 1; station 0 is record 1.
    const std::int64_t j = first_record + r - 1;  // station index
    // Spreads the stations evenly and leaves no bin without one, as bins_ never exceeds stations_.
    // With 2500 stations and 1000 bins, stations 0 to 2 fall in bin 0, 3 and 4 in bin 1, and 2499
    // in bin 999.
    const std::int64_t bin = j * bins_ / stations_;
    const float* record = values + r * shape_.fields;
    const double x = record[1];
    for (std::size_t c = 0; c < lines_.size(); ++c) {
      Bin& b = bins_of_[c * static_cast<std::size_t>(bins_) + static_cast<std::size_t>(bin)];
      const float value = record[2 + lines_[c]];
      // Keeps NaN and infinity out of the extremes, where they would spoil the comparisons below
      // and the axis ranges in svg. The bin only remembers that a gap belongs here.
      if (!is_finite(value) || !is_finite(record[1])) {
        b.broken = true;
        continue;
      }
      const Point p{x, value};
      // The first finite value is both extremes, so low and high are valid whenever seen is set.
      // On equal K the point observed earlier stays.
      if (!b.seen) {
        b.low = b.high = p;
        b.seen = true;
      } else if (p.k < b.low.k) {
        b.low = p;
      } else if (p.k > b.high.k) {
        b.high = p;
      }
    }
  }
}

std::string PlotSampler::svg(const Layout& layout, const std::string& title) const {
  const std::int64_t lines = static_cast<std::int64_t>(distances_.size());
  // Ranges: positions of all stations plus A and B; K over finite values.
  double x_min = std::min(0.0, static_cast<double>(layout.ab));
  double x_max = std::max(0.0, static_cast<double>(layout.ab));
  // Starting at 1 keeps y_limit from being 0, which py divides by, when each K is zero or no value
  // is finite.
  double y_max = 1.0;
  for (const Bin& b : bins_of_) {
    // An unseen bin still holds default points at 0, which are not data.
    if (!b.seen) continue;
    for (const Point& p : {b.low, b.high}) {
      x_min = std::min(x_min, p.x);
      x_max = std::max(x_max, p.x);
      y_max = std::max(y_max, std::fabs(slog(p.k)));
    }
  }
  // Without a width, px would divide by zero and nice_step would take the logarithm of 0.
  if (x_max <= x_min) x_max = x_min + 1.0;
  const double pad = (x_max - x_min) * 0.03;
  x_min -= pad;
  x_max += pad;
  // Whole decades on the signed scale: a largest |K| of 5000 has slog 3.7, so the axis runs from
  // -4 to 4.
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
  // The pass with n = -1 stands for zero. The loop stops before decades because slog(10^n) lies
  // slightly above n, so that line would fall outside the plot.
  for (int n = -1; n < decades; ++n) {
    for (int sign : {1, -1}) {
      if (n < 0 && sign < 0) continue;  // zero once
      const double s = n < 0 ? 0.0 : sign * slog(std::pow(10.0, n));
      grid += "<line x1=\"" + fmt(left) + "\" x2=\"" + fmt(left + plot_w) + "\" y1=\"" +
              fmt(py(s)) + "\" y2=\"" + fmt(py(s)) + "\"" + (n < 0 ? " stroke=\"#909090\"" : "") +
              "/>\n";
      // Labels closer than a line of text to zero's would overlap it.
      const bool crowded = n >= 0 && std::fabs(py(s) - py(0.0)) < 14.0;
      // Six decades put the label for 1 only 11.8 units from zero, so it is dropped. Above 12
      // decades just every label_every-th power is labelled, which keeps each sign to 12 labels or
      // fewer.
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
  // Starts at the first multiple of step inside the padded range, so the ticks fall on round
  // positions.
  for (double x = std::ceil(x_min / step) * step; x <= x_max; x += step) {
    svg += "<line x1=\"" + fmt(px(x)) + "\" x2=\"" + fmt(px(x)) + "\" y1=\"" + fmt(top + plot_h) +
           "\" y2=\"" + fmt(top + plot_h + 5) + "\" stroke=\"black\"/>\n";
    // A tick at zero can come out as -0 or as a tiny rounding remainder, so it is set to 0 before
    // printing. The cast to float hides the small errors that adding step builds up.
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
    // The letters need stroke none, or they would inherit the outline of the group.
    svg += "<text x=\"" + fmt(px(x)) + "\" y=\"" + fmt(top - 8) +
           "\" text-anchor=\"middle\" stroke=\"none\" font-weight=\"bold\">" + name + "</text>\n";
  }
  svg += "</g>\n";

  // Curves, clipped to the plot area.
  svg += "<clipPath id=\"plot-area\"><rect x=\"" + fmt(left) + "\" y=\"" + fmt(top) +
         "\" width=\"" + fmt(plot_w) + "\" height=\"" + fmt(plot_h) + "\"/></clipPath>\n";
  svg += "<g clip-path=\"url(#plot-area)\" fill=\"none\" stroke-width=\"2\">\n";
  for (std::size_t c = 0; c < lines_.size(); ++c) {
    std::string d;
    bool pen_down = false;
    // With the pen up a new subpath starts, which leaves the gap; otherwise a segment joins the
    // previous point.
    auto point = [&](const Point& p) {
      d += (pen_down ? " L" : (d.empty() ? "M" : " M")) + fmt(px(p.x)) + " " + fmt(py(slog(p.k)));
      pen_down = true;
    };
    for (std::int64_t i = 0; i < bins_; ++i) {
      const Bin& b = bins_of_[c * static_cast<std::size_t>(bins_) + static_cast<std::size_t>(i)];
      if (b.seen) {
        // In position order, so the curve runs along the line.
        const bool low_first = b.low.x <= b.high.x;
        point(low_first ? b.low : b.high);
        // A bin whose extremes coincide, such as one with a single station, adds one point instead
        // of a zero-length segment.
        if (b.low.x != b.high.x || b.low.k != b.high.k) point(low_first ? b.high : b.low);
      }
      // The pen lifts after the bin's own finite points, so the gap opens towards the next bin.
      if (b.broken) pen_down = false;
    }
    // A line without finite values still gets its path element, with a lone move that draws
    // nothing, so paths and legend entries stay matched.
    svg += "<path class=\"curve\" stroke=\"" + std::string(palette[c % std::size(palette)]) +
           "\" d=\"" + (d.empty() ? "M0 0" : d) + "\"/>\n";
  }
  svg += "</g>\n";

  // Legend.
  svg += "<g class=\"legend\">\n";
  for (std::size_t c = 0; c < lines_.size(); ++c) {
    const double y = top + 12 + 22.0 * static_cast<double>(c);
    // Colours go by the drawn index c, but the number and distance by the table line, which differ
    // once lines are left out.
    const std::int64_t line = lines_[c];
    svg += "<line x1=\"" + fmt(width - right + 16) + "\" x2=\"" + fmt(width - right + 44) +
           "\" y1=\"" + fmt(y) + "\" y2=\"" + fmt(y) + "\" stroke=\"" +
           palette[c % std::size(palette)] + "\" stroke-width=\"3\"/>\n";
    svg += "<text x=\"" + fmt(width - right + 52) + "\" y=\"" + fmt(y + 4) + "\">line " +
           std::to_string(line) + ", y = " +
           shortest_text(distances_[static_cast<std::size_t>(line)]) + "</text>\n";
  }
  std::string note;
  if (static_cast<std::int64_t>(lines_.size()) < lines) {
    note = std::to_string(lines_.size()) + " of " + std::to_string(lines) + " lines drawn";
  }
  if (bins_ < stations_) {
    note += (note.empty() ? "" : "; ") + std::string("each curve thinned to ") +
            std::to_string(bins_) + " bins of " + std::to_string(stations_) +
            " stations (lowest and highest K kept)";
  }
  if (!note.empty()) {
    svg += "<text class=\"note\" x=\"" + fmt(left) + "\" y=\"" + fmt(height - 6) +
           "\" font-size=\"11\">" + escape(note) + "</text>\n";
  }
  svg += "</g>\n</svg>\n";
  return svg;
}

}  // namespace rhofac::tools
