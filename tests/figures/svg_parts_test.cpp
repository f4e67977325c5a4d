// The drawing pieces' arithmetic: where a value falls on each kind of scale,
// which scale a range gets, the colour maps' ends and the escaping of text.
#include "figures/svg_parts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace rhofac::tools::svg {
namespace {

TEST(Scale, PlacesValuesOnEachKind) {
  struct Case {
    Scale scale;
    double value, t;
  };
  const Case cases[] = {
      {{ScaleKind::linear, 0, 10, 1}, 5, 0.5},
      {{ScaleKind::linear, 0, 10, 1}, -3, 0.0},  // clamped
      {{ScaleKind::log, 1, 1000, 1}, 10, 1.0 / 3.0},
      {{ScaleKind::log, 1, 1000, 1}, 1000, 1.0},
      // Signed: zero in the middle, each side stretched to its own end.
      {{ScaleKind::linear, -1, 3, 1}, 0, 0.5},
      {{ScaleKind::linear, -1, 3, 1}, -1, 0.0},
      {{ScaleKind::linear, -1, 3, 1}, 1.5, 0.75},
      {{ScaleKind::symlog, -999, 999, 1}, 9, 0.5 + 0.5 / 3.0},
      {{ScaleKind::symlog, -999, 99999, 1}, -99, 0.5 - 0.5 * 2.0 / 3.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(c.scale.t(c.value), c.t, 1e-12) << c.scale.name() << " " << c.value;
  }
}

TEST(Scale, ChosenFromTheRange) {
  struct Case {
    double lo, hi, min_abs;
    ScaleKind kind;
  };
  const Case cases[] = {
      {1, 50, 1, ScaleKind::linear},          {1, 100, 1, ScaleKind::log},
      {-5, 5e5, 1, ScaleKind::symlog},        {-1, 1, 0.5, ScaleKind::linear},
      {-3e-2, 1e-2, 1e-7, ScaleKind::symlog}, {-8, -2, 2, ScaleKind::linear},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_scale(c.lo, c.hi, c.min_abs).kind, c.kind) << c.lo << " " << c.hi;
  }
  // At most six decades above the linear part near zero.
  EXPECT_EQ(choose_scale(-1e6, 1e6, 1e-9).c, 1.0);
  // A single value still gets a range, and it holds the value.
  const Scale one = choose_scale(5, 5, 5);
  EXPECT_LT(one.lo, 5);
  EXPECT_GT(one.hi, 5);
}

TEST(Scale, TicksAreRoundAndInside) {
  const Scale log{ScaleKind::log, 3, 2e5, 1};
  const auto ticks = log.ticks(9);
  ASSERT_EQ(ticks.size(), 5u);  // 10 ... 10^5
  EXPECT_EQ(ticks.front().value, 10);
  EXPECT_EQ(ticks.back().value, 1e5);
  const Scale symlog{ScaleKind::symlog, -1e3, 1e6, 1};
  bool zero = false;
  for (const Tick& tick : symlog.ticks(13)) {
    EXPECT_GE(tick.value, -1e3);
    EXPECT_LE(tick.value, 1e6);
    zero |= tick.value == 0;
    if (tick.value != 0) {
      const double exponent = std::log10(std::fabs(tick.value));
      EXPECT_EQ(exponent, std::round(exponent)) << tick.value;
    }
  }
  EXPECT_TRUE(zero);
  EXPECT_EQ(nice_ticks(0, 1, 4), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
}

TEST(ColourMap, EndsAndMiddleAreTheAnchors) {
  EXPECT_EQ(level_colour(ColourMap::sequential, 0), (Rgb{68, 1, 84}));
  EXPECT_EQ(level_colour(ColourMap::sequential, 1), (Rgb{253, 231, 37}));
  EXPECT_EQ(level_colour(ColourMap::diverging, 0.5), (Rgb{221, 220, 220}));
  EXPECT_EQ(level_colour(ColourMap::diverging, 7.0), (Rgb{180, 4, 38}));  // clamped
  EXPECT_EQ(hex(Rgb{255, 0, 16}), "#ff0010");
  // Lightness rises along the sequential map.
  int previous = -1;
  for (int level = 0; level <= 255; level += 15) {
    const Rgb c = level_colour(ColourMap::sequential, level / 255.0);
    const int luma = 299 * c.r + 587 * c.g + 114 * c.b;
    EXPECT_GT(luma, previous) << level;
    previous = luma;
  }
}

TEST(Writer, EscapesTextAndAttributes) {
  Writer svg(10, 10);
  svg.text(1, 2, "a < b & \"c\"", {{"class", "x'y"}});
  const std::string out = svg.finish();
  EXPECT_NE(out.find(">a &lt; b &amp; &quot;c&quot;</text>"), std::string::npos) << out;
  EXPECT_NE(out.find("class=\"x&#39;y\""), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 7), "</svg>\n");
  EXPECT_EQ(num(1.006), "1.01");
  EXPECT_EQ(num(-0.001), "0");
  EXPECT_EQ(label(-2500), "\u22122500");
}

// XML 1.0 forbids the C0 controls but tab and line feed, and U+FFFE and
// U+FFFF; each becomes U+FFFD, and the characters around them stay.
TEST(Writer, ReplacesWhatXmlForbids) {
  const struct Case {
    const char* raw;
    const char* escaped;
  } cases[] = {
      {"a\001b", "a\uFFFDb"},
      {"a\r\037b", "a\uFFFD\uFFFDb"},
      {"tab\tand\nline", "tab\tand\nline"},
      {"x\xEF\xBF\xBEy", "x\uFFFDy"},
      {"x\xEF\xBF\xBFy", "x\uFFFDy"},
      {"\xEF\xBF\xBD\xEF\xBF\xBC", "\uFFFD\uFFFC"},  // allowed, kept
      {"\xEF\xBF\xBF", "\uFFFD"},
      {"\xEF\xBF", "\u00EF\u00BF"},  // not UTF-8: read as Windows-1252
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(escape(c.raw), c.escaped);
  }
}

}  // namespace
}  // namespace rhofac::tools::svg
