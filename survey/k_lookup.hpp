// K of any station and line of a layout, and the apparent resistivity a
// reading gives with it.
#ifndef RHOFAC_SURVEY_K_LOOKUP_HPP
#define RHOFAC_SURVEY_K_LOOKUP_HPP

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "numbers/numbers.hpp"
#include "rhofac/rhofac.hpp"
#include "survey/record.hpp"

namespace rhofac::tools {

// K of any station and line, from a piece of the table kept at hand: the
// whole table when it is small, else the last few blocks of records asked
// for (readings come a line or a stretch of stations at a time).
//
// Lookups on several threads share one whole table (whole_table()) where
// it is small, rather than each computing and keeping its own.
class KLookup {
 public:
  // whole: the whole table of this layout, kept by the caller, or null.
  KLookup(const Layout& layout, const TableShape& shape, bool exact,
          const std::vector<float>* whole = nullptr)
      : layout_(layout), fields_(shape.fields), records_(shape.records), exact_(exact) {
    const std::int64_t stations = shape.records - 1;
    per_block_ = keeps_whole(shape) ? stations : std::max<std::int64_t>(1, block_values / fields_);
    if (whole != nullptr && !whole->empty()) whole_ = whole;
  }
  // The whole table, for lookups to share; empty where it is too large to
  // be kept whole (each lookup then keeps its own few blocks).
  static std::vector<float> whole_table(const Layout& layout, const TableShape& shape, bool exact) {
    if (!keeps_whole(shape) || shape.records <= 1) return {};
    std::vector<float> whole(static_cast<std::size_t>((shape.records - 1) * shape.fields));
    if (exact) {
      compute_exact_dipole_records(layout, 1, shape.records - 1, whole);
    } else {
      compute_records(layout, 1, shape.records - 1, whole);
    }
    return whole;
  }
  float k(std::int64_t record, std::int64_t line) {
    if (whole_ != nullptr) {  // the whole table at hand: no search
      return (*whole_)[static_cast<std::size_t>((record - 1) * fields_ + k_field(line))];
    }
    const std::int64_t first = 1 + (record - 1) / per_block_ * per_block_;
    Block* hit = nullptr;
    for (Block& block : blocks_) {
      if (block.first == first) hit = &block;
    }
    if (hit == nullptr) {
      hit = &*std::min_element(blocks_.begin(), blocks_.end(),
                               [](const Block& a, const Block& b) { return a.used < b.used; });
      const std::int64_t count = std::min(per_block_, records_ - first);
      hit->values.resize(static_cast<std::size_t>(count * fields_));
      const std::span<float> out(hit->values);
      if (exact_) {
        compute_exact_dipole_records(layout_, first, count, out);
      } else {
        compute_records(layout_, first, count, out);
      }
      hit->first = first;
    }
    hit->used = ++clock_;
    if (per_block_ == records_ - 1) whole_ = &hit->values;
    return hit->values[static_cast<std::size_t>((record - first) * fields_ + k_field(line))];
  }

 private:
  static constexpr std::int64_t whole_table_values = std::int64_t{1} << 21;
  static bool keeps_whole(const TableShape& shape) {
    return (shape.records - 1) * shape.fields <= whole_table_values;
  }
  static constexpr std::int64_t block_values = std::int64_t{1} << 16;
  struct Block {
    std::int64_t first = -1;
    std::uint64_t used = 0;
    std::vector<float> values;
  };
  Layout layout_;
  std::int64_t fields_;
  std::int64_t records_;
  bool exact_;
  std::int64_t per_block_;
  std::array<Block, 4> blocks_;
  std::uint64_t clock_ = 0;
  const std::vector<float>* whole_ = nullptr;  // once the whole table is computed
};

// Whether K gives an apparent resistivity: neither zero nor infinite nor NaN.
inline bool gives_rho_a(float k) noexcept { return is_finite(k) && !is_zero(k); }

// rho_a = K * V / I, in double, from the float K of the table.
inline double rho_a(double k, double voltage, double current) noexcept {
  return k * voltage / current;
}
// rho_a = K * R, for a reading of the resistance V / I.
inline double rho_a_of_resistance(double k, double resistance) noexcept { return k * resistance; }

}  // namespace rhofac::tools

#endif  // RHOFAC_SURVEY_K_LOOKUP_HPP
