/*
 * Builds SVG charts as text and works out the scales, ticks and colours they need. Writer appends
 * elements to one string in call order, so later elements paint over earlier ones and finish()
 * must come last. A value passes through Scale::t to a fraction from 0 to 1, which colour_at turns
 * into a colour and colour_bar into a height. Ticks pair a value on the scale with ready-made
 * markup; the axes and the bar place them through a Position function, thin out crowded labels and
 * write the markup unescaped. Whoever makes a tick must therefore escape its text first.
 */
#include "figures/svg_parts.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "io/text.hpp"
#include "numbers/numbers.hpp"

namespace rhofac::tools::svg {
namespace {

// Viridis at 0, 0.1, ..., 1: lightness rises evenly, readable in grey and
// by the common colour-vision deficiencies.
constexpr Rgb sequential_anchors[] = {
    {68, 1, 84},    {72, 36, 117},  {65, 68, 135},  {53, 95, 141},  {42, 120, 142}, {33, 145, 140},
    {34, 168, 132}, {68, 191, 112}, {122, 209, 81}, {189, 223, 38}, {253, 231, 37}};
// A cool-to-warm diverging map at 0, 0.125, ..., 1, equal lightness at
// equal distances from its grey middle.
constexpr Rgb diverging_anchors[] = {{59, 76, 192},   {98, 130, 234},  {141, 176, 254},
                                     {184, 208, 249}, {221, 220, 220}, {245, 196, 173},
                                     {244, 154, 123}, {222, 96, 77},   {180, 4, 38}};

// The anchors are evenly spaced, so t picks a segment and the fraction within it. On the
// sequential map t = 0.25 gives at = 2.5, halfway from {65, 68, 135} to {53, 95, 141}, which
// rounds to {59, 82, 138}.
template <std::size_t N>
Rgb interpolate(const Rgb (&anchors)[N], double t) {
  // Written as a negation so that a NaN takes the first colour too, instead of reaching the cast
  // to an index.
  if (!(t > 0.0)) return anchors[0];
  // The last anchor is returned here because anchors[i + 1] below would lie past the array at t =
  // 1.
  if (t >= 1.0) return anchors[N - 1];
  const double at = t * static_cast<double>(N - 1);
  const auto i = static_cast<std::size_t>(at);
  const double f = at - static_cast<double>(i);
  auto mix = [f](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * f)); };
  return {mix(anchors[i].r, anchors[i + 1].r), mix(anchors[i].g, anchors[i + 1].g),
          mix(anchors[i].b, anchors[i + 1].b)};
}

// The transform under which a scale is evenly spaced. The log kind needs v above zero. The
// symmetric one is odd and passes through zero: with c = 0.01, a value of 1 gives log10(101),
// about 2.004, and -1 gives the same with a minus sign.
double f(const Scale& s, double v) {
  switch (s.kind) {
    case ScaleKind::linear:
      return v;
    case ScaleKind::log:
      return std::log10(v);
    case ScaleKind::symlog:
      return std::copysign(std::log10(1.0 + std::fabs(v) / s.c), v);
  }
  return v;
}

// "10" with a raised exponent, or the plain number where that is as short.
std::string power_markup(double sign, int exponent) {
  // Exponents from -3 to 4 are written out, as 0.001 or 10000. Beyond them the exponent is raised
  // by 6, and a last span holding only a space moves down by 6, because a dy shift carries on to
  // the text that follows it.
  if (exponent >= -3 && exponent <= 4) return label(sign * std::pow(10.0, exponent));
  return std::string(sign < 0 ? "\u2212" : "") + "10<tspan dy=\"-6\" font-size=\"10\">" +
         std::to_string(exponent) + "</tspan><tspan dy=\"6\"> </tspan>";
}

// Keeps every k-th tick so that at most most remain, the ends kept.
std::vector<Tick> thin(std::vector<Tick> ticks, int most) {
  if (static_cast<int>(ticks.size()) <= most || most < 2) return ticks;
  // The step is the count divided by most, rounded up: 10 ticks with most = 4 give a step of 3 and
  // keep those at 0, 3, 6 and 9. Rounding down would give 2 and keep five. Counting starts at the
  // first tick, so the caller's order decides which one is sure to stay.
  const std::size_t every =
      (ticks.size() + static_cast<std::size_t>(most) - 1) / static_cast<std::size_t>(most);
  std::vector<Tick> kept;
  for (std::size_t i = 0; i < ticks.size(); i += every) kept.push_back(ticks[i]);
  return kept;
}

}  // namespace

namespace {}  // namespace

std::string escape(std::string_view raw) { return xml_escaped(raw); }

// Fixed-point text without its trailing zeros, which keeps coordinates short: 1.50 becomes 1.5 and
// 2.00 becomes 2.
std::string num(double value, int places) {
  char text[plain_text_max];
  int length = fixed_places_text(value, places, text);
  // Zeros are stripped only after a decimal point; without this test 100 would shrink to 1. The
  // point also stops the loop, so it cannot run off the front of the text.
  if (std::memchr(text, '.', static_cast<std::size_t>(length)) != nullptr) {
    while (text[length - 1] == '0') --length;
    if (text[length - 1] == '.') --length;
  }
  return {text, static_cast<std::size_t>(length)};
}

// A number for people to read, with a true minus sign (U+2212) in front instead of a hyphen. That
// makes it unfit for attributes, where num() is used.
std::string label(double value, int digits) {
  // Negative zero compares equal to zero, so it is labelled "0" with no sign.
  if (value == 0.0 || !is_finite(value)) return value == 0.0 ? "0" : shortest_text(value);
  char text[plain_text_max];
  std::string out(text, static_cast<std::size_t>(general_text(value, digits, text)));
  if (out.front() == '-') out.replace(0, 1, "\u2212");
  return out;
}

// The font size of 13 set on the root is inherited by text that names none; colour_bar's estimate
// of its label's length counts on it. The white rectangle comes first so that it lies beneath the
// drawing.
Writer::Writer(double width, double height) {
  out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out_ += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" +
          num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) +
          "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" font-size=\"13\">\n";
  out_ += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
}

// Values are escaped here, so callers pass them raw; escaping them beforehand would do it twice.
// Names are written as they stand. The plain_markup test spares building a second string for a
// value that needs no escaping.
void Writer::attributes(std::initializer_list<Attr> attrs) {
  for (const Attr& a : attrs) {
    out_ += ' ';
    out_ += a.name;
    out_ += "=\"";
    if (plain_markup(a.value)) {
      out_ += a.value;
    } else {
      out_ += escape(a.value);
    }
    out_ += '"';
  }
}

// The writer keeps no stack of open tags: the caller must match each open() with a close() of the
// same tag, in nesting order.
void Writer::open(std::string_view tag, std::initializer_list<Attr> attrs) {
  out_ += '<';
  out_ += tag;
  attributes(attrs);
  out_ += ">\n";
}

void Writer::close(std::string_view tag) {
  out_ += "</";
  out_ += tag;
  out_ += ">\n";
}

void Writer::leaf(std::string_view tag, std::initializer_list<Attr> attrs) {
  out_ += '<';
  out_ += tag;
  attributes(attrs);
  out_ += "/>\n";
}

void Writer::text(double x, double y, std::string_view content, std::initializer_list<Attr> attrs) {
  text_markup(x, y, escape(content), attrs);
}

// The markup goes in as it stands, which lets a tick carry tspan elements; plain text belongs in
// text(), which escapes it. x and y are already written here, so attrs must not name them again: a
// repeated attribute is not well-formed XML.
void Writer::text_markup(double x, double y, std::string_view markup,
                         std::initializer_list<Attr> attrs) {
  out_ += "<text x=\"" + num(x) + "\" y=\"" + num(y) + '"';
  attributes(attrs);
  out_ += '>';
  out_ += markup;
  out_ += "</text>\n";
}

// Moves the document out, so the writer is spent afterwards and this is called once, after the
// last element.
std::string Writer::finish() {
  out_ += "</svg>\n";
  return std::move(out_);
}

// With a signed range zero sits at 0.5 and the two sides are stretched separately. On a linear
// scale from -50 to 200, 100 maps to 0.5 + 0.5 * 100 / 200 = 0.75 and -25 to 0.25. Otherwise the
// transformed range fills 0 to 1: on a log scale from 1 to 1000, 10 maps to a third. Values
// outside the range are clamped to its ends.
double Scale::t(double value) const {
  if (signed_range()) {
    // (A range of values all on one side of zero, or beyond the doubles,
    // has no other side to measure by: its zero is the middle.)
    const double side = value >= 0.0 ? f(*this, hi) : -f(*this, lo);
    const double t = 0.5 + 0.5 * f(*this, value) / side;
    return std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : 0.5;
  }
  const double a = f(*this, lo), b = f(*this, hi);
  // An empty range, or one whose ends transform to NaN, gives the middle instead of a division by
  // zero.
  if (!(b > a)) return 0.5;
  return std::clamp((f(*this, value) - a) / (b - a), 0.0, 1.0);
}

const char* Scale::name() const {
  switch (kind) {
    case ScaleKind::linear:
      return "linear";
    case ScaleKind::log:
      return "logarithmic";
    case ScaleKind::symlog:
      return "symmetric logarithmic";
  }
  return "";
}

// A tick's value stays in the scale's own numbers, since it is later placed by them; only its
// label is multiplied by the power of ten. With label_power = 3 the tick at 2 reads 2000.
std::vector<Tick> Scale::ticks(int most) const {
  std::vector<Tick> out;
  // Labels in the scale's unit: a value in it, a power of ten in it.
  const double in_unit = label_power == 0 ? 1.0 : std::pow(10.0, label_power);
  // The slack of a billionth of the span keeps a tick that rounding has pushed just past an end of
  // the range.
  auto inside = [&](double v) {
    const double span = std::fabs(hi - lo);
    return v >= lo - 1e-9 * span && v <= hi + 1e-9 * span;
  };
  if (kind == ScaleKind::linear) {
    for (double v : nice_ticks(lo, hi, most)) out.push_back({v, label(v * in_unit, 12)});
    return out;
  }
  if (kind == ScaleKind::log) {
    // The small offsets keep an exact power at either end when its logarithm comes out a hair off
    // a whole number. From 3 to 2000 this gives n = 1 to 3, the ticks 10, 100 and 1000.
    const int first = static_cast<int>(std::ceil(std::log10(lo) - 1e-9));
    const int last = static_cast<int>(std::floor(std::log10(hi) + 1e-9));
    for (int n = first; n <= last; ++n) {
      out.push_back({std::pow(10.0, n), power_markup(1, n + label_power)});
    }
    if (out.size() < 3) {
      // Within a decade or two: the 2s and 5s as well.
      out.clear();
      // Starts one decade lower, because the 2 and 5 beneath the first whole power may be in
      // range. From 3 to 300 the powers alone are 10 and 100; this loop gives 5, 10, 20, 50, 100
      // and 200.
      for (int n = first - 1; n <= last; ++n) {
        for (double m : {1.0, 2.0, 5.0}) {
          const double v = m * std::pow(10.0, n);
          if (inside(v)) out.push_back({v, label(v * in_unit)});
        }
      }
    }
    return thin(std::move(out), most);
  }
  // Symmetric logarithmic: zero, then the powers of ten from c outwards on
  // each side the range reaches.
  const int first = static_cast<int>(std::ceil(std::log10(c) - 1e-9));
  std::vector<Tick> negative, positive;
  // Both sides are gathered from the smallest power outwards, so thinning starts from the tick
  // nearest zero on each. The bound is the longer side, and inside() drops the powers that the
  // shorter one does not reach.
  for (int n = first; std::pow(10.0, n) <= std::max(-lo, hi) * (1 + 1e-9); ++n) {
    if (inside(std::pow(10.0, n))) {
      positive.push_back({std::pow(10.0, n), power_markup(1, n + label_power)});
    }
    if (inside(-std::pow(10.0, n))) {
      negative.push_back({-std::pow(10.0, n), power_markup(-1, n + label_power)});
    }
  }
  const int sides = std::max(1, (negative.empty() ? 0 : 1) + (positive.empty() ? 0 : 1));
  // One place is set aside for zero and the rest is shared between the sides. The floor of 2
  // matters because thin() leaves the list whole when asked for fewer. For -10 to 1000 with c =
  // 0.1 and most = 9, each side may have 4: the five positive powers become 0.1, 10 and 1000, and
  // the three negative ones stay.
  const int side = std::max(2, (most - 1) / sides);
  negative = thin(std::move(negative), side);
  positive = thin(std::move(positive), side);
  // Reversed, so that the ticks run upwards from the most negative to the largest.
  for (auto it = negative.rbegin(); it != negative.rend(); ++it) out.push_back(*it);
  if (inside(0.0)) out.push_back({0.0, "0"});
  out.insert(out.end(), positive.begin(), positive.end());
  return out;
}

// Picks the scale from the range and min_abs, the magnitude against which the largest value is
// compared. A positive range spanning a factor of 100 or more becomes logarithmic. One that
// reaches zero or below becomes symmetric logarithmic from a factor of 1000, provided min_abs is
// above zero. Anything else keeps the default kind.
Scale choose_scale(double lo, double hi, double min_abs) {
  Scale scale;
  scale.lo = lo;
  scale.hi = hi;
  if (!(hi > lo)) {
    // One value: a little range around it.
    const double pad = lo == 0.0 ? 1.0 : std::fabs(lo) * 0.01;
    scale.lo = lo - pad;
    scale.hi = hi + pad;
    return scale;
  }
  if (lo > 0.0 && hi / lo >= 100.0) {
    scale.kind = ScaleKind::log;
    return scale;
  }
  const double largest = std::max(std::fabs(lo), std::fabs(hi));
  if (lo <= 0.0 && min_abs > 0.0 && largest / min_abs >= 1000.0) {
    scale.kind = ScaleKind::symlog;
    // Six decades at most above the linear part near zero.
    const double c = std::max(min_abs, largest * 1e-6);
    // Rounded down to a power of ten, so that the ticks can start exactly at c. For -3 to 800 with
    // min_abs = 0.05, c becomes 0.01.
    scale.c = std::pow(10.0, std::floor(std::log10(c)));
  }
  return scale;
}

// Takes the smallest step of 1, 2, 2.5, 5 or 10 times a power of ten that is no finer than the
// range over count. For 0 to 47 with count = 5 the raw step is 9.4, so the step is 10 and the
// ticks are 0 to 40. When both ends fall on ticks there is one more than count: 0 to 50 gives six.
// An empty range or a count below 1 gives none.
std::vector<double> nice_ticks(double lo, double hi, int count) {
  std::vector<double> out;
  if (!(hi > lo) || count < 1) return out;
  const double raw = (hi - lo) / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = 10.0 * power;
  for (double m : {1.0, 2.0, 2.5, 5.0}) {
    if (m * power >= raw) {
      step = m * power;
      break;
    }
  }
  // Multiplying a whole index by the step keeps rounding errors from adding up from tick to tick.
  // For lo = 0 the ceiling yields negative zero, which the next line replaces with a plain 0.
  for (double i = std::ceil(lo / step - 1e-9); i * step <= hi + step * 1e-9; i += 1.0) {
    out.push_back(std::fabs(i) < 1e-9 ? 0.0 : i * step);
  }
  return out;
}

// Two hex digits a channel, of which only the low eight bits are used: {68, 1, 84} gives #440154.
std::string hex(Rgb colour) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "#";
  for (const int part : {colour.r, colour.g, colour.b}) {
    out += digits[(part >> 4) & 0xf];
    out += digits[part & 0xf];
  }
  return out;
}

Rgb colour_at(ColourMap map, double t) {
  return map == ColourMap::sequential ? interpolate(sequential_anchors, t)
                                      : interpolate(diverging_anchors, t);
}

// Rounds to the nearest of levels + 1 steps, 0 and levels included. level_colour takes its colour
// from the same step, so positions of equal level are painted alike.
int level_of(double t) { return static_cast<int>(std::lround(std::clamp(t, 0.0, 1.0) * levels)); }

Rgb level_colour(ColourMap map, double t) {
  return colour_at(map, static_cast<double>(level_of(t)) / levels);
}

namespace {

// The ticks whose labels do not overlap: zero first, then the rest in
// order, each kept when it is at least gap from every one kept.
std::vector<Tick> spaced(const std::vector<Tick>& ticks, const Position& at, double gap) {
  // Points into the caller's ticks, which outlive it. With zero moved to the front, a crowded
  // neighbour gives way to it and not the reverse; the result is therefore not in axis order,
  // which does not matter for drawing.
  std::vector<const Tick*> order;
  for (const Tick& tick : ticks) {
    if (tick.value == 0.0)
      order.insert(order.begin(), &tick);
    else
      order.push_back(&tick);
  }
  std::vector<Tick> kept;
  for (const Tick* tick : order) {
    const double p = at(tick->value);
    const bool clear = std::none_of(
        kept.begin(), kept.end(), [&](const Tick& k) { return std::fabs(at(k.value) - p) < gap; });
    if (clear) kept.push_back(*tick);
  }
  return kept;
}

}  // namespace

void frame(Writer& svg, const Box& box) {
  svg.leaf("rect", {{"x", num(box.x)},
                    {"y", num(box.y)},
                    {"width", num(box.w)},
                    {"height", num(box.h)},
                    {"fill", "none"},
                    {"stroke", "black"}});
}

void colour_bar(Writer& svg, ColourMap map, const Scale& scale, double x, double y, double w,
                double h, std::string_view label_text, std::string_view id) {
  // The gradient's stops are the colour map's anchors, and a renderer
  // interpolates between them as colour_at does.
  const std::size_t n =
      map == ColourMap::sequential ? std::size(sequential_anchors) : std::size(diverging_anchors);
  // The gradient runs from y = 1 up to y = 0, so its first colour is at the foot of the bar, where
  // the tick positions put t = 0. The id is what the fill refers to, so it must be unique within
  // the document.
  svg.open("linearGradient",
           {{"id", std::string(id)}, {"x1", "0"}, {"y1", "1"}, {"x2", "0"}, {"y2", "0"}});
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(n - 1);
    svg.leaf("stop", {{"offset", num(t)}, {"stop-color", hex(colour_at(map, t))}});
  }
  svg.close("linearGradient");
  svg.open("g", {{"class", "colour-bar"}});
  svg.leaf("rect", {{"x", num(x)},
                    {"y", num(y)},
                    {"width", num(w)},
                    {"height", num(h)},
                    {"fill", "url(#" + std::string(id) + ")"}});
  svg.leaf("rect", {{"x", num(x)},
                    {"y", num(y)},
                    {"width", num(w)},
                    {"height", num(h)},
                    {"fill", "none"},
                    {"stroke", "#333"},
                    {"stroke-width", "0.5"}});
  double widest = 0;
  // The colours are spread evenly in t, so only the ticks need the scale's transform; the gradient
  // is the same for linear and logarithmic bars.
  const Position at = [&](double v) { return y + h - scale.t(v) * h; };
  for (const Tick& tick : spaced(scale.ticks(9), at, 14)) {
    const double ty = at(tick.value);
    svg.leaf("line", {{"x1", num(x + w)},
                      {"x2", num(x + w + 5)},
                      {"y1", num(ty)},
                      {"y2", num(ty)},
                      {"stroke", "#333"}});
    svg.text_markup(x + w + 8, ty + 4, tick.markup, {{"font-size", "11"}});
    // Markup with a raised exponent is mostly tags, so it is counted as 5 characters instead of by
    // its length.
    widest = std::max(widest, 6.5 * static_cast<double>(tick.markup.find('<') == std::string::npos
                                                            ? tick.markup.size()
                                                            : 5));
  }
  // A label longer than the bar is set smaller, so that it stays on the
  // page (about 7 pixels a character at the 13 of the page's text).
  std::size_t characters = 0;
  // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): "Ω·m" is 5
  // bytes but 3 characters.
  for (const char c : label_text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  const double room = h + 40, wanted = 7.0 * static_cast<double>(characters);
  // With h = 200 there is room for 240; a label of 40 characters wants 280 and is set at 13 * 240
  // / 280, about 11.1. It never goes below 9, however long the label.
  const double size = wanted > room ? std::max(9.0, 13.0 * room / wanted) : 13.0;
  const double lx = x + w + 16 + std::min(widest, 60.0), ly = y + h / 2;
  const std::string turn = "rotate(90 " + num(lx) + " " + num(ly) + ")";
  if (size < 13.0) {
    svg.text(lx, ly, label_text,
             {{"transform", turn}, {"text-anchor", "middle"}, {"font-size", num(size)}});
  } else {
    svg.text(lx, ly, label_text, {{"transform", turn}, {"text-anchor", "middle"}});
  }
  if (scale.kind != ScaleKind::linear) {
    svg.text(x, y + h + 18, std::string(scale.name()) + " scale", {{"font-size", "11"}});
  }
  svg.close("g");
}

void x_axis(Writer& svg, const Box& box, const std::vector<Tick>& ticks, const Position& at,
            std::string_view title) {
  svg.open("g", {{"class", "x-axis"}, {"text-anchor", "middle"}});
  const double bottom = box.y + box.h;
  for (const Tick& tick : spaced(ticks, at, 40)) {
    const double x = at(tick.value);
    // Ticks off the box are left out, with half a pixel allowed so that one on the edge survives
    // rounding.
    if (x < box.x - 0.5 || x > box.x + box.w + 0.5) continue;
    svg.leaf("line", {{"x1", num(x)},
                      {"x2", num(x)},
                      {"y1", num(bottom)},
                      {"y2", num(bottom + 5)},
                      {"stroke", "black"}});
    svg.text_markup(x, bottom + 19, tick.markup);
  }
  svg.text(box.x + box.w / 2, bottom + 40, title);
  svg.close("g");
}

void y_axis(Writer& svg, const Box& box, const std::vector<Tick>& ticks, const Position& at,
            std::string_view title) {
  svg.open("g", {{"class", "y-axis"}, {"text-anchor", "end"}});
  for (const Tick& tick : spaced(ticks, at, 15)) {
    const double y = at(tick.value);
    if (y < box.y - 0.5 || y > box.y + box.h + 0.5) continue;
    svg.leaf("line", {{"x1", num(box.x - 5)},
                      {"x2", num(box.x)},
                      {"y1", num(y)},
                      {"y2", num(y)},
                      {"stroke", "black"}});
    svg.text_markup(box.x - 8, y + 4, tick.markup);
  }
  // The title clear of the widest label (about 7 px a character).
  std::size_t widest = 1;
  for (const Tick& tick : ticks) {
    widest = std::max(widest, tick.markup.find('<') == std::string::npos ? tick.markup.size() : 4);
  }
  // The estimate is capped at 14 characters, so the title lies at most 127 to the left of the box.
  // With labels of 4 characters it lies 52 away.
  const double x = box.x - 22 - 7.5 * static_cast<double>(std::min<std::size_t>(widest, 14));
  const double y = box.y + box.h / 2;
  svg.text(x, y, title,
           {{"transform", "rotate(-90 " + num(x) + " " + num(y) + ")"}, {"text-anchor", "middle"}});
  svg.close("g");
}

// Returns the height taken, 20 for each entry, so that the caller can place what comes below; no
// entries give 0.
double legend(Writer& svg, double x, double y, const std::vector<LegendEntry>& entries) {
  constexpr double row = 20;
  svg.open("g", {{"class", "legend"}, {"font-size", "12"}});
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const LegendEntry& e = entries[i];
    const double top = y + row * static_cast<double>(i);
    const double mid = top + 7;
    switch (e.swatch) {
      case LegendEntry::Swatch::fill:
      // A hatch is drawn just as a fill is: the difference lies in the entry's paint, which goes
      // into the fill attribute.
      case LegendEntry::Swatch::hatch:
        svg.leaf("rect", {{"x", num(x)},
                          {"y", num(top)},
                          {"width", "24"},
                          {"height", "14"},
                          {"fill", e.paint},
                          {"stroke", "#333"},
                          {"stroke-width", "0.5"}});
        break;
      case LegendEntry::Swatch::line:
        svg.leaf("line", {{"x1", num(x)},
                          {"x2", num(x + 24)},
                          {"y1", num(mid)},
                          {"y2", num(mid)},
                          {"stroke", e.paint},
                          {"stroke-width", "3"}});
        break;
      case LegendEntry::Swatch::dashed_outline:
        svg.leaf("rect", {{"x", num(x + 1)},
                          {"y", num(top + 1)},
                          {"width", "22"},
                          {"height", "12"},
                          {"fill", "none"},
                          {"stroke", e.paint},
                          {"stroke-width", "2"},
                          {"stroke-dasharray", "5 3"}});
        break;
      case LegendEntry::Swatch::marker:
        svg.leaf("circle", {{"cx", num(x + 12)},
                            {"cy", num(mid)},
                            {"r", "5"},
                            {"fill", e.paint},
                            {"stroke", "white"},
                            {"stroke-width", "1.5"}});
        break;
      // Nothing is drawn, but the text keeps its indent and lines up with the other entries.
      case LegendEntry::Swatch::none:
        break;
    }
    svg.text(x + 32, mid + 4, e.text);
  }
  svg.close("g");
  return row * static_cast<double>(entries.size());
}

std::vector<Tick> value_ticks(const std::vector<double>& values) {
  std::vector<Tick> out;
  // Round values of a tick step: every digit they have, no exponent.
  for (double v : values) out.push_back({v, escape(label(v, 12))});
  return out;
}

}  // namespace rhofac::tools::svg
