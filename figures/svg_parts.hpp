// The pieces the tool's pictures are drawn from: an SVG element writer that
// escapes what it is given, value scales (linear, logarithmic, symmetric
// logarithmic) with their ticks, two colour maps, a colour bar, axes and a
// legend. Maps and profile plots share them, so a tick or a colour means
// the same in both.
#ifndef RHOFAC_FIGURES_SVG_PARTS_HPP
#define RHOFAC_FIGURES_SVG_PARTS_HPP

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace rhofac::tools::svg {

// &, <, >, " and ' as entities.
std::string escape(std::string_view text);
// A page coordinate: at most `places` decimals (rounded half away from
// zero), no trailing zeros.
std::string num(double value, int places = 2);
// A value as a label: up to digits significant digits, no exponent for
// ordinary magnitudes.
std::string label(double value, int digits = 6);

struct Attr {
  std::string_view name;
  std::string value;
};

class Writer {
 public:
  // The document's opening: the <svg> element and a white page.
  Writer(double width, double height);
  // Attribute values are escaped.
  void open(std::string_view tag, std::initializer_list<Attr> attrs = {});
  void close(std::string_view tag);
  void leaf(std::string_view tag, std::initializer_list<Attr> attrs = {});
  // <text> with escaped content.
  void text(double x, double y, std::string_view content, std::initializer_list<Attr> attrs = {});
  // <text> whose content is already markup (a <tspan> exponent).
  void text_markup(double x, double y, std::string_view markup,
                   std::initializer_list<Attr> attrs = {});
  // Closes the document and hands it over.
  std::string finish();

 private:
  void attributes(std::initializer_list<Attr> attrs);
  std::string out_;
};

enum class ScaleKind { linear, log, symlog };

struct Tick {
  double value;
  std::string markup;  // the label, possibly with a raised exponent
};

// Maps values from lo to hi onto 0 ... 1. A signed scale (lo < 0 < hi)
// puts zero at 0.5 and stretches each side to its own end, so that both
// ends of the range reach the ends of the colour map. symlog is
// sign(v) * log10(1 + |v| / c): linear within c of zero, logarithmic beyond.
struct Scale {
  ScaleKind kind = ScaleKind::linear;
  double lo = 0.0, hi = 1.0;
  double c = 1.0;
  // The ticks are labelled in units of 10^-label_power (3: millivolts of
  // values in volts).
  int label_power = 0;

  bool signed_range() const { return kind != ScaleKind::log && lo < 0.0 && hi > 0.0; }
  double t(double value) const;
  std::vector<Tick> ticks(int most) const;
  // "linear", "logarithmic" or "symmetric logarithmic".
  const char* name() const;
};

// The scale a picture of values from lo to hi wants: logarithmic when they
// are all positive and span two decades or more, symmetric logarithmic
// when they reach zero or below and span three decades or more above the
// smallest nonzero magnitude min_abs, linear otherwise.
Scale choose_scale(double lo, double hi, double min_abs);

// Ticks at round values from lo to hi, about count of them.
std::vector<double> nice_ticks(double lo, double hi, int count);

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::string hex(Rgb colour);

// sequential: perceptually uniform, dark blue-violet to yellow, for
// magnitudes. diverging: blue through light grey to red, for signed values
// (zero at the middle).
enum class ColourMap { sequential, diverging };
Rgb colour_at(ColourMap map, double t);
// The colours cells and lines are painted with: one of levels + 1, so that
// equal levels merge, and the ends and the middle (zero on a signed scale)
// are the colour map's own.
inline constexpr int levels = 256;
int level_of(double t);
Rgb level_colour(ColourMap map, double t);

// A vertical colour bar, t = 0 at the bottom, with the scale's ticks on
// its right and label beside them, the scale's name under it unless it is
// linear; id names its gradient, unique in a page.
void colour_bar(Writer& svg, ColourMap map, const Scale& scale, double x, double y, double w,
                double h, std::string_view label, std::string_view id);

struct Box {
  double x, y, w, h;
};
// The frame around a figure's plot area: its box, outlined in black.
void frame(Writer& svg, const Box& box);
// Tick marks and labels below (x) or left of (y) the box, with the axis
// title; at(value) gives the page coordinate of a value.
using Position = std::function<double(double)>;
void x_axis(Writer& svg, const Box& box, const std::vector<Tick>& ticks, const Position& at,
            std::string_view title);
void y_axis(Writer& svg, const Box& box, const std::vector<Tick>& ticks, const Position& at,
            std::string_view title);

struct LegendEntry {
  enum class Swatch { fill, line, dashed_outline, marker, hatch, none } swatch;
  std::string paint;  // a colour, or a url(#...) for a pattern
  std::string text;
};
// Entries one under another from (x, y); returns the height taken.
double legend(Writer& svg, double x, double y, const std::vector<LegendEntry>& entries);

// Ticks labelled with their values.
std::vector<Tick> value_ticks(const std::vector<double>& values);

}  // namespace rhofac::tools::svg

#endif  // RHOFAC_FIGURES_SVG_PARTS_HPP
