/*
 * Gathers the numbers of a quality report in one pass: values go into sparse histogram bins, and a
 * repeated reading is compared with the first value kept for its cell or key. ReadingQuality finds
 * that first value by indexing vectors over the grid, RepeatedReadings by a 64-bit key in a hash
 * map; both append to vectors of differences, from which medians and errors are worked out when
 * asked for. A first value is never replaced, so results depend on the order of the add calls.
 */
#include "survey/quality.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numbers/numbers.hpp"

namespace rhofac::tools {
namespace {

// Bins merged by groups of `every` neighbours, from the first to the last
// bin with a count; the edges come from the bin's index.
template <typename Key, typename Edge>
std::vector<HistogramBar> merged(const std::map<Key, std::int64_t>& counts, int most,
                                 const Edge& edge) {
  std::vector<HistogramBar> out;
  if (counts.empty()) return out;
  const Key first = counts.begin()->first, last = counts.rbegin()->first;
  const auto span = static_cast<std::int64_t>(last - first) + 1;
  // Rounded up, so that the groups do not outnumber most: keys 0 to 9 with most 4 give groups of 3
  // and bars from 0, 3, 6 and 9, the last cut short at 10. A group without counts still gets its
  // bar.
  const std::int64_t every = (span + most - 1) / std::max(most, 1);
  for (std::int64_t i = 0; i * every < span; ++i) {
    const auto from = static_cast<Key>(first + i * every);
    const auto to = static_cast<Key>(std::min<std::int64_t>(first + (i + 1) * every, last + 1));
    std::int64_t n = 0;
    for (auto it = counts.lower_bound(from); it != counts.end() && it->first < to; ++it) {
      n += it->second;
    }
    out.push_back({edge(from), edge(to), n});
  }
  return out;
}

}  // namespace

void LogHistogram::add(double positive) {
  if (!(positive > 0.0) || !is_finite(positive)) return;
  // 250 has 10 log10 of 23.98 and falls in bin 23, whose edges come back from bars() as 10^2.3 =
  // 199.5 and 10^2.4 = 251.2.
  ++counts_[static_cast<int>(std::floor(10.0 * std::log10(positive)))];
  ++count_;
}

std::vector<HistogramBar> LogHistogram::bars(int most) const {
  return merged(counts_, most, [](int tenth) { return std::pow(10.0, tenth / 10.0); });
}

void LinearHistogram::add(double value) {
  if (!is_finite(value)) return;
  if (!started_) {
    // A first width of a 64th of the first value's size.
    int e = 0;
    // frexp writes 10 as 0.625 * 2^4, so the first width is 2^-2 = 0.25 and the key of 10 is 40.
    // Zero has no size of its own and is treated as 1.
    std::frexp(value == 0.0 ? 1.0 : value, &e);
    exponent_ = std::max(e - 6, -1000);
    started_ = true;
  }
  // The key in double first: a value far from the others would not fit
  // an integer before the bins are widened to take it.
  auto key = [&](double v) { return std::floor(std::ldexp(v, -exponent_)); };
  // Wider bins until the range fits: a key of the doubled width is the
  // floor of half the old one.
  while (true) {
    const double k = key(value);
    const double lo =
        counts_.empty() ? k : std::min(k, static_cast<double>(counts_.begin()->first));
    const double hi =
        counts_.empty() ? k : std::max(k, static_cast<double>(counts_.rbegin()->first));
    // Both end bins count, so a difference of 255 is 256 bins. An infinite key fails this test
    // too, and the bins widen until it is finite and near the others.
    if (hi - lo < static_cast<double>(max_bins)) break;
    std::map<std::int64_t, std::int64_t> wider;
    for (const auto& [old, n] : counts_) {
      // Integer division cuts towards zero, so negative keys need the shift to reach the floor: -3
      // gives -((3 + 1) / 2) = -2, and -1 stays -1.
      wider[old >= 0 ? old / 2 : -((-old + 1) / 2)] += n;
    }
    counts_ = std::move(wider);
    ++exponent_;
  }
  ++counts_[static_cast<std::int64_t>(key(value))];
  ++count_;
}

std::vector<HistogramBar> LinearHistogram::bars(int most) const {
  const int e = exponent_;
  return merged(counts_, most,
                [e](std::int64_t k) { return std::ldexp(static_cast<double>(k), e); });
}

ReadingQuality::ReadingQuality(const Grid& grid)
    : grid_(grid), cells_(grid.stations() * grid.line_count()) {
  // Past the limit the vectors stay empty, which add() and paired() read as no pairing.
  if (cells_ <= max_paired_cells) {
    first_.assign(static_cast<std::size_t>(cells_), std::numeric_limits<float>::quiet_NaN());
    first_line_.assign(static_cast<std::size_t>(cells_), 0);
  }
}

namespace {

// |repeat - first| against the mean of their magnitudes, in percent.
double percent_apart(double first, double repeat) {
  // 100 then 110 is 10 over a mean of 105, or 9.52 percent; equal sizes of opposite sign give 200,
  // the most possible. Two zeros would divide 0 by 0, hence the test.
  const double mean = (std::fabs(first) + std::fabs(repeat)) / 2;
  return mean > 0.0 ? 100.0 * std::fabs(repeat - first) / mean : 0.0;
}

// Takes a copy because nth_element reorders it, and needs at least one value, which the callers
// check. With an even count the lower middle is the largest value before the upper one: 4, 1, 3, 2
// gives (3 + 2) / 2 = 2.5.
double median_of(std::vector<float> values) {
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle),
                   values.end());
  double median = values[middle];
  if (values.size() % 2 == 0) {
    median = (median + *std::max_element(values.begin(),
                                         values.begin() + static_cast<std::ptrdiff_t>(middle))) /
             2;
  }
  return median;
}

}  // namespace

// Needs first_ filled, as the chargeability vectors take their size from it, and an m that fits a
// float. NaN marks a cell still without a value, so its first chargeability may come from a later
// reading than its first rho_a.
void ReadingQuality::pair_chargeability(const Reading& r, std::size_t cell, double m) {
  if (first_m_.empty()) {
    first_m_.assign(first_.size(), std::numeric_limits<float>::quiet_NaN());
    first_m_line_.assign(first_.size(), 0);
  }
  if (is_nan(first_m_[cell])) {
    first_m_[cell] = static_cast<float>(m);
    first_m_line_[cell] = static_cast<std::uint32_t>(
        std::min<std::int64_t>(r.source_line, std::numeric_limits<std::uint32_t>::max()));
    return;
  }
  const double first = first_m_[cell], difference = std::fabs(m - first);
  m_differences_.push_back(static_cast<float>(difference));
  if (!m_largest_ || difference > m_largest_->difference) {
    m_largest_ =
        RepeatPair{r.station, r.line, first_m_line_[cell], r.source_line, first, m, difference};
  }
}

void ReadingQuality::add(const Reading& r, std::optional<double> chargeability) {
  if (!r.taken) return;
  if (chargeability) chargeability_.add(*chargeability);
  // Stands before the has_rhoa test so that a reading without rho_a still pairs its chargeability.
  if (chargeability && !first_.empty() && std::fabs(*chargeability) < 3e38) {
    pair_chargeability(r,
                       static_cast<std::size_t>((r.record - 1) * grid_.line_count() +
                                                (r.line - grid_.first_line())),
                       *chargeability);
  }
  if (!r.has_rhoa) return;
  rhoa_.add(r.rhoa);
  rhoa_min_ = std::min(rhoa_min_.value_or(r.rhoa), r.rhoa);
  rhoa_max_ = std::max(rhoa_max_.value_or(r.rhoa), r.rhoa);
  // Pairs are kept as floats: a rho_a beyond them pairs with nothing.
  if (first_.empty() || !(std::fabs(r.rhoa) < 3e38)) return;
  const auto cell =
      static_cast<std::size_t>((r.record - 1) * grid_.line_count() + (r.line - grid_.first_line()));
  if (is_nan(first_[cell])) {
    first_[cell] = static_cast<float>(r.rhoa);
    first_line_[cell] = static_cast<std::uint32_t>(
        std::min<std::int64_t>(r.source_line, std::numeric_limits<std::uint32_t>::max()));
    return;
  }
  const double first = first_[cell];
  const double difference = percent_apart(first, r.rhoa);
  const RepeatPair pair{r.station, r.line, first_line_[cell], r.source_line,
                        first,     r.rhoa, difference};
  // The difference of each pair is kept, for the median and pair_count(); only listed_ stops at
  // listed_pairs. Of equally large pairs the earliest stays the largest.
  differences_.push_back(static_cast<float>(difference));
  if (listed_.size() < listed_pairs) listed_.push_back(pair);
  if (!largest_ || difference > largest_->difference) largest_ = pair;
}

std::optional<double> ReadingQuality::median_difference() const {
  if (differences_.empty()) return std::nullopt;
  return median_of(differences_);
}

std::optional<double> ReadingQuality::m_median_difference() const {
  if (m_differences_.empty()) return std::nullopt;
  return median_of(m_differences_);
}

namespace {

std::optional<double> repeat_error(const std::vector<float>& differences, double scale) {
  if (static_cast<std::int64_t>(differences.size()) < ReadingQuality::error_pairs_min) {
    return std::nullopt;
  }
  // A median of 4 percent with scale 0.01 gives 1.0484 * 4 * 0.01, a relative error of about
  // 0.042.
  const double error = 1.4826 / std::sqrt(2.0) * median_of(differences) * scale;
  if (!(error > 0.0)) return std::nullopt;
  return error;
}

std::uint32_t line_of(std::int64_t source_line) {
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(source_line, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

int RepeatedReadings::add(std::uint64_t key, double rhoa, double m, std::int64_t source_line) {
  constexpr float none = std::numeric_limits<float>::quiet_NaN();
  // Kept as floats: a value beyond them pairs with nothing.
  const bool has_rhoa = std::fabs(rhoa) < 3e38, has_m = std::fabs(m) < 3e38;
  if (!has_rhoa && !has_m) return 0;
  auto at = first_.find(key);
  if (at == first_.end()) {
    // With the map full, known keys still pair; a new key is not stored, so each further reading
    // of it is counted again.
    if (first_.size() >= max_keys) {
      ++unpaired_;
      return 0;
    }
    first_.emplace(
        key, First{has_rhoa ? static_cast<float>(rhoa) : none, has_m ? static_cast<float>(m) : none,
                   line_of(source_line), line_of(source_line)});
    return 0;
  }
  int which = 0;
  First& first = at->second;
  // The two quantities find their first values separately: a key first met with only a
  // chargeability takes its rho_a, and that line number, from here, without making a pair.
  if (has_rhoa && std::isnan(first.rhoa)) {
    first.rhoa = static_cast<float>(rhoa);
    first.rhoa_line = line_of(source_line);
  } else if (has_rhoa) {
    const double before = first.rhoa;
    const double difference = percent_apart(before, rhoa);
    differences_.push_back(static_cast<float>(difference));
    if (!largest_ || difference > largest_->difference) {
      largest_ = RepeatPair{0, 0, first.rhoa_line, source_line, before, rhoa, difference};
      which |= largest_rhoa;
    }
  }
  if (has_m && std::isnan(first.m)) {
    first.m = static_cast<float>(m);
    first.m_line = line_of(source_line);
  } else if (has_m) {
    const double before = first.m, difference = std::fabs(m - before);
    m_differences_.push_back(static_cast<float>(difference));
    if (!m_largest_ || difference > m_largest_->difference) {
      m_largest_ = RepeatPair{0, 0, first.m_line, source_line, before, m, difference};
      which |= largest_m;
    }
  }
  return which;
}

std::optional<double> RepeatedReadings::median_difference() const {
  if (differences_.empty()) return std::nullopt;
  return median_of(differences_);
}

std::optional<double> RepeatedReadings::m_median_difference() const {
  if (m_differences_.empty()) return std::nullopt;
  return median_of(m_differences_);
}

std::optional<double> RepeatedReadings::rhoa_error() const {
  return repeat_error(differences_, 0.01);
}

std::optional<double> RepeatedReadings::m_error() const {
  return repeat_error(m_differences_, 1.0);
}

std::uint64_t quadrupole_key(const std::array<std::array<double, 3>, 4>& at) {
  // FNV-1a over each coordinate in millimetres: two quadrupoles of one
  // key among a million are about one chance in ten million.
  std::uint64_t h = 1469598103934665603ULL;
  for (const std::array<double, 3>& p : at) {
    for (const double v : p) {
      // 1.2336 and 1.2344 both round to 1234 and agree, while 1.2346 becomes 1235 and counts as
      // another position.
      const double mm = std::round(v * 1000.0);
      // Casting a double outside the integer's range is undefined, so NaN, infinities and huge
      // values share one fixed pattern. A rounded -0.0 becomes integer 0, the same as 0.0.
      const auto bits = std::isfinite(mm) && std::fabs(mm) < 9e18
                            ? static_cast<std::uint64_t>(static_cast<std::int64_t>(mm))
                            : std::uint64_t{0x7ff8000000000000ULL};
      for (int byte = 0; byte < 8; ++byte) {
        // Shifting takes the lowest byte first whatever the machine's byte order. The order of the
        // electrodes enters the hash too, so exchanging A and B is not treated as a repeat.
        h ^= (bits >> (8 * byte)) & 0xffu;
        h *= 1099511628211ULL;
      }
    }
  }
  return h;
}

std::optional<double> ReadingQuality::rhoa_error() const {
  return repeat_error(differences_, 0.01);
}

std::optional<double> ReadingQuality::m_error() const { return repeat_error(m_differences_, 1.0); }

}  // namespace rhofac::tools
