// The coefficient table a block of records at a time: the point-dipole K,
// and where a run needs them the exact-dipole K and the relative difference
// of the two. Memory stays at one block whatever the layout.
#ifndef RHOFAC_SURVEY_BLOCKS_HPP
#define RHOFAC_SURVEY_BLOCKS_HPP

#include <algorithm>
#include <cstdint>
#include <vector>

#include "rhofac/rhofac.hpp"

namespace rhofac::tools {

// What the table's line fields hold.
enum class Values { point_dipole, exact_dipole, relative_difference };

// What a run computes, once its layout has been checked.
struct BlockPlan {
  TableShape shape;
  Values values = Values::point_dipole;
  // Whether the exact-dipole table is computed too (for the values shown,
  // or for the dipole check of the warnings).
  bool needs_exact = false;
};

// The table's records in blocks, point and (when asked for) exact dipole.
class Blocks {
 public:
  Blocks(const Layout& layout, const BlockPlan& plan);
  std::int64_t per_block() const { return per_block_; }

  // Computes count records from first_record on.
  void compute(std::int64_t first_record, std::int64_t count);
  // The values written: point, exact or their relative difference.
  const float* shown() const;
  // The K values checked by the warnings: those of the table's own kind.
  const float* checked() const {
    return plan_.values == Values::exact_dipole ? exact_.data() : point_.data();
  }
  // (point - exact) / exact, when the exact table is computed.
  const float* difference() const { return plan_.needs_exact ? difference_.data() : nullptr; }

 private:
  const Layout& layout_;
  const BlockPlan& plan_;
  std::int64_t fields_;
  std::int64_t per_block_;
  std::vector<float> point_, exact_, difference_;
};

// Calls visit(first_record, count) for every block of station records in
// order, while keep_going() holds before each.
template <typename KeepGoing, typename Visit>
void each_block(const Blocks& blocks, std::int64_t stations, KeepGoing keep_going, Visit visit) {
  for (std::int64_t done = 0; done < stations && keep_going(); done += blocks.per_block()) {
    visit(1 + done, std::min(blocks.per_block(), stations - done));
  }
}

}  // namespace rhofac::tools

#endif  // RHOFAC_SURVEY_BLOCKS_HPP
