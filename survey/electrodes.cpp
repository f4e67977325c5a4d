#include "survey/electrodes.hpp"

#include <algorithm>

namespace rhofac::tools {

Electrodes::Electrodes(const Layout& layout, const TableShape& shape, const Grid& grid)
    : grid_(grid),
      zero_spacing_(layout.line_spacing == 0.0f ||
                    (grid.line_count() > 1 &&
                     loader_key(grid.y(grid.first_line() == 0 ? 1 : -1)) == loader_key(0.0))) {
  const auto s = static_cast<std::size_t>(std::max<std::int64_t>(shape.records - 1, 0));
  // Sized before merge() runs, since merge() takes the number of stations from m_.
  m_.resize(s);
  n_.resize(s);
  merge([this](double position, std::int32_t number, bool first, bool is_m, std::size_t i) {
    (is_m ? m_ : n_)[i] = number;
    if (!first) return;
    per_line_ = number + 1;
    if (loader_key(position) == loader_key(0.0) && at_a_ < 0) at_a_ = number;
    if (loader_key(position) == loader_key(grid_.b_x()) && at_b_ < 0) at_b_ = number;
  });
  // A number that stands on both A and B is taken off once.
  per_zero_line_ = per_line_ - (at_a_ >= 0) - (at_b_ >= 0 && at_b_ != at_a_);
}

std::int64_t Electrodes::count() const {
  if (zero_spacing_) return 2 + per_zero_line_;
  return 2 + per_zero_line_ + (grid_.line_count() - 1) * per_line_;
}

std::int64_t Electrodes::local(std::int32_t index, bool zero_line) const {
  if (!zero_line) return index;
  if (index == at_a_) return -1;
  if (index == at_b_) return -2;
  // Closes the gaps left by A and B: with these at 2 and 5, index 7 becomes 5.
  return index - (at_a_ >= 0 && at_a_ < index) - (at_b_ >= 0 && at_b_ != at_a_ && at_b_ < index);
}

std::int64_t Electrodes::base(std::int64_t line) const {
  if (zero_spacing_) return 2;
  const std::int64_t lines_before = line - grid_.first_line();
  const bool zero_before = line > 0;
  return 2 + lines_before * per_line_ + (zero_before ? per_zero_line_ - per_line_ : 0);
}

Electrodes::OnLine Electrodes::on_line(std::int64_t number) const {
  const std::int64_t zero_line = 1 - grid_.first_line();
  if (number <= 2) return {zero_line, number};
  std::int64_t k = number - 3;  // among the electrodes other than A and B
  if (zero_spacing_) return {zero_line, k + 3};
  const std::int64_t before = -grid_.first_line() * per_line_;  // on the lines left of line 0
  if (k < before) return {1 + k / per_line_, k % per_line_ + 1};
  // Undoes base() part by part. In the same grid number 21 gives k = 18, less 10 and less 8 leaves
  // 0: the first electrode of the third line.
  k -= before;
  if (k < per_zero_line_) return {zero_line, k + 3};
  k -= per_zero_line_;
  return {zero_line + 1 + k / per_line_, k % per_line_ + 1};
}

std::pair<std::int64_t, std::int64_t> Electrodes::mn(std::int64_t record, std::int64_t line) const {
  const bool zero = on_line_zero(line);
  const std::int64_t base = this->base(line);
  auto number = [&](std::int32_t index) -> std::int64_t {
    const std::int64_t l = local(index, zero);
    return l == -1 ? 1 : l == -2 ? 2 : base + l + 1;
  };
  const auto i = static_cast<std::size_t>(record - 1);
  return {number(m_[i]), number(n_[i])};
}

}  // namespace rhofac::tools
