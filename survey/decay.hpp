// A reading's induced-polarisation decay, judged from its windows: the
// chargeability of each window after the current is switched off (mV/V)
// and its width (ms), the first beginning a delay after the switch-off.
//   - m_windows: the chargeability of the whole, the windows' mean weighted
//     by their widths, to compare with the instrument's own M;
//   - a power law m(t) = a t^-b fitted by least squares in log-log to the
//     windows of positive chargeability at their centres (t_i = the delay,
//     the widths before it and half its own): b and the rms of the fit's
//     residuals in log10 m. A decay whose windows are mostly negative is
//     fitted by its magnitude, to the windows below zero.
// The flags judge by tolerance and by the fit, never by a strict fall from
// window to window: most real decays rise somewhere by a little.
#ifndef RHOFAC_SURVEY_DECAY_HPP
#define RHOFAC_SURVEY_DECAY_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace rhofac::tools {

enum class DecayFlag {
  none,
  few_windows,  // fewer than three windows of positive chargeability
  jump,         // one window far off a decay the others follow
  poor_fit,     // no power law comes near the windows
  m_differs,    // the windows' mean is not the instrument's M
  off_master,   // its shape is far from its setup's master decay
};
// "" for none, else the flag's name as the decay_flag column writes it.
const char* decay_flag_name(DecayFlag flag);

// A jump is a window off the line through its two neighbours in log m
// against log t (whatever the decay's shape, a smooth one stays near it),
// by a factor and by more than a stacked reading's noise; the first and
// last windows are judged against the fit instead. The fit's
// rms is loose: real decays are no exact power laws (an exponential over
// the usual windows fits one to about 0.05).
struct DecayRules {
  double jump = 0.1;           // in log10 m: a factor of 1.26 off its neighbours,
  double jump_absolute = 0.3;  // and mV/V
  double end_jump = 0.25;      // in log10 m, of the first and last window off the fit
  double rms = 0.1;            // the fit's rms, in log10 m (26 %)
  double m_absolute = 0.1;     // mV/V, and
  double m_relative = 0.02;    // of |M|: the windows' mean against M
  // The rms of a decay's windows over its m_windows off the master decay
  // scaled and shifted to them: over twenty windows from 140 to 900 ms, a
  // power law of b 0.7 is 0.011 off one of b 0.6, of b 1.3 0.15, one
  // window doubled 0.2.
  double master = 0.1;
};

struct DecayFit {
  static constexpr double none = std::numeric_limits<double>::quiet_NaN();
  double m_windows = none;
  double b = none;
  double rms = none;
  double deviation = none;  // from the master decay, where judged against one
  DecayFlag flag = DecayFlag::none;
};

// The most windows a decay is judged on.
inline constexpr std::size_t decay_windows_max = 64;

// m and width: a value per window, in order (NaN where a window has none);
// delay in ms; file_m the instrument's M where the reading has one.
DecayFit fit_decay(std::span<const double> m, std::span<const double> width, double delay,
                   std::optional<double> file_m, const DecayRules& rules = {});

// m_windows alone: the mean of the windows that have a value and a width,
// weighted by their widths (NaN: none).
double windows_mean(std::span<const double> m, std::span<const double> width);

// The centres of windows of these widths after the delay (ms), into
// centres; NaN from the first window without a width on.
void decay_centres(std::span<const double> width, double delay, std::span<double> centres);

// The median decay of many readings, each window's chargeability over the
// reading's m_windows (so that decays of any size compare), in bins of a
// hundredth from 0 to 4: what is kept does not grow with the readings.
class MasterDecay {
 public:
  static constexpr int bins = 400;
  static constexpr double bin_width = 0.01;
  // A reading's windows and their centres (the first reading's centres are
  // the curve's).
  void add(std::span<const double> m, std::span<const double> centres, double m_windows);
  struct Point {
    double t;       // ms
    double median;  // of m / m_windows
  };
  std::vector<Point> curve() const;
  // Adds another's readings, as though added after these (the curve's
  // centres stay the first reading's).
  void merge(const MasterDecay& other);
  // Each window's median by its place (NaN where no reading had one).
  std::vector<double> medians() const;
  std::int64_t readings() const { return readings_; }

 private:
  double median(std::size_t window) const;                  // NaN: none
  std::vector<std::array<std::int64_t, bins + 2>> counts_;  // below 0, the bins, from 4 on
  std::vector<double> centres_;
  std::int64_t readings_ = 0;
};

// A reading's deviation from a master decay's medians: over the windows
// both have, its m / m_windows against the master scaled and shifted to it
// by least squares, the rms of the differences; NaN where its m_windows is
// not positive (the master holds none such) or fewer than three windows
// are shared. A decay not flagged already is flagged off_master beyond
// rules.master.
void judge_against_master(std::span<const double> m, std::span<const double> medians, DecayFit& fit,
                          const DecayRules& rules = {});

// The master decays of groups of readings (each setup's, or one of a
// file's), gathered by a first reading of the readings for a second to
// judge each against its group's.
class MasterDecays {
 public:
  void add(std::size_t group, std::span<const double> m, std::span<const double> centres,
           double m_windows);
  // Another's group into one of these, as MasterDecay::merge.
  void merge(std::size_t group, const MasterDecays& other, std::size_t other_group);
  void clear() {
    masters_.clear();
    medians_.clear();
  }
  // Once every reading is in: each group's medians.
  void settle();
  // A group's medians (empty: no reading of it had a decay).
  std::span<const double> medians(std::size_t group) const;
  std::size_t groups() const { return masters_.size(); }

 private:
  std::vector<MasterDecay> masters_;
  std::vector<std::vector<double>> medians_;
};

}  // namespace rhofac::tools

#endif  // RHOFAC_SURVEY_DECAY_HPP
