// A record of the coefficient table as the library lays it out: the
// station number, its position, then K of line 0 ... NLINE. Line -k, on
// the other side of line 0 (--side both), has the K of line k.
#ifndef RHOFAC_SURVEY_RECORD_HPP
#define RHOFAC_SURVEY_RECORD_HPP

#include <cstdint>

namespace rhofac::tools {

// The field of a record that holds K of a line.
constexpr std::int64_t k_field(std::int64_t line) noexcept { return 2 + (line < 0 ? -line : line); }

// K of a line in a record.
inline float record_k(const float* record, std::int64_t line) noexcept {
  return record[k_field(line)];
}

}  // namespace rhofac::tools

#endif  // RHOFAC_SURVEY_RECORD_HPP
