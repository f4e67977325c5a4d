/*
 * Sorts one value per station and line into a bounded grid of bins and draws that grid as an SVG
 * page with axes, colour bar, legend and notes. Cells arrive through add, which updates per-bin
 * tallies and the overall extent; svg reads these without changing them, so it belongs after the
 * last add. Drawing goes through a chain of coordinates: station and line indices, local distances
 * from A, ground or stretched local distances, then page units. The extent and scale of that chain
 * are settled first, since cells, outline, electrodes and axes are all placed with them.
 */
#include "figures/svg_map.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "io/numbers.hpp"
#include "figures/svg_parts.hpp"
#include "survey/units.hpp"

namespace rhofac::tools {
namespace {

// Flag colours lie outside both colour maps.
constexpr const char* no_k_colour = "#ff00ff";
constexpr const char* no_reading_colour = "#808080";

// Page layout: the plot's largest size; the colour bar and its labels sit
// to its right, the legend and notes below.
constexpr double page_width = 960;
constexpr double plot_left = 100, plot_top = 56, plot_max_w = 620, plot_max_h = 480;
// A plot thinner than this is drawn with its distances across the lines
// stretched (only when it has no ground coordinates to keep true).
constexpr double plot_min_h = 90;

// The first station index (or line index) of bin i of n over count.
std::int64_t edge(std::int64_t i, std::int64_t count, std::int64_t n) {
  // Rounds i * count / n up, which matches the rounding down in add, so the drawn edges enclose
  // just the cells counted in the bin. With 10 stations in 4 bins the edges are 0, 3, 5, 8 and 10:
  // index 2 gives 2 * 4 / 10 = 0 and index 3 gives 1.
  return (i * count + n - 1) / n;
}

// A path's rectangle from (u0, v0) to (u1, v1), in whole bin-space units.
std::string rectangle(std::int64_t u0, std::int64_t v0, std::int64_t u1, std::int64_t v1) {
  return "M" + std::to_string(u0) + " " + std::to_string(v0) + "h" + std::to_string(u1 - u0) +
         "v" + std::to_string(v1 - v0) + "h-" + std::to_string(u1 - u0) + "z";
}

}  // namespace

// At least one station is assumed so that add can divide by stations_. There are no more columns
// than stations, so every column spans one station or more and its rectangle has a positive width.
MapSampler::MapSampler(const Layout& layout, const Grid& grid, MapQuantity quantity,
                       UsefulArea useful)
    : layout_(layout),
      grid_(grid),
      quantity_(std::move(quantity)),
      useful_(std::move(useful)),
      stations_(std::max<std::int64_t>(grid.stations(), 1)),
      lines_(grid.line_count()),
      columns_(std::min(stations_, max_columns)),
      rows_(std::min(lines_, max_rows)) {
  bins_.resize(static_cast<std::size_t>(columns_ * rows_));
}

// Counts the cell before looking at its value, because svg tells flagged bins from those without a
// reading by these tallies. A cell with no_k or a non-finite value leaves the sums and the extent
// alone. Records count from 1, lines from the grid's first line.
void MapSampler::add(std::int64_t record, std::int64_t line, double value, bool no_k,
                     bool below_limit) {
  const std::int64_t column = (record - 1) * columns_ / stations_;
  const std::int64_t row = (line - grid_.first_line()) * rows_ / lines_;
  if (column < 0 || column >= columns_ || row < 0 || row >= rows_) return;
  Bin& bin = bins_[static_cast<std::size_t>(row * columns_ + column)];
  ++bin.cells;
  bin.no_k += no_k;
  bin.below += below_limit;
  if (no_k || !is_finite(value)) return;
  ++bin.values;
  bin.sum += value;
  if (value != 0.0) {
    int e = 0;
    // The product for the geometric mean is kept as a mantissa and a separate binary exponent,
    // since a plain product of many cells would overflow or underflow. Values 2 and 8 contribute
    // 0.5 * 2^2 and 0.5 * 2^4, so a mantissa of 0.25 and an exponent of 6; svg then takes exp2((-2
    // + 6) / 2) = 4.
    bin.mantissa *= std::frexp(value, &e);
    bin.exponent += e;
    ++bin.nonzero;
    // Each factor from frexp is at least 0.5 in magnitude, so the mantissa at most halves per
    // cell. Rescaling here keeps it well above the subnormal range, where it would lose digits.
    if (std::fabs(bin.mantissa) < 0x1p-900) {
      bin.mantissa = std::frexp(bin.mantissa, &e);
      bin.exponent += e;
    }
  }
  if (!any_) {
    lo_ = hi_ = value;
    min_abs_ = std::fabs(value);
    any_ = true;
  }
  lo_ = std::min(lo_, value);
  hi_ = std::max(hi_, value);
  // A min_abs_ of 0 means that no nonzero value has come yet, so zeros do not hide the smallest
  // magnitude. After 0, -3 and 2 it has gone from 0 to 3 to 2, while lo_ is -3 and hi_ is 2.
  if (value != 0.0 && (min_abs_ == 0.0 || std::fabs(value) < min_abs_)) min_abs_ = std::fabs(value);
}

std::string MapSampler::svg(const std::string& title) const {
  using namespace svg;
  // What each bin shows; the colour scale spans exactly these, so the ends
  // of the colour bar are the map's extreme colours.
  const bool geometric = any_ && choose_scale(lo_, hi_, min_abs_).kind == ScaleKind::log;
  std::vector<double> shown(bins_.size(), 0.0);
  double lo = 0, hi = 0, min_abs = 0;
  bool any = false;
  for (std::size_t i = 0; i < bins_.size(); ++i) {
    const Bin& b = bins_[i];
    // One cell with no_k is enough to take the whole bin out of the colour range; it is drawn in
    // the flag colour, so its entry in shown stays 0 and is not read.
    if (b.values == 0 || b.no_k > 0) continue;
    // On a logarithmic scale every value is positive.
    const double v =
        geometric ? std::exp2((std::log2(std::fabs(b.mantissa)) + static_cast<double>(b.exponent)) /
                              b.nonzero)
                  : b.sum / b.values;
    shown[i] = v;
    if (!any) lo = hi = v, any = true;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    if (v != 0.0 && (min_abs == 0.0 || std::fabs(v) < min_abs)) min_abs = std::fabs(v);
  }
  // When no bin qualified, all three arguments are 0. The scale is then not used to colour a cell,
  // as key_of reaches scale.t only for bins that have values and no no_k.
  Scale scale = choose_scale(lo, hi, min_abs);
  const ColourMap map = scale.signed_range() ? ColourMap::diverging : ColourMap::sequential;

  // Bin space (station index u, line index v) to the ground.
  const double x0 = grid_.x(grid_.station(1));
  const double dx = grid_.x(grid_.station(2)) - x0;
  double dy = grid_.y(grid_.first_line() + 1) - grid_.y(grid_.first_line());
  // A zero or non-finite line spacing would flatten the cells to nothing, so the station spacing
  // stands in for it, or 1 if that is zero too. The negated comparison also catches NaN.
  if (!(std::fabs(dy) > 0.0) || !is_finite(dy)) dy = std::fabs(dx) > 0.0 ? std::fabs(dx) : 1.0;
  const double y0 = grid_.y(grid_.first_line());
  // Whole u and v are cell edges, half a step before the station or line itself. With x0 = 10 and
  // dx = 2, the first station covers u from 0 to 1, which is x from 9 to 11.
  auto local = [&](double u, double v) {
    return std::pair{x0 - dx / 2 + u * dx, y0 - dy / 2 + v * dy};
  };
  double stretch = 1.0;
  // Captures stretch by reference, so the change made further down takes effect in later calls.
  // Ground coordinates ignore it.
  auto world = [&](double x, double y) {
    if (grid_.has_origin()) {
      const Ground g = grid_.ground(x, y);
      return std::pair{g.easting, g.northing};
    }
    return std::pair{x, stretch * y};
  };
  const double ab = grid_.b_x();
  double wx_lo = 0, wx_hi = 0, wy_lo = 0, wy_hi = 0;
  // Finds the extent of the grid's corners together with both electrodes, so A and B stay on the
  // plot even when the grid does not reach them. It starts afresh on each call, because the first
  // corner overwrites the old limits, and pads all sides by 4% of the longer one.
  auto bound = [&] {
    const std::pair<double, double> corners[] = {
        local(0, 0), local(static_cast<double>(stations_), 0),
        local(0, static_cast<double>(lines_)),
        local(static_cast<double>(stations_), static_cast<double>(lines_)), {0.0, 0.0}, {ab, 0.0}};
    bool first = true;
    for (const auto& [x, y] : corners) {
      const auto [wx, wy] = world(x, y);
      if (first) wx_lo = wx_hi = wx, wy_lo = wy_hi = wy, first = false;
      wx_lo = std::min(wx_lo, wx), wx_hi = std::max(wx_hi, wx);
      wy_lo = std::min(wy_lo, wy), wy_hi = std::max(wy_hi, wy);
    }
    const double pad = 0.04 * std::max(wx_hi - wx_lo, wy_hi - wy_lo);
    wx_lo -= pad, wx_hi += pad, wy_lo -= pad, wy_hi += pad;
  };
  bound();
  auto fit = [&] {
    return std::min(plot_max_w / (wx_hi - wx_lo), plot_max_h / (wy_hi - wy_lo));
  };
  double s = fit();
  // Stretching changes the limits in y and perhaps the padding, so bound and fit must both run
  // again before box and page use their results.
  if (!grid_.has_origin() && (wy_hi - wy_lo) * s < plot_min_h) {
    stretch = plot_min_h / ((wy_hi - wy_lo) * s);
    bound();
    s = fit();
  }
  const Box box{plot_left, plot_top, (wx_hi - wx_lo) * s, (wy_hi - wy_lo) * s};
  // Page y grows downwards, so it is measured from wy_hi to put larger northings or distances
  // higher up.
  auto page = [&](double x, double y) {
    const auto [wx, wy] = world(x, y);
    return std::pair{box.x + (wx - wx_lo) * s, box.y + (wy_hi - wy) * s};
  };

  const bool thinned = columns_ < stations_ || rows_ < lines_;
  // These tests follow the same precedence as the drawing: no_k wins over a missing reading and
  // over the voltage limit. If the two drift apart, the legend lists colours that the map lacks,
  // or leaves some out.
  bool has_no_k = false, has_no_reading = false, has_below = false;
  for (const Bin& b : bins_) {
    has_no_k |= b.no_k > 0;
    has_no_reading |= b.cells == 0 || (b.values == 0 && b.no_k == 0);
    has_below |= b.below > 0 && b.no_k == 0;
  }
  has_no_reading &= quantity_.readings;

  std::vector<LegendEntry> entries;
  entries.push_back({LegendEntry::Swatch::marker, "black", "A, B: current electrodes"});
  entries.push_back(
      {LegendEntry::Swatch::dashed_outline, "black",
       "useful area: x " + label(useful_.x_from) + " to " + label(useful_.x_to) +
           (useful_.half_width ? ", |y| up to " + label(*useful_.half_width)
                               : std::string(", every line"))});
  if (has_no_k) entries.push_back({LegendEntry::Swatch::fill, no_k_colour, "K zero or not finite"});
  if (has_no_reading) {
    entries.push_back({LegendEntry::Swatch::fill, no_reading_colour,
                       quantity_.readings ? "no reading" : "no value"});
  }
  if (has_below) {
    // Reads min_voltage without a test, so a caller that passes below_limit as true to add must
    // also have set it in the quantity.
    entries.push_back({LegendEntry::Swatch::hatch, "url(#map-hatch)",
                       "|dV| below --min-voltage " + plain_string(*quantity_.min_voltage) + " V"});
  }
  std::vector<std::string> notes;
  if (thinned) {
    notes.push_back(std::to_string(stations_) + " stations x " + std::to_string(lines_) +
                    " lines shown as " + std::to_string(columns_) + " x " +
                    std::to_string(rows_) + " bins, each the " +
                    (geometric ? "geometric " : "") +
                    "mean of its cells; a bin is flagged when any of its cells is");
  }
  if (stretch != 1.0) {
    notes.push_back("distances across the lines drawn " + label(std::round(stretch * 10) / 10) +
                    " times longer than along them");
  }

  constexpr double bar_h = 240;
  const double legend_top = box.y + box.h + 62;
  const double notes_top = legend_top + 20.0 * static_cast<double>(entries.size()) + 14;
  const double height = std::max(notes_top + 16.0 * static_cast<double>(notes.size()) + 10,
                                 plot_top + bar_h + 50);
  Writer out(page_width, height);
  out.text(page_width / 2, 30, title,
           {{"text-anchor", "middle"}, {"font-size", "17"}, {"font-weight", "bold"}});
  out.open("defs");
  out.open("pattern", {{"id", "map-hatch"}, {"width", "6"}, {"height", "6"},
                       {"patternUnits", "userSpaceOnUse"}, {"patternTransform", "rotate(45)"}});
  out.leaf("rect", {{"width", "6"}, {"height", "6"}, {"fill", "white"}, {"fill-opacity", "0.35"}});
  out.leaf("line", {{"x1", "0"}, {"y1", "0"}, {"x2", "0"}, {"y2", "6"}, {"stroke", "black"},
                    {"stroke-width", "2.5"}});
  out.close("pattern");
  out.close("defs");

  // The cells, in bin space: runs of equal colour along a row are one
  // rectangle, one path per colour.
  const auto [e_x, f_y] = page(local(0, 0).first, local(0, 0).second);
  const auto [ux, uy] = page(local(1, 0).first, local(1, 0).second);
  const auto [vx, vy] = page(local(0, 1).first, local(0, 1).second);
  char matrix[160];
  std::snprintf(matrix, sizeof matrix, "matrix(%.9g %.9g %.9g %.9g %.9g %.9g)", ux - e_x, uy - f_y,
                vx - e_x, vy - f_y, e_x, f_y);
  // The flag keys lie above the colour levels, so one map can hold both. Its ordering puts value
  // paths first, and the class chosen below relies on every flag key being at least no_k_key.
  constexpr int no_k_key = levels + 1, no_reading_key = levels + 2, empty_key = levels + 3;
  std::map<int, std::string> paths;
  std::string below;
  for (std::int64_t r = 0; r < rows_; ++r) {
    const std::int64_t v0 = edge(r, lines_, rows_), v1 = edge(r + 1, lines_, rows_);
    auto key_of = [&](std::int64_t c) {
      const std::size_t i = static_cast<std::size_t>(r * columns_ + c);
      const Bin& b = bins_[i];
      if (b.no_k > 0) return no_k_key;
      if (b.values == 0) return quantity_.readings ? no_reading_key : empty_key;
      return level_of(scale.t(shown[i]));
    };
    // Extends a run while the key stays the same, then jumps to its end. Keys 5 5 7 give two
    // rectangles, the first two bins wide. Bins with empty_key are left undrawn.
    for (std::int64_t c = 0; c < columns_;) {
      const int key = key_of(c);
      std::int64_t end = c + 1;
      while (end < columns_ && key_of(end) == key) ++end;
      if (key != empty_key) {
        paths[key] += rectangle(edge(c, stations_, columns_), v0, edge(end, stations_, columns_), v1);
      }
      c = end;
    }
    for (std::int64_t c = 0; c < columns_; ++c) {
      const Bin& b = bins_[static_cast<std::size_t>(r * columns_ + c)];
      // Bins with no_k are not hatched, in step with has_below and the legend.
      if (b.below == 0 || b.no_k > 0) continue;
      below += rectangle(edge(c, stations_, columns_), v0, edge(c + 1, stations_, columns_), v1);
    }
  }
  out.open("g", {{"class", "cells"}, {"transform", matrix}, {"shape-rendering", "crispEdges"}});
  for (const auto& [key, d] : paths) {
    const std::string fill = key == no_k_key        ? no_k_colour
                             : key == no_reading_key ? no_reading_colour
                                                     : hex(level_colour(map, key / double{levels}));
    out.leaf("path", {{"class", key >= no_k_key ? "flagged" : "value"}, {"fill", fill}, {"d", d}});
  }
  out.close("g");
  // The hatch fills a rectangle in page units and is clipped to the bins. Filling the bins' own
  // path would put the pattern through the cell matrix as well and distort its lines.
  if (!below.empty()) {
    out.open("clipPath", {{"id", "map-below"}});
    out.leaf("path", {{"transform", matrix}, {"d", below}});
    out.close("clipPath");
    out.leaf("rect", {{"class", "below-limit"}, {"x", num(box.x)}, {"y", num(box.y)},
                      {"width", num(box.w)}, {"height", num(box.h)}, {"fill", "url(#map-hatch)"},
                      {"clip-path", "url(#map-below)"}});
  }

  // The useful area, clipped to the grid's lines.
  {
    // The spacing dy may be negative, so either end of the grid can be the lower one. With lines
    // reaching from -30 to 30, a half width of 50 is cut to 30 and one of 20 is kept.
    const double y_lo = std::min(local(0, 0).second, local(0, static_cast<double>(lines_)).second);
    const double y_hi = std::max(local(0, 0).second, local(0, static_cast<double>(lines_)).second);
    const double a = useful_.half_width ? std::max(y_lo, -*useful_.half_width) : y_lo;
    const double b = useful_.half_width ? std::min(y_hi, *useful_.half_width) : y_hi;
    std::string points;
    for (const auto& [x, y] : {std::pair{useful_.x_from, a}, std::pair{useful_.x_to, a},
                               std::pair{useful_.x_to, b}, std::pair{useful_.x_from, b}}) {
      const auto [px, py] = page(x, y);
      points += num(px) + "," + num(py) + " ";
    }
    points.pop_back();
    out.leaf("polygon", {{"class", "useful-area"}, {"points", points}, {"fill", "none"},
                         {"stroke", "black"}, {"stroke-width", "2"}, {"stroke-dasharray", "8 5"}});
  }
  // The current electrodes.
  out.open("g", {{"class", "electrodes"}, {"font-weight", "bold"}, {"text-anchor", "middle"}});
  for (const auto& [x, name] : {std::pair{0.0, "A"}, std::pair{ab, "B"}}) {
    const auto [px, py] = page(x, 0.0);
    out.leaf("circle", {{"cx", num(px)}, {"cy", num(py)}, {"r", "5"}, {"fill", "black"},
                        {"stroke", "white"}, {"stroke-width", "1.5"}});
    // The white stroke is painted before the fill, so it forms a halo that keeps the letter
    // readable on dark cells.
    out.text(px, py - 9, name, {{"stroke", "white"}, {"stroke-width", "3"}, {"paint-order", "stroke"}});
  }
  out.close("g");
  out.leaf("rect", {{"x", num(box.x)}, {"y", num(box.y)}, {"width", num(box.w)},
                    {"height", num(box.h)}, {"fill", "none"}, {"stroke", "black"}});

  const int x_count = std::max(2, static_cast<int>(box.w / 90));
  const int y_count = std::max(2, static_cast<int>(box.h / 45));
  x_axis(out, box, value_ticks(nice_ticks(wx_lo, wx_hi, x_count)),
         [&](double w) { return box.x + (w - wx_lo) * s; },
         grid_.has_origin() ? "easting (" + length_label(grid_.placement()) + ")"
                            : "x: distance from A along A\u2192B (" +
                                  length_label(grid_.placement()) + ")");
  if (grid_.has_origin()) {
    y_axis(out, box, value_ticks(nice_ticks(wy_lo, wy_hi, y_count)),
           [&](double w) { return box.y + (wy_hi - w) * s; },
           "northing (" + length_label(grid_.placement()) + ")");
  } else {
    // Ticks are chosen in true distances and stretched only when placed. With a stretch of 3, the
    // tick labelled 10 sits at 30 in the plot's own units.
    y_axis(out, box, value_ticks(nice_ticks(wy_lo / stretch, wy_hi / stretch, y_count)),
           [&](double y) { return box.y + (wy_hi - y * stretch) * s; },
           "y: across the lines (" + length_label(grid_.placement()) + ")");
  }

  std::string bar_label = quantity_.label;
  if (quantity_.unit == std::string(voltage_unit)) {
    // Volts in the unit their magnitudes want: 0.75 mV, not 0.00075 V.
    const VoltUnit unit = volt_unit(std::max(std::fabs(scale.lo), std::fabs(scale.hi)));
    // Set after the cells have been coloured and before colour_bar receives the scale.
    scale.label_power = unit.power;
    bar_label += " (" + std::string(unit.name) + ")";
  } else if (!quantity_.unit.empty()) {
    bar_label += " (" + quantity_.unit + ")";
  }
  if (any) {
    colour_bar(out, map, scale, box.x + box.w + 40, plot_top, 18, bar_h, bar_label, "map-colours");
  } else {
    out.text(box.x + box.w + 40, plot_top + 14, "no values to show");
  }
  legend(out, box.x, legend_top, entries);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    out.text(box.x, notes_top + 16.0 * static_cast<double>(i), notes[i],
             {{"class", "note"}, {"font-size", "11"}});
  }
  return out.finish();
}

}  // namespace rhofac::tools
