#include "survey/blocks.hpp"

#include <span>

namespace rhofac::tools {
namespace {

// Floats computed per block: a few MB, whatever the layout (a single record
// wider than that is one block of its own).
constexpr std::int64_t block_values = 1 << 18;

}  // namespace

Blocks::Blocks(const Layout& layout, const BlockPlan& plan)
    : layout_(layout), plan_(plan), fields_(plan.shape.fields) {
  per_block_ = std::max<std::int64_t>(1, block_values / std::max<std::int64_t>(fields_, 1));
  const auto size = static_cast<std::size_t>(std::min(per_block_, plan.shape.records) * fields_);
  point_.resize(size);
  if (plan.needs_exact) {
    exact_.resize(size);
    difference_.resize(size);
  }
}

void Blocks::compute(std::int64_t first_record, std::int64_t count) {
  const auto n = static_cast<std::size_t>(count * fields_);
  compute_records(layout_, first_record, count, std::span<float>(point_.data(), n));
  if (!plan_.needs_exact) return;
  compute_exact_dipole_records(layout_, first_record, count, std::span<float>(exact_.data(), n));
  relative_differences(std::span<const float>(point_.data(), n),
                       std::span<const float>(exact_.data(), n),
                       std::span<float>(difference_.data(), n));
  // The difference table keeps the point table's stations, positions and
  // line distances.
  for (std::int64_t r = 0; r < count; ++r) {
    const auto at = static_cast<std::size_t>(r * fields_);
    const auto kept = static_cast<std::size_t>(first_record + r == 0 ? fields_ : 2);
    for (std::size_t f = 0; f < kept; ++f) difference_[at + f] = point_[at + f];
  }
}

const float* Blocks::shown() const {
  switch (plan_.values) {
    case Values::point_dipole:
      return point_.data();
    case Values::exact_dipole:
      return exact_.data();
    case Values::relative_difference:
      return difference_.data();
  }
  return nullptr;
}

}  // namespace rhofac::tools
