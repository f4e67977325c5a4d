// What a report's quality control shows of the readings: rho_a on bins of
// a tenth of a decade, chargeability on bins that widen as the range
// grows, and each repeated reading paired with its station's first.
#include "survey/quality.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "rhofac/rhofac.hpp"

namespace rhofac::tools {
namespace {

// Adds up the counts of the bars. Set against the number of values put in, the sum shows a value
// lost or counted twice, however few bars were asked for.
std::int64_t total(const std::vector<HistogramBar>& bars) {
  std::int64_t n = 0;
  for (const HistogramBar& bar : bars) n += bar.count;
  return n;
}

TEST(Histograms, EveryValueInOneBarAndTheBarsInOrder) {
  LogHistogram log;
  LinearHistogram linear;
  for (int i = 0; i < 1000; ++i) {
    log.add(std::pow(10.0, -2.0 + 6.0 * i / 1000.0));  // 0.01 to 10,000
    linear.add(-50.0 + 0.137 * i);
  }
  // One bar has to take the whole range; 60 leaves room for the six decades at ten bins each.
  for (const int most : {1, 7, 60}) {
    for (const std::vector<HistogramBar>& bars : {log.bars(most), linear.bars(most)}) {
      ASSERT_FALSE(bars.empty());
      EXPECT_LE(bars.size(), static_cast<std::size_t>(most));
      EXPECT_EQ(total(bars), 1000);
      for (std::size_t i = 1; i < bars.size(); ++i) {
        // Compared exactly, not nearly: neighbours must give the same double for their shared
        // edge, so that no value can fall between two bars.
        EXPECT_EQ(bars[i].from, bars[i - 1].to) << most;
      }
    }
  }
  const std::vector<HistogramBar> bars = log.bars(60);
  EXPECT_LE(bars.front().from, 0.01);
  // The largest value added is 10^3.994, about 9863, whose bin ends at 10,000; 9999.0 allows for
  // rounding in that edge.
  EXPECT_GE(bars.back().to, 9999.0);
}

TEST(ReadingQuality, RepeatsArePairedWithTheFirstReadingOfTheirPlace) {
  const Layout layout = sample_layout();
  TableShape shape;
  ASSERT_EQ(plan_table(layout, shape), Status::ok);
  const Grid grid(layout, shape, Placement{});
  ReadingQuality quality(grid);
  auto reading = [&](std::int64_t station, std::int64_t line, double rhoa, std::int64_t at) {
    const std::int64_t record = grid.record_of(station);
    return Reading{record, station, line, at, 1.0, 1.0, rhoa, 1.0f, true, true, true};
  };
  quality.add(reading(10, 0, 100.0, 2), 4.5);
  quality.add(reading(12, 0, 300.0, 3), std::nullopt);
  quality.add(reading(10, 0, 110.0, 4), 4.7);  // 10 % from the mean of 100 and 110
  quality.add(reading(12, 0, 300.0, 5), std::nullopt);
  EXPECT_EQ(quality.pair_count(), 2);
  ASSERT_EQ(quality.pairs().size(), 2u);
  const RepeatPair& first = quality.pairs()[0];
  EXPECT_EQ(first.station, 10);
  EXPECT_EQ(first.first_source_line, 2);
  EXPECT_EQ(first.source_line, 4);
  EXPECT_NEAR(first.difference, 100.0 * 10.0 / 105.0, 1e-4);
  EXPECT_EQ(quality.pairs()[1].difference, 0.0);
  ASSERT_TRUE(quality.largest());
  EXPECT_EQ(quality.largest()->station, 10);
  EXPECT_EQ(quality.rhoa_min(), 100.0);
  EXPECT_EQ(quality.rhoa_max(), 300.0);
  // Repeats count as readings of their own, hence four; chargeability counts only the two that
  // were given a value.
  EXPECT_EQ(quality.rhoa().count(), 4);
  EXPECT_EQ(quality.chargeability().count(), 2);
}

}  // namespace
}  // namespace rhofac::tools
