// Setups brought to one level: which readings pair, and the factors and
// offsets fitted over every pair, whatever a few bad ones say.
#include "survey/levelling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace rhofac::tools {
namespace {

// The ground both setups read: rho_a varies along and across the block.
double ground(double x, double y) {
  return 100.0 * (1.3 + std::sin(x / 70.0) * std::cos(y / 90.0));
}
double chargeability_at(double x, double y) { return 8.0 + 4.0 * std::sin((x + y) / 110.0); }

struct Setup {
  double from, to;  // the stretch along the lines it reads
  double factor;    // what its rho_a reads too high by: levelled, times 1/factor
  double offset;    // what its chargeability reads too high by
};

// Readings every 20 m along five lines 50 m apart, MN 20 m; every nth
// reading of the even setups (bad > 0) is wrong by a factor of 3 and 25
// mV/V (all one way, as a bad contact leaves them).
struct Survey {
  OverlapPoints points;
  std::vector<std::int64_t> readings;
  explicit Survey(const std::vector<Setup>& setups, int bad = 0) {
    int count = 0, wrongs = 0;
    for (std::uint32_t s = 0; s < setups.size(); ++s) {
      readings.push_back(0);
      for (double x = setups[s].from; x <= setups[s].to; x += 20.0) {
        for (double y = 0.0; y <= 200.0; y += 50.0) {
          ++count;
          const bool wrong = bad > 0 && s % 2 == 0 && ++wrongs % bad == 0;
          // A few centimetres of GPS scatter, and a percent of noise.
          const double jitter = 0.03 * std::sin(count * 12.9898);
          const double noise = 1.0 + 0.01 * std::sin(count * 78.233);
          points.add(s, x + jitter, y - jitter, 20.0,
                     ground(x, y) * setups[s].factor * noise * (wrong ? 3.0 : 1.0),
                     chargeability_at(x, y) + setups[s].offset + 0.05 * (noise - 1) * 100 +
                         (wrong ? 25.0 : 0.0));
          ++readings.back();
        }
      }
    }
  }
};

TEST(OverlapPoints, PairsTheNearestOfEachOtherSetupWithinHalfTheDipole) {
  OverlapPoints points;
  points.add(0, 100.0, 0.0, 20.0, 50.0, 1.0);
  points.add(1, 109.0, 0.0, 20.0, 100.0, 3.0);           // 9 m: within 10
  points.add(1, 104.0, 3.0, 20.0, 200.0, 2.0);           // 5 m: nearer, this one pairs
  points.add(2, 100.0, -10.5, 20.0, 25.0, 0.0);          // 10.5 m: too far
  points.add(2, 100.0, 2.0, 2.0, 25.0, 0.0);             // 2 m, but its own MN/2 is 1
  points.add(0, 100.5, 0.0, 20.0, 60.0, 1.0);            // same setup: never a pair with the first
  points.add(3, 100.0, 0.0, 20.0, -10.0, std::nan(""));  // no rho_a, no chargeability
  const std::vector<OverlapPair> pairs = points.pairs();
  // Each of setup 0's readings with setup 1's nearest and setup 3's; setup
  // 1's two with setup 3's.
  ASSERT_EQ(pairs.size(), 6U);
  EXPECT_EQ(pairs[0].a, 0U);
  EXPECT_EQ(pairs[0].b, 1U);
  EXPECT_NEAR(pairs[0].log_ratio, std::log10(50.0 / 200.0), 1e-6);
  EXPECT_FLOAT_EQ(pairs[0].m_difference, -1.0f);
  EXPECT_EQ(pairs[1].b, 3U);
  EXPECT_TRUE(std::isnan(pairs[1].log_ratio));
  EXPECT_TRUE(std::isnan(pairs[1].m_difference));
  for (const OverlapPair& p : pairs) EXPECT_LT(p.a, p.b);
}

TEST(OverlapPoints, FindsPairsFarFromTheFirstReadingAndOfLongDipoles) {
  OverlapPoints points;
  // Eastings and northings of a real block; one pair of long dipoles among
  // short ones (they search more than the cells beside them).
  for (int i = 0; i < 100; ++i) points.add(0, 512000.0 + 10 * i, 6203000.0, 10.0, 100.0, 1.0);
  points.add(1, 512000.0 + 10 * 50 + 1.0, 6203000.0 + 1.0, 10.0, 100.0, 1.0);
  points.add(0, 514000.0, 6203000.0, 400.0, 100.0, 1.0);
  points.add(1, 514000.0 + 150.0, 6203000.0 - 100.0, 400.0, 100.0, 1.0);
  EXPECT_EQ(points.pairs().size(), 2U);
}

TEST(FitLevels, RecoversEachSetupsFactorAndOffsetAgainstTheReference) {
  struct Case {
    const char* name;
    int bad;           // every nth reading an outlier; 0: none
    double tolerance;  // of the factor, relative, and the offset, mV/V
  };
  for (const Case& c : {Case{"clean", 0, 2e-3}, Case{"every 7th reading an outlier", 7, 5e-3}}) {
    // Setup 1 reads most and is the reference; 0, 2 and 3 overlap it or
    // each other, 3 only through 2.
    const Survey survey({{0, 500, 1.25, 2.0},
                         {300, 1000, 1.0, 0.0},
                         {800, 1400, 0.8, -1.5},
                         {1300, 1700, 1.1, 0.5}},
                        c.bad);
    const Levels levels = fit_levels(survey.readings, survey.points.pairs(), std::nullopt);
    ASSERT_EQ(levels.setups.size(), 4U) << c.name;
    EXPECT_EQ(levels.reference, 1U) << c.name;
    const double factor[] = {1 / 1.25, 1.0, 1 / 0.8, 1 / 1.1};
    const double offset[] = {-2.0, 0.0, 1.5, -0.5};
    for (std::size_t s = 0; s < 4; ++s) {
      EXPECT_NEAR(levels.setups[s].factor / factor[s], 1.0, c.tolerance) << c.name << " " << s;
      EXPECT_NEAR(levels.setups[s].offset, offset[s], 10 * c.tolerance) << c.name << " " << s;
      EXPECT_EQ(levels.setups[s].how, s == 1 ? LevelHow::reference : LevelHow::levelled);
    }
    ASSERT_EQ(levels.overlaps.size(), 3U) << c.name;
    for (const OverlapStats& o : levels.overlaps) {
      EXPECT_EQ(o.b, o.a + 1) << c.name;
      EXPECT_GT(o.pairs, 20) << c.name;
      EXPECT_NEAR(o.ratio_levelled, 1.0, c.tolerance) << c.name;
      EXPECT_NEAR(o.offset_levelled, 0.0, 10 * c.tolerance) << c.name;
      EXPECT_LT(o.spread_percent, 3.0) << c.name;
    }
    EXPECT_NEAR(levels.overlaps[0].ratio, 1.25, 0.03) << c.name;
  }
}

TEST(FitLevels, SetupsOutOfReachAreLeftAsTheyAreAndSaid) {
  // 0 and 1 overlap; 2 and 3 overlap each other only; 4 overlaps none.
  const Survey survey({{0, 400, 1.0, 0.0},
                       {300, 900, 2.0, 1.0},
                       {2000, 2400, 1.0, 0.0},
                       {2300, 2500, 0.5, 3.0},
                       {5000, 5100, 1.0, 0.0}});
  SetupIds ids;
  for (const char* id : {"A", "B", "C", "D", "E"}) ids.index(id);
  const Levels levels = fit_levels(survey.readings, survey.points.pairs(), std::size_t{0});
  EXPECT_EQ(levels.reference, 0U);
  const LevelHow how[] = {LevelHow::reference, LevelHow::levelled, LevelHow::own_reference,
                          LevelHow::levelled, LevelHow::no_overlap};
  for (std::size_t s = 0; s < 5; ++s) EXPECT_EQ(levels.setups[s].how, how[s]) << s;
  EXPECT_NEAR(levels.setups[1].factor, 0.5, 1e-3);
  EXPECT_NEAR(levels.setups[3].factor, 2.0, 1e-2);  // on C, the larger of the two
  EXPECT_DOUBLE_EQ(levels.setups[4].factor, 1.0);
  const std::vector<std::string> lines = level_lines(levels, ids);
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_EQ(lines[0].rfind("setup A: the reference", 0), 0U) << lines[0];
  EXPECT_NE(lines[1].find("rho_a x 0.5"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("do not reach setup A"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[4], "setup E: no reading overlaps another setup's; left as it is");
}

TEST(FitLevels, NothingToFit) {
  EXPECT_TRUE(fit_levels({}, {}, std::nullopt).setups.empty());
  const Levels one = fit_levels({5}, {}, std::nullopt);
  ASSERT_EQ(one.setups.size(), 1U);
  EXPECT_EQ(one.setups[0].how, LevelHow::reference);
  EXPECT_DOUBLE_EQ(one.setups[0].factor, 1.0);
  // Pairs without a chargeability level rho_a only.
  const Levels no_m = fit_levels({3, 2}, {{0, 1, 0.1f, std::nanf("")}}, std::nullopt);
  EXPECT_EQ(no_m.setups[1].how, LevelHow::levelled);
  EXPECT_EQ(no_m.setups[1].m_how, LevelHow::no_overlap);
  EXPECT_NEAR(no_m.setups[1].factor, std::pow(10.0, 0.1f), 1e-12);
}

}  // namespace
}  // namespace rhofac::tools
