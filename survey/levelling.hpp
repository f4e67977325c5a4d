// Setups of one survey brought to one level. Readings of two setups at the
// same place should agree; where they do not, each setup's rho_a is scaled
// by a factor and its chargeability shifted by an offset, fitted over every
// overlap of every setup at once against one reference setup, robust
// against the few pairs that disagree for reasons of their own (a bad
// contact, a reading beside a fence).
#ifndef RHOFAC_SURVEY_LEVELLING_HPP
#define RHOFAC_SURVEY_LEVELLING_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rhofac::tools {

// The setups of a survey by their ids (trimmed text), numbered in the
// order they are first seen.
class SetupIds {
 public:
  std::size_t index(std::string_view id);
  std::optional<std::size_t> find(std::string_view id) const;
  const std::string& id(std::size_t index) const { return ids_[index]; }
  std::size_t size() const { return ids_.size(); }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::string> ids_;
};

// One difference between the readings of two setups at one place: setup
// a's value minus setup b's (log10 rho_a, or chargeability), NaN where
// either has none.
struct OverlapPair {
  std::uint32_t a = 0, b = 0;  // a < b
  float log_ratio = 0.0f;      // log10 (rho_a of a / rho_a of b)
  float m_difference = 0.0f;   // chargeability of a - of b
};

// Readings placed by the middle of MN, gathered to find the pairs of
// readings of different setups within MN/2 of each other. 20 bytes a
// reading: positions kept as float offsets from the first reading (a
// millimetre at 10 km).
class OverlapPoints {
 public:
  // rhoa <= 0 or NaN, and m NaN, take no part in their fits.
  void add(std::uint32_t setup, double x, double y, double mn, double rhoa, double m);
  std::size_t size() const { return points_.size(); }
  // Each reading paired with the nearest reading of every later setup
  // within half the shorter of their two dipoles.
  std::vector<OverlapPair> pairs() const;

 private:
  struct Point {
    std::uint32_t setup;
    float x, y, radius, log_rhoa, m;
  };
  std::vector<Point> points_;
  double x0_ = 0.0, y0_ = 0.0;
};

// How a setup's correction was found.
enum class LevelHow {
  reference,      // the survey's reference: left as it is
  levelled,       // fitted over its overlaps
  no_overlap,     // no reading pairs with another setup's: left as it is
  own_reference,  // the reference of setups overlapping each other but
                  // not the survey's reference: left as it is
};

struct SetupLevel {
  double factor = 1.0;  // rho_a levelled = rho_a * factor
  double offset = 0.0;  // chargeability levelled = chargeability + offset
  LevelHow how = LevelHow::no_overlap;
  LevelHow m_how = LevelHow::no_overlap;
  std::int64_t readings = 0;
  std::int64_t pairs = 0;  // overlap pairs with any other setup
};

// Two setups' overlap, before and after levelling: the median ratio of
// their rho_a (a over b) and the median difference of their
// chargeability, and the spread of the levelled ones (1.4826 times the
// median absolute deviation: rho_a as a percentage, chargeability in its
// own unit).
struct OverlapStats {
  std::size_t a = 0, b = 0;
  std::int64_t pairs = 0, m_pairs = 0;
  double ratio = 1.0, ratio_levelled = 1.0, spread_percent = 0.0;
  double offset = 0.0, offset_levelled = 0.0, m_spread = 0.0;
};

struct Levels {
  std::size_t reference = 0;
  std::vector<SetupLevel> setups;
  std::vector<OverlapStats> overlaps;  // by a, then b
};

// The corrections of every setup (readings: the count of each), fitted
// by iteratively reweighted least squares (Tukey's biweight on residuals
// scaled by their median absolute deviation, started from the median of
// each overlap). reference: the setup kept as it is; none: the setup with
// the most readings (the first of those).
Levels fit_levels(const std::vector<std::int64_t>& readings, std::vector<OverlapPair> pairs,
                  std::optional<std::size_t> reference);

// "setup 2: rho_a x 1.052, chargeability +0.31, from 412 pairs (levelled on
// setup 1)" for each setup, with ids.
std::vector<std::string> level_lines(const Levels& levels, const SetupIds& ids);

// The overlaps of two setups, a line each: "setups 1 and 2: 412 pairs,
// rho_a of 1 over 2 1.052 (levelled 1.000, spread 1.8 %), ...".
std::vector<std::string> overlap_lines(const Levels& levels, const SetupIds& ids);

}  // namespace rhofac::tools

#endif  // RHOFAC_SURVEY_LEVELLING_HPP
