// IP decays judged from their windows: a power law's exponent recovered,
// the windows' mean against the instrument's M, and the flags: a jump and
// a poor fit are flagged, a smooth decay that rises in one window is not,
// nor is an exponential one.
#include "survey/decay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace rhofac::tools {
namespace {

// Twenty windows of 40 ms after a delay of 120 ms, as one multichannel
// receiver reads them, of the decay m(t).
template <typename Decay>
std::vector<double> windows(Decay m, std::vector<double>& widths) {
  widths.assign(20, 40.0);
  std::vector<double> values;
  for (int i = 0; i < 20; ++i) values.push_back(m(120.0 + 40.0 * i + 20.0));
  return values;
}

double weighted_mean(const std::vector<double>& m, const std::vector<double>& w) {
  double sum = 0, widths = 0;
  for (std::size_t i = 0; i < m.size(); ++i) {
    sum += m[i] * w[i];
    widths += w[i];
  }
  return sum / widths;
}

TEST(Decay, PowerLawsRecoveredAndTheirMeanIsM) {
  for (const double b : {0.2, 0.5, 0.8, 1.3}) {
    SCOPED_TRACE(b);
    std::vector<double> widths;
    const std::vector<double> m =
        windows([&](double t) { return 400.0 * std::pow(t, -b); }, widths);
    const double mean = weighted_mean(m, widths);
    const DecayFit fit = fit_decay(m, widths, 120.0, mean);
    EXPECT_NEAR(fit.b / b, 1.0, 0.02);
    EXPECT_LT(fit.rms, 1e-9);
    EXPECT_NEAR(fit.m_windows, mean, 1e-12 * mean);
    EXPECT_EQ(fit.flag, DecayFlag::none);
  }
}

TEST(Decay, FlagsJudgeByToleranceNotByMonotony) {
  std::vector<double> widths;
  const auto power = [](double t) { return 300.0 * std::pow(t, -0.7); };
  const auto exponential = [](double t) { return 14.0 * std::exp(-t / 520.0); };
  const std::vector<double> smooth = windows(power, widths);
  struct Case {
    const char* what;
    std::vector<double> m;
    double file_m;
    DecayFlag flag;
  };
  std::vector<double> jump = smooth, rise = smooth, last = smooth, noisy = smooth, few = smooth;
  jump[9] *= 1.5;
  rise[1] = rise[0] * 1.03;  // the second window a little above the first
  last[19] *= 2.2;
  for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i] *= i % 2 == 0 ? 1.8 : 0.55;
  for (std::size_t i = 2; i < few.size(); ++i) few[i] = std::nan("");
  const std::vector<double> exp_windows = windows(exponential, widths);
  const double mean = weighted_mean(smooth, widths);
  const std::vector<Case> cases = {
      {"smooth", smooth, mean, DecayFlag::none},
      {"rises in one window", rise, weighted_mean(rise, widths), DecayFlag::none},
      {"exponential", exp_windows, weighted_mean(exp_windows, widths), DecayFlag::none},
      {"a window jumps", jump, weighted_mean(jump, widths), DecayFlag::jump},
      {"the last window jumps", last, weighted_mean(last, widths), DecayFlag::jump},
      {"windows all over", noisy, weighted_mean(noisy, widths), DecayFlag::jump},
      {"two windows read", few, few[0], DecayFlag::few_windows},
      {"M not the windows' mean", smooth, mean + 0.5, DecayFlag::m_differs},
      {"M within the tolerance", smooth, mean + 0.05, DecayFlag::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fit_decay(c.m, widths, 120.0, c.file_m).flag, c.flag);
  }
  // A negative decay is judged by its magnitude.
  std::vector<double> negative = smooth;
  for (double& value : negative) value = -value;
  const DecayFit mirrored = fit_decay(negative, widths, 120.0, -mean);
  EXPECT_EQ(mirrored.flag, DecayFlag::none);
  EXPECT_NEAR(mirrored.b, 0.7, 0.014);
  EXPECT_NEAR(mirrored.m_windows, -mean, 1e-12 * mean);
  // A window with no value is left out; one with no width leaves the
  // later ones without a time.
  std::vector<double> gap = smooth, no_width = widths;
  gap[4] = std::nan("");
  EXPECT_EQ(fit_decay(gap, widths, 120.0, std::nullopt).flag, DecayFlag::none);
  no_width[2] = std::nan("");
  EXPECT_EQ(fit_decay(smooth, no_width, 120.0, std::nullopt).flag, DecayFlag::few_windows);
}

// The master decay: each window's median of the readings' normalised
// values, whatever each reading's size, to the bins' hundredth.
TEST(Decay, MasterIsTheMedianNormalisedDecay) {
  std::vector<double> widths;
  const std::vector<double> shape = windows([](double t) { return std::pow(t, -0.6); }, widths);
  std::vector<double> centres(shape.size());
  decay_centres(widths, 120.0, centres);
  EXPECT_DOUBLE_EQ(centres[0], 140.0);
  EXPECT_DOUBLE_EQ(centres[19], 120.0 + 19 * 40.0 + 20.0);
  const double shape_mean = weighted_mean(shape, widths);
  MasterDecay master;
  // Readings of many sizes, two in five of them of another shape (flat):
  // the median is the others' shape.
  for (int i = 0; i < 101; ++i) {
    const double size = 1.0 + i % 13;
    std::vector<double> m = shape;
    for (double& value : m) value = size * (i % 5 < 2 ? shape_mean : value);
    master.add(m, centres, weighted_mean(m, widths));
  }
  const std::vector<MasterDecay::Point> curve = master.curve();
  ASSERT_EQ(curve.size(), 20u);
  EXPECT_EQ(master.readings(), 101);
  for (std::size_t i = 0; i < curve.size(); ++i) {
    EXPECT_DOUBLE_EQ(curve[i].t, centres[i]);
    EXPECT_NEAR(curve[i].median, shape[i] / shape_mean, MasterDecay::bin_width);
  }
}

// Each reading against its group's master: a decay of the master's shape
// at any size, or a little steeper, is near it; one of a far steeper power
// law or with a window off is far and flagged off_master unless flagged
// already; one of negative chargeability is not judged. Groups keep their
// own masters.
TEST(Decay, ReadingsJudgedAgainstTheirGroupsMaster) {
  std::vector<double> widths;
  auto power = [&](double b) {
    return windows([&](double t) { return 300.0 * std::pow(t, -b); }, widths);
  };
  std::vector<double> centres(20);
  const std::vector<double> gentle = power(0.6), steep = power(1.3);
  decay_centres(widths, 120.0, centres);
  MasterDecays masters;
  for (int i = 0; i < 50; ++i) {
    std::vector<double> a = gentle, b = steep;
    for (double& v : a) v *= 1.0 + i % 7;
    masters.add(0, a, centres, weighted_mean(a, widths));
    masters.add(1, b, centres, weighted_mean(b, widths));
  }
  masters.settle();
  ASSERT_EQ(masters.groups(), 2u);
  auto judged = [&](std::vector<double> m, std::size_t group) {
    DecayFit fit = fit_decay(m, widths, 120.0, std::nullopt);
    judge_against_master(m, masters.medians(group), fit);
    return fit;
  };
  std::vector<double> big = gentle;
  for (double& v : big) v *= 40.0;
  const DecayFit near = judged(big, 0);
  EXPECT_LT(near.deviation, MasterDecay::bin_width);
  EXPECT_EQ(near.flag, DecayFlag::none);
  const DecayFit other = judged(steep, 0);
  EXPECT_GT(other.deviation, DecayRules{}.master);
  EXPECT_EQ(other.flag, DecayFlag::off_master);
  EXPECT_EQ(judged(steep, 1).flag, DecayFlag::none);  // its own group's shape
  // A little steeper than the master is no other shape: 0.2 off it as it
  // stands, 0.04 once scaled and shifted to it.
  const DecayFit steeper = judged(power(0.9), 0);
  EXPECT_LT(steeper.deviation, 0.05);
  EXPECT_EQ(steeper.flag, DecayFlag::none);
  std::vector<double> jump = gentle;
  jump[9] *= 2.0;
  EXPECT_EQ(judged(jump, 0).flag, DecayFlag::jump);  // flagged already, kept
  std::vector<double> negative = gentle;
  for (double& v : negative) v = -v;
  EXPECT_TRUE(std::isnan(judged(negative, 0).deviation));
  EXPECT_TRUE(masters.medians(7).empty());
}

// Masters gathered in parts and merged in order are the master of the
// whole: the first reading's centres, every count.
TEST(Decay, MastersMergedInOrderAreTheWholesMaster) {
  std::vector<double> widths;
  std::vector<double> centres(20);
  const std::vector<double> shape = windows([](double t) { return std::pow(t, -0.7); }, widths);
  decay_centres(widths, 120.0, centres);
  MasterDecays whole, first, second, merged;
  for (int i = 0; i < 60; ++i) {
    std::vector<double> m = shape;
    for (std::size_t w = 0; w < m.size(); ++w) m[w] *= 1.0 + 0.05 * ((i * 7 + w) % 5);
    const std::size_t group = i % 3 == 0 ? 1 : 0;
    whole.add(group, m, centres, weighted_mean(m, widths));
    (i < 25 ? first : second).add(group, m, centres, weighted_mean(m, widths));
  }
  for (const MasterDecays* part : {&first, &second}) {
    for (std::size_t g = 0; g < part->groups(); ++g) merged.merge(g, *part, g);
  }
  whole.settle();
  merged.settle();
  for (std::size_t g = 0; g < 2; ++g) {
    const std::span<const double> a = whole.medians(g), b = merged.medians(g);
    ASSERT_EQ(a.size(), 20u);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
  }
}

}  // namespace
}  // namespace rhofac::tools
