#include "figures/svg_map.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>

#include "figures/svg_parts.hpp"
#include "gis/grid_files.hpp"
#include "numbers/numbers.hpp"
#include "survey/units.hpp"

namespace rhofac::tools {
namespace {

// Flag colours lie outside both colour maps.
constexpr const char* no_k_colour = "#ff00ff";
constexpr const char* no_reading_colour = "#808080";

// Page layout: the plot's largest size; the colour bar, the north arrow
// and the scale bar sit to its right, the legend and notes below. The page
// is as wide as what it holds.
constexpr double plot_left = 100, plot_top = 56, plot_max_w = 720, plot_max_h = 520;
constexpr double panel_gap = 40, panel_w = 190;
// Room around the grid for the line labels at its ends, in pixels.
constexpr double label_room = 38;
// A plot thinner than this is drawn with its distances across the lines
// stretched (only when it has no ground coordinates to keep true).
constexpr double plot_min_h = 90;

// The first station index (or line index) of bin i of n over count.
std::int64_t edge(std::int64_t i, std::int64_t count, std::int64_t n) {
  return (i * count + n - 1) / n;
}

// A path's rectangle from (u0, v0) to (u1, v1) in bin space, grown by
// (grow_u, grow_v) on every side.
std::string rectangle(std::int64_t u0, std::int64_t v0, std::int64_t u1, std::int64_t v1,
                      double grow_u = 0.0, double grow_v = 0.0) {
  if (grow_u == 0.0 && grow_v == 0.0) {
    return "M" + std::to_string(u0) + " " + std::to_string(v0) + "h" + std::to_string(u1 - u0) +
           "v" + std::to_string(v1 - v0) + "h-" + std::to_string(u1 - u0) + "z";
  }
  // In bin space, where a bin is a pixel or more: a ten-thousandth of one
  // is finer than any page shows.
  const double w = static_cast<double>(u1 - u0) + 2 * grow_u;
  using svg::num;
  return "M" + num(static_cast<double>(u0) - grow_u, 4) + " " +
         num(static_cast<double>(v0) - grow_v, 4) + "h" + num(w, 4) + "v" +
         num(static_cast<double>(v1 - v0) + 2 * grow_v, 4) + "h" + num(-w, 4) + "z";
}

using PagePoint = std::pair<double, double>;
// Ground x (along A->B) and y (across) to the page.
using ToPage = std::function<PagePoint(double, double)>;

PagePoint unit_vector(PagePoint from, PagePoint to) {
  const double dx = to.first - from.first, dy = to.second - from.second;
  const double length = std::hypot(dx, dy);
  if (!(length > 0.0)) return {1.0, 0.0};
  return {dx / length, dy / length};
}

// Text set beyond a point in a page direction: anchored so that it grows
// away from the point, and moved down by half a text height to centre it.
void text_beyond(svg::Writer& out, PagePoint at, PagePoint direction, double gap,
                 const std::string& content) {
  const auto [ux, uy] = direction;
  const double along = gap + 5.0 * std::fabs(uy);
  const char* anchor = ux > 0.35 ? "start" : ux < -0.35 ? "end" : "middle";
  out.text(at.first + ux * along, at.second + uy * along + 4.0, content, {{"text-anchor", anchor}});
}

// The smallest round number (1, 2 or 5 times a power of ten) times unit
// that is at least wanted.
std::int64_t round_multiple(std::int64_t unit, double wanted) {
  for (std::int64_t power = 1;; power *= 10) {
    for (std::int64_t m : {1, 2, 5}) {
      const std::int64_t step = unit * m * power;
      if (static_cast<double>(step) >= wanted || step > std::int64_t{1} << 52) return step;
    }
  }
}

// The largest round length (1, 2 or 5 times a power of ten) up to most.
double round_length_below(double most) {
  const double power = std::pow(10.0, std::floor(std::log10(most)));
  for (double m : {5.0, 2.0, 1.0}) {
    if (m * power <= most) return m * power;
  }
  return power;
}

// "L-3" ... "L3" beyond both ends of every line, or of every second, fifth,
// tenth ... line when they stand too close for a label each.
void line_labels(svg::Writer& out, const Grid& grid, const ToPage& page, double x_first,
                 double x_last, const GridNames& names) {
  const PagePoint along = unit_vector(page(x_first, 0.0), page(x_last, 0.0));
  // Labels of neighbouring lines clear each other when they stand a text's
  // height apart up or down, or a label's width apart sideways.
  double every_wanted = 1.0;
  if (grid.line_count() > 1) {
    const PagePoint a = page(x_first, grid.y(grid.first_line()));
    const PagePoint b = page(x_first, grid.y(grid.first_line() + 1));
    const double up = std::fabs(b.second - a.second), side = std::fabs(b.first - a.first);
    every_wanted = std::min(up > 0 ? 10.0 / up : 1e18, side > 0 ? 24.0 / side : 1e18);
  }
  const std::int64_t every = round_multiple(1, std::min(every_wanted, 1e15));
  out.open("g", {{"class", "line-labels"}, {"font-size", "11"}});
  for (std::int64_t line = grid.first_line(); line <= grid.last_line(); ++line) {
    if (line % every != 0) continue;
    const std::string name = names.line ? names.line(line) : "L" + std::to_string(line);
    const double y = grid.y(line);
    text_beyond(out, page(x_first, y), {-along.first, -along.second}, 6.0, name);
    text_beyond(out, page(x_last, y), along, 6.0, name);
  }
  out.close("g");
}

// Station numbers at round intervals along line 0, on the side away from
// the other lines (below them for both sides), with a tick each.
void station_labels(svg::Writer& out, const Grid& grid, const ToPage& page,
                    const GridNames& names) {
  const std::int64_t count = grid.stations();
  if (count < 2) return;
  const std::int64_t first = grid.station(1), last = grid.station(count);
  const std::int64_t step = grid.station(2) - first;
  const PagePoint p0 = page(grid.x(first), 0.0), p1 = page(grid.x(last), 0.0);
  const double length = std::hypot(p1.first - p0.first, p1.second - p0.second);
  const double wanted = static_cast<double>(last - first) / std::max(1.0, length / 60.0);
  const std::int64_t every = round_multiple(step, std::max(wanted, 1.0));
  const double away = grid.placement().side == Side::right ? 1.0 : -1.0;
  const PagePoint normal = unit_vector(page(0.0, 0.0), page(0.0, away));
  // Round station numbers when they are stations, else every so many from
  // the first.
  std::int64_t start = first;
  const std::int64_t round_start =
      first >= 0 ? (first + every - 1) / every * every : -((-first) / every) * every;
  if (grid.record_of(round_start) >= 0) start = round_start;
  out.open("g", {{"class", "station-labels"},
                 {"font-size", "10"},
                 {"stroke", "white"},
                 {"stroke-width", "3"},
                 {"paint-order", "stroke"}});
  for (std::int64_t station = start; station <= last; station += every) {
    // The lines' names stand at the grid's ends, beside the end stations.
    if (station == last && station != first && count > 2) break;
    const PagePoint at = page(grid.x(station), 0.0);
    out.leaf("line", {{"x1", svg::num(at.first)},
                      {"y1", svg::num(at.second)},
                      {"x2", svg::num(at.first + 5.0 * normal.first)},
                      {"y2", svg::num(at.second + 5.0 * normal.second)},
                      {"stroke", "black"},
                      {"stroke-width", "1"}});
    text_beyond(out, at, normal, 8.0,
                names.station ? names.station(station) : std::to_string(station));
    if (last - station < every) break;
  }
  out.close("g");
}

// Grid north up, with the direction from A to B drawn at its azimuth.
constexpr const char* azimuth_colour = "#c00000";
void north_arrow(svg::Writer& out, double cx, double cy, double azimuth) {
  using svg::num;
  constexpr double r = 26;
  double shown = std::fmod(azimuth, 360.0);
  if (shown < 0) shown += 360.0;
  const double a = shown * std::numbers::pi / 180.0;
  const double ux = std::sin(a), uy = -std::cos(a);
  out.open("g", {{"class", "north-arrow"}});
  out.leaf("circle",
           {{"cx", num(cx)}, {"cy", num(cy)}, {"r", num(r)}, {"fill", "none"}, {"stroke", "#999"}});
  out.leaf("line", {{"x1", num(cx)},
                    {"y1", num(cy + r)},
                    {"x2", num(cx)},
                    {"y2", num(cy - r)},
                    {"stroke", "black"},
                    {"stroke-width", "1.2"}});
  out.leaf("polygon",
           {{"points", num(cx) + "," + num(cy - r - 2) + " " + num(cx - 5) + "," +
                           num(cy - r + 10) + " " + num(cx + 5) + "," + num(cy - r + 10)},
            {"fill", "black"}});
  out.text(cx, cy - r - 6, "N", {{"text-anchor", "middle"}, {"font-weight", "bold"}});
  // The arrow: a shaft from the centre and a head at the circle.
  const double hx = cx + ux * (r - 9), hy = cy + uy * (r - 9);
  out.leaf("line", {{"class", "azimuth"},
                    {"x1", num(cx)},
                    {"y1", num(cy)},
                    {"x2", num(hx)},
                    {"y2", num(hy)},
                    {"stroke", azimuth_colour},
                    {"stroke-width", "3"}});
  const double tx = cx + ux * r, ty = cy + uy * r;
  out.leaf("polygon",
           {{"points", num(tx) + "," + num(ty) + " " + num(hx - uy * 5) + "," + num(hy + ux * 5) +
                           " " + num(hx + uy * 5) + "," + num(hy - ux * 5)},
            {"fill", azimuth_colour}});
  out.text(cx, cy + r + 17, "A\u2192B " + svg::label(shown) + "\u00b0 from grid north",
           {{"text-anchor", "middle"}, {"font-size", "11"}});
  out.close("g");
}

// A bar of a round length in the layout's unit, at most most_px long.
void scale_bar(svg::Writer& out, double x, double y, double px_per_unit, double most_px,
               const std::string& unit) {
  using svg::num;
  const double length = round_length_below(most_px / px_per_unit);
  const double w = length * px_per_unit;
  out.open("g", {{"class", "scale-bar"}, {"font-size", "11"}});
  out.leaf("rect",
           {{"x", num(x)}, {"y", num(y)}, {"width", num(w)}, {"height", "5"}, {"fill", "black"}});
  for (const double at : {x, x + w / 2, x + w}) {
    out.leaf("line", {{"x1", num(at)},
                      {"y1", num(y - 4)},
                      {"x2", num(at)},
                      {"y2", num(y + 5)},
                      {"stroke", "black"}});
  }
  out.text(x, y - 7, "0", {{"text-anchor", "middle"}});
  out.text(x + w, y - 7, svg::label(length) + " " + unit, {{"text-anchor", "middle"}});
  out.close("g");
}

// Characters, not bytes, for the width a text takes.
double utf8_length(const std::string& text) {
  double n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A ground coordinate to the nearest step a pixel of the map can show.
std::string coordinate(double value, double units_per_px) {
  const int decimals =
      std::clamp(static_cast<int>(-std::floor(std::log10(std::max(units_per_px, 1e-12)))), 0, 9);
  char text[plain_text_max];
  return {text, static_cast<std::size_t>(fixed_places_text(value, decimals, text))};
}

}  // namespace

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
    bin.mantissa *= std::frexp(value, &e);
    bin.exponent += e;
    ++bin.nonzero;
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
  if (value != 0.0 && (min_abs_ == 0.0 || std::fabs(value) < min_abs_)) min_abs_ = std::fabs(value);
}

// What each bin shows; the colour scale spans exactly these, so the ends
// of the colour bar are the map's extreme colours.
struct MapShown {
  std::vector<double> values;  // a bin each
  svg::Scale scale;
  svg::ColourMap map = svg::ColourMap::sequential;
  bool geometric = false;  // bins are geometric means (a logarithmic scale)
  bool any = false;        // some bin has a value
};

// The cells' flags the legend names.
struct MapFlags {
  bool no_k = false, no_reading = false, below = false;
};

// Bin space (station index u, line index v) to the ground, and the ground
// to the page: the scale without room around the grid, then with room for
// the labels at that scale. A grid too thin to read is drawn with its
// distances across the lines stretched, unless it has ground coordinates
// to keep true.
class MapFrame {
 public:
  // also: points beside the grid, A and B, that the map shows too.
  MapFrame(const Grid& grid, std::int64_t stations, std::int64_t lines,
           std::vector<std::pair<double, double>> also)
      : grid_(grid), stations_(stations), lines_(lines), also_(std::move(also)) {
    x0_ = grid.x(grid.station(1));
    dx_ = grid.x(grid.station(2)) - x0_;
    dy_ = grid.y(grid.first_line() + 1) - grid.y(grid.first_line());
    if (!(std::fabs(dy_) > 0.0) || !is_finite(dy_))
      dy_ = std::fabs(dx_) > 0.0 ? std::fabs(dx_) : 1.0;
    y0_ = grid.y(grid.first_line());
    bound();
    s_ = fit();
    if (!grid.has_origin() && (wy_hi_ - wy_lo_) * s_ < plot_min_h) {
      stretch_ = plot_min_h / ((wy_hi_ - wy_lo_) * s_);
      bound();
      s_ = fit();
    }
    pad_px_ = label_room;
    bound();
    s_ = fit();
    box_ = svg::Box{plot_left, plot_top, (wx_hi_ - wx_lo_) * s_, (wy_hi_ - wy_lo_) * s_};
  }
  std::pair<double, double> local(double u, double v) const {
    return {x0_ - dx_ / 2 + u * dx_, y0_ - dy_ / 2 + v * dy_};
  }
  std::pair<double, double> world(double x, double y) const {
    if (grid_.has_origin()) {
      const Ground g = grid_.ground(x, y);
      return {g.easting, g.northing};
    }
    return {x, stretch_ * y};
  }
  std::pair<double, double> page(double x, double y) const {
    const auto [wx, wy] = world(x, y);
    return {box_.x + (wx - wx_lo_) * s_, box_.y + (wy_hi_ - wy) * s_};
  }
  const svg::Box& box() const { return box_; }
  double scale() const { return s_; }  // pixels a unit of the ground
  double stretch() const { return stretch_; }
  double wx_lo() const { return wx_lo_; }
  double wx_hi() const { return wx_hi_; }
  double wy_lo() const { return wy_lo_; }
  double wy_hi() const { return wy_hi_; }

 private:
  void bound() {
    std::vector<std::pair<double, double>> corners = {
        local(0, 0),
        local(static_cast<double>(stations_), 0),
        local(0, static_cast<double>(lines_)),
        local(static_cast<double>(stations_), static_cast<double>(lines_)),
        {0.0, 0.0},
        {grid_.b_x(), 0.0}};
    corners.insert(corners.end(), also_.begin(), also_.end());
    bool first = true;
    for (const auto& [x, y] : corners) {
      const auto [wx, wy] = world(x, y);
      if (first) wx_lo_ = wx_hi_ = wx, wy_lo_ = wy_hi_ = wy, first = false;
      wx_lo_ = std::min(wx_lo_, wx), wx_hi_ = std::max(wx_hi_, wx);
      wy_lo_ = std::min(wy_lo_, wy), wy_hi_ = std::max(wy_hi_, wy);
    }
    const double pad = pad_px_ / s_;
    wx_lo_ -= pad, wx_hi_ += pad, wy_lo_ -= pad, wy_hi_ += pad;
  }
  double fit() const {
    return std::min(plot_max_w / (wx_hi_ - wx_lo_), plot_max_h / (wy_hi_ - wy_lo_));
  }

  const Grid& grid_;
  std::int64_t stations_, lines_;
  std::vector<std::pair<double, double>> also_;
  double x0_ = 0, dx_ = 0, y0_ = 0, dy_ = 0;
  double stretch_ = 1.0, pad_px_ = 0.0, s_ = 1.0;
  double wx_lo_ = 0, wx_hi_ = 0, wy_lo_ = 0, wy_hi_ = 0;
  svg::Box box_{};
};

// Where the pieces beside and below the map go, and the page's size.
struct MapPage {
  double panel_x, bar_h, compass_top, compass_h, legend_top, notes_top, width, height;
  bool has_crs;
};

MapShown MapSampler::shown() const {
  MapShown out;
  out.geometric = any_ && svg::choose_scale(lo_, hi_, min_abs_).kind == svg::ScaleKind::log;
  out.values.assign(bins_.size(), 0.0);
  double lo = 0, hi = 0, min_abs = 0;
  for (std::size_t i = 0; i < bins_.size(); ++i) {
    const Bin& b = bins_[i];
    if (b.values == 0 || b.no_k > 0) continue;
    // On a logarithmic scale every value is positive.
    const double v =
        out.geometric
            ? std::exp2((std::log2(std::fabs(b.mantissa)) + static_cast<double>(b.exponent)) /
                        b.nonzero)
            : b.sum / b.values;
    out.values[i] = v;
    if (!out.any) lo = hi = v, out.any = true;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    if (v != 0.0 && (min_abs == 0.0 || std::fabs(v) < min_abs)) min_abs = std::fabs(v);
  }
  out.scale = svg::choose_scale(lo, hi, min_abs);
  out.map = out.scale.signed_range() ? svg::ColourMap::diverging : svg::ColourMap::sequential;
  return out;
}

MapFlags MapSampler::flags() const {
  MapFlags f;
  for (const Bin& b : bins_) {
    f.no_k |= b.no_k > 0;
    f.no_reading |= b.cells == 0 || (b.values == 0 && b.no_k == 0);
    f.below |= b.below > 0 && b.no_k == 0;
  }
  f.no_reading &= quantity_.readings;
  return f;
}

// The useful area's corners on the ground, as drawn: clipped to the grid's
// lines.
std::array<std::pair<double, double>, 4> MapSampler::useful_corners(const MapFrame& frame) const {
  const double y_first = frame.local(0, 0).second;
  const double y_last = frame.local(0, static_cast<double>(lines_)).second;
  const double y_lo = std::min(y_first, y_last), y_hi = std::max(y_first, y_last);
  const double a = useful_.half_width ? std::max(y_lo, -*useful_.half_width) : y_lo;
  const double b = useful_.half_width ? std::min(y_hi, *useful_.half_width) : y_hi;
  return {{{useful_.x_from, a}, {useful_.x_to, a}, {useful_.x_to, b}, {useful_.x_from, b}}};
}

SvgLegend MapSampler::legend_entries(
    const MapFrame& frame, const MapFlags& flags,
    const std::array<std::pair<double, double>, 4>& corners) const {
  using svg::LegendEntry;
  std::vector<LegendEntry> entries;
  if (!setups_.empty()) {
    entries.push_back({LegendEntry::Swatch::marker, "black",
                       "A, B: current electrodes of each setup, named by it"});
    const double from = useful_.x_from / grid_.b_x(), to = useful_.x_to / grid_.b_x();
    const bool third = std::fabs(from - 1.0 / 3) < 1e-6 && std::fabs(to - 2.0 / 3) < 1e-6;
    entries.push_back(
        {LegendEntry::Swatch::dashed_outline, "black",
         "useful areas: " +
             (third ? std::string("the middle third")
                    : svg::label(from) + " to " + svg::label(to)) +
             " of each setup's AB" +
             (useful_.half_width ? ", up to " + svg::label(*useful_.half_width) + " across it"
                                 : std::string(", every line"))});
  } else {
    entries.push_back({LegendEntry::Swatch::marker, "black", "A, B: current electrodes"});
  }
  if (setups_.empty())
    entries.push_back({LegendEntry::Swatch::dashed_outline, "black",
                       "useful area: x " + svg::label(useful_.x_from) + " to " +
                           svg::label(useful_.x_to) + " along A\u2192B" +
                           (useful_.half_width ? ", |y| up to " + svg::label(*useful_.half_width)
                                               : std::string(", every line"))});
  if (grid_.has_origin() && setups_.empty()) {
    // On a turned map the area is read off its eastings and northings.
    std::string text = "its corners (easting, northing):";
    for (const auto& [x, y] : corners) {
      const Ground g = grid_.ground(x, y);
      const double per_px = 1.0 / frame.scale();
      text += " (" + coordinate(g.easting, per_px) + ", " + coordinate(g.northing, per_px) + ")";
    }
    entries.push_back({LegendEntry::Swatch::none, "", text});
  }
  if (flags.no_k) {
    entries.push_back({LegendEntry::Swatch::fill, no_k_colour, "K zero or not finite"});
  }
  if (flags.no_reading) {
    entries.push_back({LegendEntry::Swatch::fill, no_reading_colour,
                       quantity_.readings ? "no reading" : "no value"});
  }
  if (flags.below) {
    std::string what = "|dV| below --min-voltage " + plain_string(*quantity_.min_voltage) + " V";
    if (quantity_.chargeability) {
      what += ", or its IP voltage at " + plain_string(*quantity_.chargeability) + " mV/V";
    }
    entries.push_back({LegendEntry::Swatch::hatch, "url(#map-hatch)", what});
  }
  return entries;
}

std::vector<std::string> MapSampler::notes(const MapShown& shown, const MapFrame& frame) const {
  std::vector<std::string> notes;
  notes.push_back(names_.line ? std::string("lines named at their ends, stations along the line of "
                                            "the first setup's A and B")
                  : !station_numbers_
                      ? std::string("L-1, L0, L1 ...: the readings' lines, numbered across from "
                                    "the line of A and B")
                      : std::string("L-1, L0, L1 ...: line numbers at the ends of the "
                                    "lines; numbers along line 0: its stations"));
  if (columns_ < stations_ || rows_ < lines_) {
    notes.push_back(std::to_string(stations_) + " stations x " + std::to_string(lines_) +
                    " lines shown as " + std::to_string(columns_) + " x " + std::to_string(rows_) +
                    " bins, each the " + (shown.geometric ? "geometric " : "") +
                    "mean of its cells; a bin is flagged when any of its cells is");
  }
  for (const std::string& note : overlay_.notes) notes.push_back(note);
  if (frame.stretch() != 1.0) {
    notes.push_back("distances across the lines drawn " +
                    svg::label(std::round(frame.stretch() * 10) / 10) +
                    " times longer than along them");
  }
  return notes;
}

// Beside the map: the colour bar as tall as the map, less the room the
// north arrow and the scale bar take below it; below it the legend and
// the notes. The page is as wide as what it holds.
MapPage MapSampler::page_of(const MapFrame& frame, const std::vector<svg::LegendEntry>& entries,
                            const std::vector<std::string>& notes) const {
  const svg::Box& box = frame.box();
  MapPage p{};
  p.panel_x = box.x + box.w + panel_gap;
  p.compass_h = grid_.has_origin() ? 150 : 0;
  p.bar_h = std::clamp(box.h - p.compass_h - 30, 160.0, 320.0);
  p.compass_top = plot_top + p.bar_h + 40;
  p.has_crs = grid_.has_origin() && !grid_.placement().crs.empty();
  p.legend_top = box.y + box.h + 62 + (p.has_crs ? 18 : 0);
  // Text widths at 6.6 pixels a character, a little more than the font's
  // average, so nothing is cut at the page's edge.
  double text_w = 0;
  for (const svg::LegendEntry& e : entries) {
    text_w = std::max(text_w, 32 + 6.6 * utf8_length(e.text));
  }
  for (const std::string& n : notes) text_w = std::max(text_w, 6.0 * utf8_length(n));
  // Text as wide as to run under the panel starts below it (a wide, low
  // map's north arrow and scale bar reach below the map).
  const double panel_bottom = p.compass_top + p.compass_h + 10;
  if (box.x + text_w > p.panel_x && p.legend_top < panel_bottom) p.legend_top = panel_bottom;
  p.notes_top = p.legend_top + 20.0 * static_cast<double>(entries.size()) + 14;
  p.height = std::max(p.notes_top + 16.0 * static_cast<double>(notes.size()) + 10, panel_bottom);
  p.width = std::ceil(std::max(p.panel_x + panel_w, box.x + text_w + 20));
  return p;
}

// The hatch of cells below the receiver's limit.
void MapSampler::draw_defs(svg::Writer& out) {
  out.open("defs");
  out.open("pattern", {{"id", "map-hatch"},
                       {"width", "6"},
                       {"height", "6"},
                       {"patternUnits", "userSpaceOnUse"},
                       {"patternTransform", "rotate(45)"}});
  out.leaf("rect", {{"width", "6"}, {"height", "6"}, {"fill", "white"}, {"fill-opacity", "0.35"}});
  out.leaf("line", {{"x1", "0"},
                    {"y1", "0"},
                    {"x2", "0"},
                    {"y2", "6"},
                    {"stroke", "black"},
                    {"stroke-width", "2.5"}});
  out.close("pattern");
  out.close("defs");
}

// The cells, in bin space: runs of equal colour along a row are one
// rectangle, one path per colour; the cells below the receiver's limit
// hatched over them.
void MapSampler::draw_cells(svg::Writer& out, const MapFrame& frame, const MapShown& shown) const {
  using svg::num;
  const auto [e_x, f_y] = frame.page(frame.local(0, 0).first, frame.local(0, 0).second);
  const auto [ux, uy] = frame.page(frame.local(1, 0).first, frame.local(1, 0).second);
  const auto [vx, vy] = frame.page(frame.local(0, 1).first, frame.local(0, 1).second);
  std::string matrix = "matrix(";
  for (const double value : {ux - e_x, uy - f_y, vx - e_x, vy - f_y, e_x, f_y}) {
    char text[plain_text_max];
    if (matrix.size() > 7) matrix += ' ';
    matrix.append(text, static_cast<std::size_t>(general_text(value, 9, text)));
  }
  matrix += ')';
  // Turned cells meet at edges no pixel centre need fall on: each is grown
  // by a third of a pixel, so no gap between them shows the page.
  const double grow_u = 0.33 / std::max(std::hypot(ux - e_x, uy - f_y), 1e-9);
  const double grow_v = 0.33 / std::max(std::hypot(vx - e_x, vy - f_y), 1e-9);
  constexpr int levels = svg::levels;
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
      return svg::level_of(shown.scale.t(shown.values[i]));
    };
    for (std::int64_t c = 0; c < columns_;) {
      const int key = key_of(c);
      std::int64_t end = c + 1;
      while (end < columns_ && key_of(end) == key) ++end;
      if (key != empty_key) {
        paths[key] += rectangle(edge(c, stations_, columns_), v0, edge(end, stations_, columns_),
                                v1, grow_u, grow_v);
      }
      c = end;
    }
    for (std::int64_t c = 0; c < columns_; ++c) {
      const Bin& b = bins_[static_cast<std::size_t>(r * columns_ + c)];
      if (b.below == 0 || b.no_k > 0) continue;
      below += rectangle(edge(c, stations_, columns_), v0, edge(c + 1, stations_, columns_), v1);
    }
  }
  out.open("g", {{"class", "cells"}, {"transform", matrix}, {"shape-rendering", "crispEdges"}});
  for (const auto& [key, d] : paths) {
    const std::string fill = key == no_k_key ? no_k_colour
                             : key == no_reading_key
                                 ? no_reading_colour
                                 : svg::hex(svg::level_colour(shown.map, key / double{levels}));
    out.leaf("path", {{"class", key >= no_k_key ? "flagged" : "value"}, {"fill", fill}, {"d", d}});
  }
  out.close("g");
  if (below.empty()) return;
  const svg::Box& box = frame.box();
  out.open("clipPath", {{"id", "map-below"}});
  out.leaf("path", {{"transform", matrix}, {"d", below}});
  out.close("clipPath");
  out.leaf("rect", {{"class", "below-limit"},
                    {"x", num(box.x)},
                    {"y", num(box.y)},
                    {"width", num(box.w)},
                    {"height", num(box.h)},
                    {"fill", "url(#map-hatch)"},
                    {"clip-path", "url(#map-below)"}});
}

// On the map: the useful area, the current electrodes, the lines' and
// stations' labels and the frame.
void MapSampler::draw_marks(svg::Writer& out, const MapFrame& frame,
                            const std::array<std::pair<double, double>, 4>& corners) const {
  draw_electrodes(out, frame, corners);
  const ToPage to_page = [&](double x, double y) { return frame.page(x, y); };
  line_labels(out, grid_, to_page, frame.local(0, 0).first,
              frame.local(static_cast<double>(stations_), 0).first, names_);
  if (station_numbers_) station_labels(out, grid_, to_page, names_);
  const svg::Box& box = frame.box();
  svg::frame(out, box);
}

std::array<std::pair<double, double>, 4> MapSampler::setup_corners(
    const SetupMark& s, const std::array<std::pair<double, double>, 4>& grid_corners) const {
  const double ab = grid_.b_x();
  const double dx = s.bx - s.ax, dy = s.by - s.ay;
  const double t_from = useful_.x_from / ab, t_to = useful_.x_to / ab;
  // Across the setup's own AB, as far as the grid's area reaches across.
  const double length = std::hypot(dx, dy);
  const double nx = length > 0 ? -dy / length : 0.0, ny = length > 0 ? dx / length : 1.0;
  const double lo = grid_corners[0].second, hi = grid_corners[2].second;
  std::array<std::pair<double, double>, 4> out;
  const std::pair<double, double> at[] = {{t_from, lo}, {t_to, lo}, {t_to, hi}, {t_from, hi}};
  for (std::size_t i = 0; i < 4; ++i) {
    // A setup along the grid's lines (the crew's setups are) spans the
    // grid's lines; one turned to them, as far across its own AB.
    out[i] = dy == 0.0 ? std::pair{s.ax + at[i].first * dx, at[i].second}
                       : std::pair{s.ax + at[i].first * dx + at[i].second * nx,
                                   s.ay + at[i].first * dy + at[i].second * ny};
  }
  return out;
}

std::vector<MapSampler::Marked> MapSampler::marked() const {
  const MapFrame frame(grid_, stations_, lines_, {});
  const std::array<std::pair<double, double>, 4> corners = useful_corners(frame);
  std::vector<Marked> marks;
  if (setups_.empty()) {
    marks.push_back({"", {0.0, 0.0}, {grid_.b_x(), 0.0}, corners});
    return marks;
  }
  for (const SetupMark& s : setups_) {
    marks.push_back({s.id, {s.ax, s.ay}, {s.bx, s.by}, setup_corners(s, corners)});
  }
  return marks;
}

// The useful areas and the current electrodes: the grid's one A and B, or
// every setup's.
void MapSampler::draw_electrodes(SvgWriter& out, const MapFrame& frame,
                                 const std::array<std::pair<double, double>, 4>& corners) const {
  using svg::num;
  auto outline = [&](const std::array<std::pair<double, double>, 4>& area) {
    std::string points;
    for (const auto& [x, y] : area) {
      const auto [px, py] = frame.page(x, y);
      points += num(px) + "," + num(py) + " ";
    }
    points.pop_back();
    out.leaf("polygon", {{"class", "useful-area"},
                         {"points", points},
                         {"fill", "none"},
                         {"stroke", "black"},
                         {"stroke-width", "2"},
                         {"stroke-dasharray", "8 5"}});
  };
  struct Mark {
    double x, y;
    std::string name;
  };
  std::vector<Mark> marks;
  if (setups_.empty()) {
    outline(corners);
    marks = {{0.0, 0.0, "A"}, {grid_.b_x(), 0.0, "B"}};
  }
  for (const SetupMark& s : setups_) {
    outline(setup_corners(s, corners));
    marks.push_back({s.ax, s.ay, "A " + s.id});
    marks.push_back({s.bx, s.by, "B " + s.id});
  }
  out.open("g", {{"class", "electrodes"}, {"font-weight", "bold"}, {"text-anchor", "middle"}});
  for (const Mark& mark : marks) {
    const auto [px, py] = frame.page(mark.x, mark.y);
    out.leaf("circle", {{"cx", num(px)},
                        {"cy", num(py)},
                        {"r", "5"},
                        {"fill", "black"},
                        {"stroke", "white"},
                        {"stroke-width", "1.5"}});
    out.text(px, py - 9, mark.name,
             {{"stroke", "white"}, {"stroke-width", "3"}, {"paint-order", "stroke"}});
  }
  out.close("g");
}

// Eastings and northings, or x along A->B and y across the lines.
namespace {

// Round ticks from lo to hi, count of them or more: at least three inside
// where they stand apart by gap pixels at scale pixels a unit (a narrow
// map of eastings in the hundred thousands got one).
std::vector<double> map_ticks(double lo, double hi, int count, double scale, double gap) {
  auto inside = [&](const std::vector<double>& ticks) {
    return std::count_if(ticks.begin(), ticks.end(), [&](double t) { return t >= lo && t <= hi; });
  };
  std::vector<double> best = svg::nice_ticks(lo, hi, count);
  for (int more = count + 1; inside(best) < 3 && more <= 12; ++more) {
    std::vector<double> ticks = svg::nice_ticks(lo, hi, more);
    if (ticks.size() < 2 || (ticks[1] - ticks[0]) * scale < gap) break;
    best = std::move(ticks);
  }
  return best;
}

// Ticks without labels on the map's top and right sides, where the
// labelled ones are at the bottom and the left.
void far_side_ticks(svg::Writer& out, const svg::Box& box, const std::vector<double>& along,
                    const std::function<double(double)>& x_at, const std::vector<double>& across,
                    const std::function<double(double)>& y_at) {
  using svg::num;
  std::string d;
  for (const double t : along) {
    const double x = x_at(t);
    if (x < box.x - 0.5 || x > box.x + box.w + 0.5) continue;
    d += "M" + num(x) + " " + num(box.y) + "v5";
  }
  for (const double t : across) {
    const double y = y_at(t);
    if (y < box.y - 0.5 || y > box.y + box.h + 0.5) continue;
    d += "M" + num(box.x + box.w) + " " + num(y) + "h-5";
  }
  if (!d.empty()) out.leaf("path", {{"class", "far-ticks"}, {"d", d}, {"stroke", "black"}});
}

}  // namespace

void MapSampler::draw_axes(svg::Writer& out, const MapFrame& frame) const {
  const svg::Box& box = frame.box();
  const double s = frame.scale(), stretch = frame.stretch();
  const double wx_lo = frame.wx_lo(), wy_hi = frame.wy_hi();
  const int x_count = std::max(2, static_cast<int>(box.w / 90));
  const int y_count = std::max(2, static_cast<int>(box.h / 45));
  const std::string unit = length_label(grid_.placement());
  const std::vector<double> along = map_ticks(wx_lo, frame.wx_hi(), x_count, s, 70);
  const std::function<double(double)> x_at = [&](double w) { return box.x + (w - wx_lo) * s; };
  svg::x_axis(out, box, svg::value_ticks(along), x_at,
              grid_.has_origin() ? "easting (" + unit + ")"
                                 : "x: distance from A along A\u2192B (" + unit + ")");
  if (grid_.has_origin()) {
    const std::vector<double> across = map_ticks(frame.wy_lo(), wy_hi, y_count, s, 20);
    const std::function<double(double)> y_at = [&](double w) { return box.y + (wy_hi - w) * s; };
    svg::y_axis(out, box, svg::value_ticks(across), y_at, "northing (" + unit + ")");
    far_side_ticks(out, box, along, x_at, across, y_at);
  } else {
    svg::y_axis(
        out, box,
        svg::value_ticks(svg::nice_ticks(frame.wy_lo() / stretch, wy_hi / stretch, y_count)),
        [&](double y) { return box.y + (wy_hi - y * stretch) * s; },
        "y: across the lines (" + unit + ")");
  }
}

// Beside the map: the colour bar, and on the ground the north arrow and
// the scale bar; under it the coordinate system.
void MapSampler::draw_panel(svg::Writer& out, const MapFrame& frame, MapShown& shown,
                            const MapPage& p) const {
  std::string bar_label = quantity_.label;
  if (quantity_.unit == std::string(voltage_unit)) {
    // Volts in the unit their magnitudes want: 0.75 mV, not 0.00075 V.
    const VoltUnit unit = volt_unit(std::max(std::fabs(shown.scale.lo), std::fabs(shown.scale.hi)));
    shown.scale.label_power = unit.power;
    bar_label += " (" + std::string(unit.name) + ")";
  } else if (!quantity_.unit.empty()) {
    bar_label += " (" + quantity_.unit + ")";
  }
  if (shown.any) {
    svg::colour_bar(out, shown.map, shown.scale, p.panel_x, plot_top, 18, p.bar_h, bar_label,
                    "map-colours");
  } else {
    out.text(p.panel_x, plot_top + 14, "no values to show");
  }
  if (grid_.has_origin()) {
    north_arrow(out, p.panel_x + 60, p.compass_top + 36, grid_.placement().azimuth);
    scale_bar(out, p.panel_x + 10, p.compass_top + 120, frame.scale(), panel_w - 50,
              length_label(grid_.placement()));
  }
  if (p.has_crs) {
    const svg::Box& box = frame.box();
    out.text(box.x + box.w / 2, box.y + box.h + 60,
             "coordinate reference system: " + grid_.placement().crs,
             {{"class", "crs"}, {"text-anchor", "middle"}});
  }
}

std::string MapSampler::svg(const std::string& title) const {
  MapShown values = shown();
  std::vector<std::pair<double, double>> also;
  for (const SetupMark& s : setups_) {
    also.emplace_back(s.ax, s.ay);
    also.emplace_back(s.bx, s.by);
  }
  const MapFrame frame(grid_, stations_, lines_, std::move(also));
  const std::array<std::pair<double, double>, 4> corners = useful_corners(frame);
  // A gridded map draws no cells, so none of the cells' flags.
  const std::vector<svg::LegendEntry> entries =
      legend_entries(frame, overlay_.grid ? MapFlags{} : flags(), corners);
  const std::vector<std::string> said = notes(values, frame);
  const MapPage p = page_of(frame, entries, said);
  svg::Writer out(p.width, p.height);
  out.text(p.width / 2, 30, title,
           {{"text-anchor", "middle"}, {"font-size", "17"}, {"font-weight", "bold"}});
  draw_defs(out);
  if (overlay_.grid) {
    draw_gridded(out, frame, values);
  } else {
    draw_cells(out, frame, values);
  }
  draw_contours(out, frame);
  draw_marks(out, frame, corners);
  draw_axes(out, frame);
  draw_panel(out, frame, values, p);
  svg::legend(out, frame.box().x, p.legend_top, entries);
  for (std::size_t i = 0; i < said.size(); ++i) {
    out.text(frame.box().x, p.notes_top + 16.0 * static_cast<double>(i), said[i],
             {{"class", "note"}, {"font-size", "11"}});
  }
  return out.finish();
}

namespace {

std::string base64(const std::string& bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const auto byte = [&](std::size_t k) {
      return k < bytes.size() ? static_cast<unsigned>(static_cast<unsigned char>(bytes[k])) : 0U;
    };
    const unsigned n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    text += digits[n >> 18 & 63];
    text += digits[n >> 12 & 63];
    text += i + 1 < bytes.size() ? digits[n >> 6 & 63] : '=';
    text += i + 2 < bytes.size() ? digits[n & 63] : '=';
  }
  return text;
}

std::string matrix_text(const std::array<double, 6>& m) {
  std::string text = "matrix(";
  for (std::size_t i = 0; i < m.size(); ++i) {
    char number[plain_text_max];
    if (i > 0) text += ' ';
    text.append(number, static_cast<std::size_t>(general_text(m[i], 9, number)));
  }
  return text + ")";
}

// The overlay's frame to the page.
PagePoint overlay_page(const MapFrame& frame, const std::array<double, 6>& t, double u, double v) {
  return frame.page(t[0] * u + t[1] * v + t[2], t[3] * u + t[4] * v + t[5]);
}

}  // namespace

// The grid's nodes as a picture of the map's colours, each node the cell
// around it, placed on the page by the overlay's turn; no value, no colour.
void MapSampler::draw_gridded(svg::Writer& out, const MapFrame& frame,
                              const MapShown& shown) const {
  const Gridded& g = *overlay_.grid;
  std::vector<unsigned char> rgba(static_cast<std::size_t>(g.columns * g.rows) * 4, 0);
  for (std::size_t i = 0; i < g.values.size(); ++i) {
    const double v = g.values[i];
    if (!is_finite(v) || (shown.scale.kind == svg::ScaleKind::log && !(v > 0))) continue;
    const svg::Rgb c =
        svg::level_colour(shown.map, svg::level_of(shown.scale.t(v)) / double{svg::levels});
    rgba[4 * i] = static_cast<unsigned char>(c.r);
    rgba[4 * i + 1] = static_cast<unsigned char>(c.g);
    rgba[4 * i + 2] = static_cast<unsigned char>(c.b);
    rgba[4 * i + 3] = 255;
  }
  std::string png, error;
  if (!png_bytes(rgba, g.columns, g.rows, png, error)) return;
  // Pixel (0, 0) at the grid's north-west corner, a pixel a cell.
  const std::array<double, 6>& t = overlay_.to_grid;
  const auto [ex, ey] = overlay_page(frame, t, g.west, g.north);
  const auto [ux, uy] = overlay_page(frame, t, g.west + g.cell, g.north);
  const auto [vx, vy] = overlay_page(frame, t, g.west, g.north - g.cell);
  out.leaf("image", {{"class", "gridded"},
                     {"width", std::to_string(g.columns)},
                     {"height", std::to_string(g.rows)},
                     {"preserveAspectRatio", "none"},
                     {"transform", matrix_text({ux - ex, uy - ey, vx - ex, vy - ey, ex, ey})},
                     {"href", "data:image/png;base64," + base64(png)}});
}

// The contour lines, each labelled once where it is long enough to carry
// its level, the label on a halo of the page's colour.
void MapSampler::draw_contours(svg::Writer& out, const MapFrame& frame) const {
  if (overlay_.contours.empty()) return;
  out.open(
      "g",
      {{"class", "contours"}, {"fill", "none"}, {"stroke", "#202020"}, {"stroke-width", "0.8"}});
  struct Label {
    PagePoint at;
    std::string text;
  };
  std::vector<Label> labels;
  for (const ContourLine& line : overlay_.contours) {
    std::string d;
    std::vector<PagePoint> page;
    for (const auto& [u, v] : line.points)
      page.push_back(overlay_page(frame, overlay_.to_grid, u, v));
    double length = 0;
    for (std::size_t i = 0; i < page.size(); ++i) {
      d += (i == 0 ? "M" : "L") + svg::num(page[i].first) + " " + svg::num(page[i].second);
      if (i > 0) {
        length +=
            std::hypot(page[i].first - page[i - 1].first, page[i].second - page[i - 1].second);
      }
    }
    out.leaf("path", {{"d", d}});
    if (length < 90 || labels.size() >= 80) continue;
    // Each line's label a golden turn further along than the last one's,
    // so that the labels of nested rings do not stack.
    const double at = std::fmod(0.5 + 0.618034 * static_cast<double>(labels.size()), 1.0);
    double along = 0;
    for (std::size_t i = 1; i < page.size(); ++i) {
      along += std::hypot(page[i].first - page[i - 1].first, page[i].second - page[i - 1].second);
      if (along >= length * at) {
        labels.push_back({page[i], svg::label(line.level, 4)});
        break;
      }
    }
  }
  out.close("g");
  // In italics, to stand apart from the stations' numbers along line 0.
  out.open("g", {{"class", "contour-labels"},
                 {"font-size", "9.5"},
                 {"font-style", "italic"},
                 {"text-anchor", "middle"},
                 {"stroke", "#ffffff"},
                 {"stroke-width", "3"},
                 {"paint-order", "stroke"}});
  for (const Label& l : labels) out.text(l.at.first, l.at.second + 3.5, l.text);
  out.close("g");
}

}  // namespace rhofac::tools
