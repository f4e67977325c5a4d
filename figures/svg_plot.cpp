/*
 * Reduces values taken along survey lines to a table of bins and draws that table as one SVG page
 * with a curve per drawn line. Values come in through observe or add, which sort them into bins on
 * arrival, so the storage is bounded by the curve, bin and repeat limits and not by the number of
 * readings. svg then derives the axes from all bins with frame, picks lines and colours with
 * curves, and passes both results to the drawing methods, which append to one writer in painting
 * order. Drawing changes nothing in the sampler, so a picture shows what had been added by the
 * time svg was called.
 */
#include "figures/svg_plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "figures/svg_parts.hpp"
#include "numbers/numbers.hpp"
#include "survey/record.hpp"
#include "survey/units.hpp"

namespace rhofac::tools {
namespace {

constexpr double width = 960, height = 600;
constexpr double left = 100, right = 210, top = 60, bottom = 90;
// The plot area comes to 650 by 450 page units. The right margin of 210 is wide because the
// legend, or the curve names and the colour bar, stand in it.
constexpr double plot_w = width - left - right, plot_h = height - top - bottom;

// Eight distinguishable colours for the lines that are named one by one.
const char* const palette[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                               "#ff7f0e", "#17becf", "#8c564b", "#e377c2"};
// curves indexes the palette by a curve's place among the shown ones whenever at most max_named
// are shown, so a palette of another length would be read past its end or leave colours unused.
static_assert(std::size(palette) == PlotSampler::max_named);

}  // namespace

// The station count is raised to at least 1 because add divides by it and frame asks for the
// position of record 1. With mirrored set, lines start at 0 and negative lines get no curve.
PlotSampler::PlotSampler(const Layout& layout, const Grid& grid, PlotSetup setup)
    : layout_(layout),
      grid_(grid),
      setup_(std::move(setup)),
      stations_(std::max<std::int64_t>(grid.stations(), 1)),
      bins_(std::min(stations_, max_bins)),
      lines_(setup_.mirrored ? grid.last_line() + 1 : grid.line_count()),
      first_line_(setup_.mirrored ? 0 : grid.first_line()) {
  // Integer division spreads the curves: 11 lines on 4 curves give the offsets 0, 3, 6 and 10.
  // With as many curves as lines the offsets are simply 0, 1, 2 and so on, which curve_of relies
  // on for its direct answer.
  const std::int64_t curves = std::min(lines_, max_curves);
  for (std::int64_t i = 0; i < curves; ++i) {
    // Evenly spread, the first and the last line always among them.
    drawn_.push_back(first_line_ + (curves == 1 ? 0 : i * (lines_ - 1) / (curves - 1)));
  }
  // One flat table, curve after curve: bin b of curve c is at c * bins_ + b. The keys of repeats_
  // use the same index.
  bins_of_.resize(static_cast<std::size_t>(curves * bins_));
}

// Returns the curve's place in drawn_, or -1 for a line that is outside the range or was thinned
// out; add drops values on -1.
std::int64_t PlotSampler::curve_of(std::int64_t line) const {
  const std::int64_t index = line - first_line_;
  const auto curves = static_cast<std::int64_t>(drawn_.size());
  if (index < 0 || index >= lines_) return -1;
  if (curves == lines_) return index;
  // The nearest drawn line's curve, if it is this line.
  const std::int64_t c = (index * (curves - 1) + (lines_ - 1) / 2) / (lines_ - 1);
  // The constructor rounds offsets down while the estimate rounds to nearest, so the neighbours
  // are tried as well. With 11 lines on 4 curves, index 6 gives (6 * 3 + 5) / 10 = 2, and
  // drawn_[2] is indeed offset 6; index 5 also gives 2 but matches none of the offsets 3, 6 and
  // 10, so it has no curve.
  for (std::int64_t k = std::max<std::int64_t>(c - 1, 0); k <= std::min(c + 1, curves - 1); ++k) {
    if (drawn_[static_cast<std::size_t>(k)] == line) return k;
  }
  return -1;
}

// The unit depends on the setup: a station number or the grid's position. Electrode positions in
// frame and electrodes must be in the same unit, as they share px.
double PlotSampler::x_of(std::int64_t record) const {
  const std::int64_t station = grid_.station(record);
  return setup_.x == PlotX::station ? static_cast<double>(station) : grid_.x(station);
}

void PlotSampler::add(std::int64_t record, std::int64_t line, double value) {
  const std::int64_t c = curve_of(line);
  if (c < 0 || record < 1 || record > stations_) return;
  // Records count from 1. With 10 stations in 4 bins, records 1 to 3 fall in bin 0, 4 and 5 in bin
  // 1, 6 to 8 in bin 2, and 9 and 10 in bin 3.
  const std::int64_t bin = (record - 1) * bins_ / stations_;
  const auto index = static_cast<std::size_t>(c * bins_ + bin);
  Bin& b = bins_of_[index];
  if (!is_finite(value)) {
    // The mark stays even if finite values reach the same bin before or after; curve_path draws
    // those values and then breaks the line.
    b.broken = true;
    return;
  }
  const Point p{x_of(record), value};
  // count and sum are kept just in this case, so a count above 1 elsewhere means a repeated
  // reading and never a thinned bin. On the second value the list starts with the first one, still
  // held in low. The list stops growing at max_repeats, but count and sum go on, so the mean
  // covers every finite reading.
  if (bins_ == stations_) {
    // A bin is a station: a second value is a repeated reading.
    if (b.count == 1) repeats_[index] = {b.low.v};
    if (b.count >= 1) {
      std::vector<double>& values = repeats_[index];
      if (values.size() < max_repeats) values.push_back(value);
    }
    ++b.count;
    b.sum += value;
  }
  // Both extremes keep their own position, so a thinned bin can still be drawn in the order in
  // which they occur along the line. On equal values the earlier one added stays.
  if (!b.seen) {
    b.low = b.high = p;
    b.seen = true;
  } else if (p.v < b.low.v) {
    b.low = p;
  } else if (p.v > b.high.v) {
    b.high = p;
  }
}

// values holds count records of fields floats each, one after another, the first of them numbered
// first_record. Only drawn lines are looked up, so the cost per record follows the number of
// curves and not of lines.
void PlotSampler::observe(std::int64_t first_record, const float* values, std::int64_t count,
                          std::int64_t fields) {
  for (std::int64_t r = 0; r < count; ++r) {
    const float* record = values + r * fields;
    for (const std::int64_t line : drawn_) {
      add(first_record + r, line, record_k(record, line));
    }
  }
}

// The plot's axes: along the lines (positions of all stations plus A and
// B), and the values drawn, with their labels.
struct PlotFrame {
  bool by_station = false;
  double a_x = 0, b_x = 0, x_min = 0, x_max = 1;
  svg::Scale scale;
  // Without it, lo = hi = 0 from an empty table could not be told from data that are all zero;
  // note uses it to say that nothing was drawn.
  bool any = false;  // some value to draw
  std::string y_label, limit_label;
  double px(double x) const { return left + (x - x_min) / (x_max - x_min) * plot_w; }
  // Page y grows downwards, hence 1 - t: the scale's upper end lies at top and its lower end at
  // top + plot_h.
  double py(double v) const { return top + (1.0 - scale.t(v)) * plot_h; }
};

// The curves drawn (only lines with something to draw), and their colours:
// one by one, or by the line's distance when there are too many to name.
struct PlotCurves {
  std::vector<std::size_t> shown;
  bool named = false;
  svg::Scale distance;
  std::vector<std::string> colours;  // a shown curve each
};

PlotFrame PlotSampler::frame() const {
  using svg::ScaleKind;
  PlotFrame f;
  f.by_station = setup_.x == PlotX::station;
  f.a_x = f.by_station ? layout_.a_station : 0.0;
  f.b_x = f.by_station ? layout_.a_station + static_cast<double>(layout_.ab) / layout_.unit
                       : layout_.ab;
  f.x_min = std::min({f.a_x, f.b_x, x_of(1), x_of(stations_)});
  f.x_max = std::max({f.a_x, f.b_x, x_of(1), x_of(stations_)});
  // electrodes reads by_station, a_x and b_x from f, so these must be set before this call. The
  // range is widened so that electrodes beyond the stations still appear.
  for (const Electrode& e : electrodes(f)) {
    f.x_min = std::min(f.x_min, e.x);
    f.x_max = std::max(f.x_max, e.x);
  }
  double lo = 0, hi = 0, min_abs = 0;
  for (const Bin& b : bins_of_) {
    if (!b.seen) continue;
    for (const Point& p : {b.low, b.high}) {
      if (!f.any) lo = hi = p.v, f.any = true;
      lo = std::min(lo, p.v);
      hi = std::max(hi, p.v);
      // Zero stands for none found yet, so zeros are skipped; choose_scale needs the smallest
      // nonzero magnitude to judge how many decades the values span.
      if (p.v != 0.0 && (min_abs == 0.0 || std::fabs(p.v) < min_abs)) min_abs = std::fabs(p.v);
    }
  }
  // A single position would make px divide by zero, so an empty range gets a width of 1 before the
  // padding is taken from it.
  if (!is_finite(f.x_max - f.x_min) || f.x_max <= f.x_min) f.x_max = f.x_min + 1.0;
  const double pad = (f.x_max - f.x_min) * 0.03;
  f.x_min -= pad;
  f.x_max += pad;
  svg::Scale& scale = f.scale;
  if (setup_.k_axis && lo < 0.0 && hi > 0.0) {
    // K of both signs: decades of |K| on both sides of zero, linear
    // within 1 of it. K of one sign takes the scale of its own values.
    scale.kind = ScaleKind::symlog;
    // Values from -40 to 250 give largest = 250, log10(251) of about 2.4, rounded up to 3 decades,
    // and so a scale from -999 to 999. With c at its default of 1 the ends fall on whole decades
    // of 1 + |K|. The floor of 1.0 leaves at least one decade, -9 to 9, where tiny values could
    // round to a range of no width.
    const double largest = std::max({1.0, std::fabs(lo), std::fabs(hi)});
    const double decades = std::ceil(std::log10(1.0 + largest));
    scale.hi = std::pow(10.0, decades) - 1.0;
    scale.lo = -scale.hi;
  } else {
    scale = svg::choose_scale(lo, hi, min_abs);
    if (scale.kind != ScaleKind::log && scale.lo < 0.0 && scale.hi > 0.0) {
      // Zero in the middle, both sides to the same scale.
      scale.hi = std::max(-scale.lo, scale.hi);
      // hi must be settled first, as lo is copied from it: -2 to 5 becomes -5 to 5.
      scale.lo = -scale.hi;
    } else if (scale.kind == ScaleKind::linear) {
      // A margin, which does not carry values of one sign across zero (an
      // axis through zero is drawn with zero in the middle).
      const double margin = (scale.hi - scale.lo) * 0.05;
      // A linear scale from 1 to 31 has a margin of 1.5: the lower end would be -0.5 and is held
      // at 0, the upper end becomes 32.5.
      scale.lo = scale.lo >= 0.0 ? std::max(0.0, scale.lo - margin) : scale.lo - margin;
      scale.hi = scale.hi <= 0.0 ? std::min(0.0, scale.hi + margin) : scale.hi + margin;
    }
  }
  f.y_label = setup_.y_label;
  f.limit_label = setup_.limit_label;
  if (setup_.volts) {
    // Chosen from the finished scale, margins included, so that the unit suits the ticks. The
    // scale itself stays in volts; only labels are converted, so a limit of 0.02 with power 3 is
    // written as 20 while draw_limit still places it at 0.02.
    const VoltUnit unit = volt_unit(std::max(std::fabs(scale.lo), std::fabs(scale.hi)));
    scale.label_power = unit.power;
    f.y_label += " (" + std::string(unit.name) + ")";
    if (setup_.limit) {
      f.limit_label += plain_string(*setup_.limit * std::pow(10.0, unit.power)) + " " + unit.name;
    }
  }
  return f;
}

PlotCurves PlotSampler::curves() const {
  PlotCurves out;
  const auto per_curve = static_cast<std::ptrdiff_t>(bins_);
  for (std::size_t c = 0; c < drawn_.size(); ++c) {
    const auto first = bins_of_.begin() + static_cast<std::ptrdiff_t>(c) * per_curve;
    if (std::any_of(first, first + per_curve, [](const Bin& b) { return b.seen; })) {
      out.shown.push_back(c);
    }
  }
  // With nothing seen on any line, all drawn lines are listed, so that the key still says which
  // lines the empty plot is about.
  if (out.shown.empty()) {
    for (std::size_t c = 0; c < drawn_.size(); ++c) out.shown.push_back(c);
  }
  out.named = static_cast<std::int64_t>(out.shown.size()) <= max_named;
  double y_near = 0, y_far = 0;
  for (std::size_t k = 0; k < out.shown.size(); ++k) {
    const double y = grid_.y(drawn_[out.shown[k]]);
    if (k == 0) y_near = y_far = y;
    y_near = std::min(y_near, y);
    y_far = std::max(y_far, y);
  }
  out.distance.lo = y_near;
  // Lines at one single distance would give the colour scale no width, so it is made 1 wide.
  out.distance.hi = y_far > y_near ? y_far : y_near + 1.0;
  for (std::size_t k = 0; k < out.shown.size(); ++k) {
    // colours runs parallel to shown, not to drawn_: entry k belongs to curve shown[k]. Drawing
    // code must index the two in that way.
    out.colours.push_back(
        out.named ? std::string(palette[k])
                  : svg::hex(svg::level_colour(svg::ColourMap::sequential,
                                               out.distance.t(grid_.y(drawn_[out.shown[k]])))));
  }
  return out;
}

// Grid lines at the value ticks (zero darker), the axes, the frame, and
// the current electrodes.
void PlotSampler::draw_axes(SvgWriter& out, const PlotFrame& f) const {
  using svg::num;
  const std::vector<svg::Tick> ticks = f.scale.ticks(13);
  out.open("g", {{"class", "grid"}, {"stroke", "#e0e0e0"}, {"stroke-width", "1"}});
  for (const svg::Tick& tick : ticks) {
    out.leaf("line", {{"x1", num(left)},
                      {"x2", num(left + plot_w)},
                      {"y1", num(f.py(tick.value))},
                      {"y2", num(f.py(tick.value))},
                      {"stroke", tick.value == 0.0 ? "#909090" : "#e0e0e0"}});
  }
  out.close("g");
  const svg::Box box{left, top, plot_w, plot_h};
  svg::y_axis(
      out, box, ticks, [&](double v) { return f.py(v); },
      f.y_label + (f.scale.kind == svg::ScaleKind::linear
                       ? std::string()
                       : ", " + std::string(f.scale.name()) + " scale"));
  svg::x_axis(
      out, box, svg::value_ticks(svg::nice_ticks(f.x_min, f.x_max, 9)),
      [&](double x) { return f.px(x); },
      f.by_station ? "station number" : "position from A along the line");
  svg::frame(out, box);
  out.open("g", {{"class", "electrodes"}, {"stroke", "#555"}, {"stroke-dasharray", "6 4"}});
  for (const auto& [x, name] : electrodes(f)) {
    out.leaf(
        "line",
        {{"x1", num(f.px(x))}, {"x2", num(f.px(x))}, {"y1", num(top)}, {"y2", num(top + plot_h)}});
    // The group's stroke would otherwise outline the letters, so it is switched off for the text.
    out.text(f.px(x), top - 8, name,
             {{"text-anchor", "middle"}, {"stroke", "none"}, {"font-weight", "bold"}});
  }
  out.close("g");
}

std::vector<PlotSampler::Electrode> PlotSampler::electrodes(const PlotFrame& f) const {
  // Without setups_ the electrodes are just A and B, already in the axis unit. Positions in
  // setups_ are lengths from A and are converted for a station axis: x = 95 with a unit of 10 and
  // A at station 100 gives 109.5.
  if (setups_.empty()) return {{f.a_x, "A"}, {f.b_x, "B"}};
  std::vector<Electrode> out = setups_;
  if (f.by_station) {
    for (Electrode& e : out) e.x = layout_.a_station + e.x / layout_.unit;
  }
  return out;
}

// The curve of one line: a station with nothing to draw is a gap, and a
// reading alone between gaps a dot (a segment of no length, which the
// round cap shows).
std::string PlotSampler::curve_path(const PlotFrame& f, std::size_t c) const {
  std::string d;
  bool pen_down = false;
  int run = 0;
  std::string last;
  auto lift = [&] {
    // run counts the points since the pen was last lifted. Readings p1, p2, a gap and p4 become M
    // p1 L p2 M p4 L p4, where the last segment is the dot.
    if (run == 1) d += " L" + last;
    run = 0;
    pen_down = false;
  };
  auto point = [&](const Point& p) {
    last = svg::num(f.px(p.x)) + " " + svg::num(f.py(p.v));
    d += (pen_down ? " L" : (d.empty() ? "M" : " M")) + last;
    pen_down = true;
    ++run;
  };
  for (std::int64_t i = 0; i < bins_; ++i) {
    const Bin& b = bins_of_[c * static_cast<std::size_t>(bins_) + static_cast<std::size_t>(i)];
    if (b.seen && b.count > 1) {
      // A repeated reading: the curve runs through the mean.
      point({b.low.x, b.sum / b.count});
    } else if (b.seen) {
      // In position order, so the curve runs along the line.
      const bool low_first = b.low.x <= b.high.x;
      point(low_first ? b.low : b.high);
      if (b.low.x != b.high.x || b.low.v != b.high.v) point(low_first ? b.high : b.low);
    }
    // Lifting comes after the bin's points, so a bin with both finite and non-finite values ends
    // its stretch of curve instead of vanishing. A bin without values lifts the pen too.
    if (b.broken || !b.seen) lift();
  }
  lift();
  // A move on its own paints nothing, so a curve without values still has a valid path.
  return d.empty() ? "M0 0" : d;
}

// The curves clipped to the plot area, then each value of a repeated
// reading as a point around its curve's mean.
void PlotSampler::draw_curves(SvgWriter& out, const PlotFrame& f, const PlotCurves& c) const {
  using svg::num;
  out.open("clipPath", {{"id", "plot-area"}});
  out.leaf("rect",
           {{"x", num(left)}, {"y", num(top)}, {"width", num(plot_w)}, {"height", num(plot_h)}});
  out.close("clipPath");
  out.open("g", {{"clip-path", "url(#plot-area)"},
                 {"fill", "none"},
                 {"stroke-width", c.named ? "2" : "1.2"},
                 {"stroke-linejoin", "round"},
                 {"stroke-linecap", "round"}});
  for (std::size_t k = 0; k < c.shown.size(); ++k) {
    out.leaf("path",
             {{"class", "curve"}, {"stroke", c.colours[k]}, {"d", curve_path(f, c.shown[k])}});
  }
  out.close("g");
  if (repeats_.empty()) return;
  out.open("g", {{"class", "repeats"},
                 {"clip-path", "url(#plot-area)"},
                 {"fill", "white"},
                 {"stroke-width", "1.5"}});
  for (std::size_t k = 0; k < c.shown.size(); ++k) {
    const std::size_t first = c.shown[k] * static_cast<std::size_t>(bins_);
    // repeats_ is ordered by table index, so one curve's entries are adjacent: with 100 bins,
    // curve 2 owns the keys 200 to 299. Repeats exist only where a bin is a single station, so
    // low.x is the position of all its values.
    for (auto it = repeats_.lower_bound(first);
         it != repeats_.end() && it->first < first + static_cast<std::size_t>(bins_); ++it) {
      const double x = f.px(bins_of_[it->first].low.x);
      for (const double v : it->second) {
        out.leaf("circle",
                 {{"cx", num(x)}, {"cy", num(f.py(v))}, {"r", "3"}, {"stroke", c.colours[k]}});
      }
    }
  }
  out.close("g");
}

// The receiver's limit, dashed at plus and minus its value.
void PlotSampler::draw_limit(SvgWriter& out, const PlotFrame& f) const {
  using svg::num;
  if (!setup_.limit) return;
  out.open("g", {{"class", "limit"},
                 {"stroke", "#b00020"},
                 {"stroke-width", "1.5"},
                 {"stroke-dasharray", "7 5"}});
  for (const double v : {*setup_.limit, -*setup_.limit}) {
    // frame does not widen the scale for the limit, so a limit beyond the values drawn has no
    // line, and a scale without negative values shows the positive one at most.
    if (v < f.scale.lo || v > f.scale.hi || (v < 0.0 && !(f.scale.lo < 0.0))) continue;
    out.leaf("line", {{"x1", num(left)},
                      {"x2", num(left + plot_w)},
                      {"y1", num(f.py(v))},
                      {"y2", num(f.py(v))}});
    out.text(
        left + plot_w - 6, f.py(v) - 5, f.limit_label,
        {{"text-anchor", "end"}, {"stroke", "none"}, {"fill", "#b00020"}, {"font-size", "11"}});
  }
  out.close("g");
}

// Which curve is which: a legend of the named lines, or a colour bar of
// the lines' distance.
void PlotSampler::draw_curve_names(SvgWriter& out, const PlotFrame& f, const PlotCurves& c) const {
  struct Name {
    double y;
    std::string text, colour;
  };
  std::vector<Name> names;
  for (std::size_t k = 0; k < c.shown.size(); ++k) {
    const std::size_t first = c.shown[k] * static_cast<std::size_t>(bins_);
    // Searches from the far end for the last bin with a value and takes the point where curve_path
    // ends, the mean for a repeated reading, so that the name stands level with the curve's end. A
    // curve without values gets no name.
    for (std::int64_t i = bins_ - 1; i >= 0; --i) {
      const Bin& b = bins_of_[first + static_cast<std::size_t>(i)];
      if (!b.seen) continue;
      const Point& end = b.low.x <= b.high.x ? b.high : b.low;
      const double v = b.count > 1 ? b.sum / b.count : end.v;
      const std::int64_t line = drawn_[c.shown[k]];
      names.push_back({std::clamp(f.py(v), top + 4.0, top + plot_h - 4.0),
                       line_name_ ? line_name_(line) : "L" + std::to_string(line), c.colours[k]});
      break;
    }
  }
  // Top to bottom, a text's height apart, moved up from the bottom where
  // they run past it; every second one (fourth, ...) when they cannot all
  // stand beside the plot.
  std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) { return a.y < b.y; });
  constexpr double apart = 10.5;
  // 450 / 10.5 leaves room for 42 names. Each pass of the loop below halves the list, so 100 names
  // become 50 and then 25.
  const auto room = static_cast<std::size_t>(plot_h / apart);
  while (names.size() > room) {
    std::vector<Name> kept;
    for (std::size_t i = 0; i < names.size(); i += 2) kept.push_back(names[i]);
    names = std::move(kept);
  }
  std::vector<double> at(names.size());
  // The first pass pushes names down to keep them apart, the second pulls them up from the bottom
  // at 508. Names wanted at 500 and 504 first go to 500 and 510.5, then to 497.5 and 508. As at
  // most 42 remain, the second pass cannot push the top one out of the plot.
  for (std::size_t i = 0; i < names.size(); ++i) {
    at[i] = i == 0 ? names[i].y : std::max(names[i].y, at[i - 1] + apart);
  }
  for (std::size_t i = names.size(); i-- > 0;) {
    const double lowest = i + 1 < names.size() ? at[i + 1] - apart : top + plot_h - 2;
    at[i] = std::min(at[i], lowest);
  }
  out.open("g", {{"class", "curve-names"}, {"font-size", "10"}, {"fill", "#333"}});
  for (std::size_t i = 0; i < names.size(); ++i) {
    using svg::num;
    out.leaf("line", {{"x1", num(left + plot_w + 3)},
                      {"x2", num(left + plot_w + 13)},
                      {"y1", num(at[i])},
                      {"y2", num(at[i])},
                      {"stroke", names[i].colour},
                      {"stroke-width", "3"}});
    out.text(left + plot_w + 16, at[i] + 3.5, names[i].text);
  }
  out.close("g");
}

void PlotSampler::draw_key(SvgWriter& out, const PlotCurves& c) const {
  if (!c.named) {
    // Beside the curves' names.
    svg::colour_bar(out, svg::ColourMap::sequential, c.distance, width - right + 56, top, 18,
                    plot_h * 0.7, "line distance y from line 0", "plot-lines");
    return;
  }
  using svg::LegendEntry;
  std::vector<LegendEntry> entries;
  for (std::size_t k = 0; k < c.shown.size(); ++k) {
    const std::int64_t line = drawn_[c.shown[k]];
    entries.push_back(
        {LegendEntry::Swatch::line, c.colours[k],
         line_name_ ? "line " + line_name_(line)
                    : "line " + std::to_string(line) + ", y = " + svg::label(grid_.y(line))});
  }
  if (!repeats_.empty()) {
    entries.push_back({LegendEntry::Swatch::marker, "#555",
                       setups_.empty() ? "repeats (curve: mean)" : "read twice (curve: mean)"});
  }
  svg::legend(out, width - right + 16, top + 4, entries);
}

// What was left out or thinned, under the plot.
std::string PlotSampler::note(const PlotFrame& f) const {
  std::string note;
  if (setup_.mirrored && grid_.first_line() < 0) {
    note = "lines -k are the same as lines k and are not drawn";
  }
  if (static_cast<std::int64_t>(drawn_.size()) < lines_) {
    note += note.empty() ? "" : "; ";
    note += std::to_string(drawn_.size()) + " of " + std::to_string(lines_) +
            " lines drawn, evenly spread";
  }
  if (bins_ < stations_) {
    note += (note.empty() ? "" : "; ") + std::string("each curve thinned to ") +
            std::to_string(bins_) + " bins of " + std::to_string(stations_) +
            " stations (lowest and highest value of each kept)";
  }
  if (!f.any) note += (note.empty() ? "" : "; ") + std::string("no finite value to draw");
  return note;
}

std::string PlotSampler::svg(const std::string& title) const {
  const PlotFrame f = frame();
  const PlotCurves c = curves();
  svg::Writer out(width, height);
  out.text(left + plot_w / 2, 32, title,
           {{"text-anchor", "middle"}, {"font-size", "17"}, {"font-weight", "bold"}});
  // Later elements cover earlier ones: the curves lie over the grid and the limit over the curves.
  // Names at the curve ends are added only when the legend does not name the lines.
  draw_axes(out, f);
  draw_curves(out, f, c);
  draw_limit(out, f);
  draw_key(out, c);
  if (!c.named) draw_curve_names(out, f, c);
  if (const std::string said = note(f); !said.empty()) {
    out.text(left, height - 12, said, {{"class", "note"}, {"font-size", "11"}});
  }
  return out.finish();
}

}  // namespace rhofac::tools
