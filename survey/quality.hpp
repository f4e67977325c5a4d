// What a report's quality-control section shows of a run's readings,
// gathered as they stream past: rho_a on logarithmic bins, chargeability
// on linear ones, and each repeated reading paired with the first reading
// of its station and line (the counts of readings not taken, without K and
// negative are the findings'). Memory is the bins' and, for the pairs, a float and a line
// number per station and line of the layout.
#ifndef RHOFAC_SURVEY_QUALITY_HPP
#define RHOFAC_SURVEY_QUALITY_HPP

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "survey/placement.hpp"
#include "survey/reading_rows.hpp"

namespace rhofac::tools {

struct HistogramBar {
  double from, to;
  std::int64_t count;
};

// Positive values on bins of a tenth of a decade.
class LogHistogram {
 public:
  void add(double positive);
  // Neighbouring bins merged, so that there are at most most bars from
  // the first bin with a value to the last.
  std::vector<HistogramBar> bars(int most) const;
  std::int64_t count() const { return count_; }

 private:
  std::map<int, std::int64_t> counts_;  // by floor(10 log10 v)
  std::int64_t count_ = 0;
};

// Finite values on bins whose width, a power of two, doubles whenever
// more than max_bins would be needed: the range need not be known first.
class LinearHistogram {
 public:
  static constexpr std::int64_t max_bins = 256;
  void add(double value);
  std::vector<HistogramBar> bars(int most) const;
  std::int64_t count() const { return count_; }

 private:
  int exponent_ = 0;  // bins of 2^exponent
  bool started_ = false;
  std::map<std::int64_t, std::int64_t> counts_;
  std::int64_t count_ = 0;
};

struct RepeatPair {
  std::int64_t station, line;
  std::int64_t first_source_line, source_line;  // in the readings file
  double first, repeat;
  // |repeat - first| against the mean of their magnitudes, in percent.
  double difference;
};

class ReadingQuality {
 public:
  // Beyond this many stations and lines, repeats are counted but not
  // paired: a float and a line number each would take too much memory.
  static constexpr std::int64_t max_paired_cells = std::int64_t{1} << 25;
  static constexpr std::size_t listed_pairs = 50;

  explicit ReadingQuality(const Grid& grid);
  void add(const Reading& r, std::optional<double> chargeability);

  const LogHistogram& rhoa() const { return rhoa_; }
  const LinearHistogram& chargeability() const { return chargeability_; }
  // The first listed_pairs pairs in the file's order, and the count of all.
  const std::vector<RepeatPair>& pairs() const { return listed_; }
  std::int64_t pair_count() const { return static_cast<std::int64_t>(differences_.size()); }
  bool paired() const { return !first_.empty() || cells_ == 0; }
  std::optional<double> median_difference() const;
  const std::optional<RepeatPair>& largest() const { return largest_; }
  std::optional<double> rhoa_min() const { return rhoa_min_; }
  std::optional<double> rhoa_max() const { return rhoa_max_; }
  // The chargeability of the repeats, each against the first of its
  // station and line: the difference in mV/V.
  std::int64_t m_pair_count() const { return static_cast<std::int64_t>(m_differences_.size()); }
  std::optional<double> m_median_difference() const;
  const std::optional<RepeatPair>& m_largest() const { return m_largest_; }
  // The error of one reading, from the repeats' differences: their spread
  // (1.4826 times the median of their magnitudes, as for a normal
  // spread) over the square root of two, a difference being of two
  // readings. Of rho_a relative (a fraction), of the chargeability in
  // mV/V; none from fewer than error_pairs_min pairs, or from pairs that
  // do not differ.
  static constexpr std::int64_t error_pairs_min = 10;
  std::optional<double> rhoa_error() const;
  std::optional<double> m_error() const;

 private:
  const Grid& grid_;
  std::int64_t cells_;
  std::vector<float> first_;  // rho_a of each cell's first reading, NaN before
  std::vector<std::uint32_t> first_line_;
  LogHistogram rhoa_;
  LinearHistogram chargeability_;
  std::vector<RepeatPair> listed_;
  std::vector<float> differences_;
  std::optional<RepeatPair> largest_;
  std::optional<double> rhoa_min_, rhoa_max_;
  // The chargeability of each cell's first reading that has one, NaN
  // before; made when the first chargeability comes.
  std::vector<float> first_m_;
  std::vector<std::uint32_t> first_m_line_;
  std::vector<float> m_differences_;
  std::optional<RepeatPair> m_largest_;
  void pair_chargeability(const Reading& r, std::size_t cell, double m);
};

// Repeated readings of readings without a layout's stations and lines
// (placed by their electrodes' positions, or a block's setups): a reading
// of a key (its quadrupole, or its setup's station and line) met before,
// paired with the first reading of that key, as ReadingQuality pairs them.
// Keys are kept up to max_keys, a few dozen bytes each; readings of keys
// beyond those are not paired.
class RepeatedReadings {
 public:
  static constexpr std::size_t max_keys = std::size_t{1} << 18;
  // rhoa and m: NaN where the reading has none. Which of the largest
  // differences the reading now holds: largest_rhoa, largest_m, both or 0,
  // for the caller to name its place (name_largest).
  static constexpr int largest_rhoa = 1, largest_m = 2;
  int add(std::uint64_t key, double rhoa, double m, std::int64_t source_line);
  void name_largest(int which, const std::string& place) {
    if ((which & largest_rhoa) != 0) largest_place_ = place;
    if ((which & largest_m) != 0) m_largest_place_ = place;
  }
  // Where the largest were read ("" unless named).
  const std::string& largest_place() const { return largest_place_; }
  const std::string& m_largest_place() const { return m_largest_place_; }
  std::int64_t pair_count() const { return static_cast<std::int64_t>(differences_.size()); }
  std::int64_t m_pair_count() const { return static_cast<std::int64_t>(m_differences_.size()); }
  std::optional<double> median_difference() const;    // percent
  std::optional<double> m_median_difference() const;  // mV/V
  // The largest of each: its file lines and values (station and line 0).
  const std::optional<RepeatPair>& largest() const { return largest_; }
  const std::optional<RepeatPair>& m_largest() const { return m_largest_; }
  // As ReadingQuality's.
  std::optional<double> rhoa_error() const;
  std::optional<double> m_error() const;
  // Readings not paired, their key beyond max_keys.
  std::int64_t unpaired() const { return unpaired_; }

 private:
  struct First {
    float rhoa, m;
    std::uint32_t rhoa_line, m_line;
  };
  std::unordered_map<std::uint64_t, First> first_;
  std::vector<float> differences_, m_differences_;
  std::optional<RepeatPair> largest_, m_largest_;
  std::string largest_place_, m_largest_place_;
  std::int64_t unpaired_ = 0;
};

// A key of four electrodes' positions, to the millimetre.
std::uint64_t quadrupole_key(const std::array<std::array<double, 3>, 4>& at);

}  // namespace rhofac::tools

#endif  // RHOFAC_SURVEY_QUALITY_HPP
