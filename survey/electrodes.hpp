// The electrodes of a grid's stations, numbered for the exchange formats
// that list electrodes once and refer to them by number.
#ifndef RHOFAC_SURVEY_ELECTRODES_HPP
#define RHOFAC_SURVEY_ELECTRODES_HPP

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "rhofac/rhofac.hpp"
#include "survey/placement.hpp"

namespace rhofac::tools {

// The M and N electrodes of every station, numbered along a line in the
// order of position with coinciding ones shared; on line 0 those that fall
// on A or B are A and B. Holds two numbers per station of one line.
class Electrodes {
 public:
  Electrodes(const Layout& layout, const TableShape& shape, const Grid& grid);
  // Electrodes in all: A, B and every line's.
  std::int64_t count() const;
  // The 1-based numbers of the M and N of a station record on a line.
  std::pair<std::int64_t, std::int64_t> mn(std::int64_t record, std::int64_t line) const;
  // Calls put(x, y) for every electrode in number order.
  template <typename Put>
  void each(Put put) const;
  // An electrode by the number of its survey line among the grid's (the
  // first is 1) and its number along that line from 1; A and B are 1 and
  // 2 of line 0.
  struct OnLine {
    std::int64_t line;
    std::int64_t number;
  };
  OnLine on_line(std::int64_t number) const;

  // Stations per line the index can hold.
  static constexpr std::int64_t max_stations = std::int64_t{1} << 22;

 private:
  bool on_line_zero(std::int64_t line) const { return line == 0 || zero_spacing_; }
  std::int64_t local(std::int32_t index, bool zero_line) const;
  std::int64_t base(std::int64_t line) const;
  template <typename Visit>
  void merge(Visit visit) const;
  const Grid& grid_;
  bool zero_spacing_;
  std::vector<std::int32_t> m_, n_;     // numbers along a line, from 0
  std::int32_t at_a_ = -1, at_b_ = -1;  // the number standing on A or B
  std::int64_t per_line_ = 0;
  std::int64_t per_zero_line_ = 0;
};

// A position as the exchange format's loaders compare positions: rounded
// to twelve decimals. Positions alike in it are one electrode to them, and
// so are one here.
inline double loader_key(double position) { return std::rint(position * 1e12) / 1e12; }

// M and N each run in station order, so one merge of the two runs numbers
// every electrode of a line in order of position; positions alike to the
// loaders are neighbours in it and take one number. visit(position, number, first,
// is_m, station index) sees every M and N; first is set where a number is
// new. Run once to number, and again to list the positions, rather than
// holding them.
template <typename Visit>
inline void Electrodes::merge(Visit visit) const {
  const auto s = m_.size();
  auto x = [&](std::size_t i) { return grid_.x(grid_.station(static_cast<std::int64_t>(i) + 1)); };
  auto end = [&](std::size_t i, int side) {
    return grid_.dipole_end(grid_.station(static_cast<std::int64_t>(i) + 1), side);
  };
  const bool ascending = s < 2 || x(1) > x(0);
  auto before = [ascending](double a, double b) { return ascending ? a < b : a > b; };
  std::size_t i = 0, j = 0;
  std::int32_t number = -1;
  double last = 0.0;
  while (i < s || j < s) {
    const bool take_m = j >= s || (i < s && !before(end(j, 1), end(i, -1)));
    const double position = take_m ? end(i, -1) : end(j, 1);
    const double key = loader_key(position);
    const bool first = number < 0 || key != last;
    if (first) {
      ++number;
      last = key;
    }
    visit(position, number, first, take_m, take_m ? i++ : j++);
  }
}

template <typename Put>
inline void Electrodes::each(Put put) const {
  put(0.0, 0.0);
  put(grid_.b_x(), 0.0);
  for (std::int64_t line = grid_.first_line(); line <= grid_.last_line(); ++line) {
    if (zero_spacing_ && line != 0) continue;
    const bool zero = on_line_zero(line);
    const double y = zero ? 0.0 : grid_.y(line);
    merge([&](double position, std::int32_t number, bool first, bool, std::size_t) {
      if (first && !(zero && (number == at_a_ || number == at_b_))) put(position, y);
    });
  }
}

}  // namespace rhofac::tools

#endif  // RHOFAC_SURVEY_ELECTRODES_HPP
