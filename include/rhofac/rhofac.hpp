// rhofac.hpp - C++ interface to the coefficient tables.
//
// The same numbers as the exported routine RHOFAC (rhofac.h), bit for bit,
// without its by-address calling convention and without a size limit. Link
// rhofac::core. All functions are thread-safe and keep no state between
// calls.
#ifndef RHOFAC_RHOFAC_HPP
#define RHOFAC_RHOFAC_HPP

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "rhofac/sample_layout.h"

namespace rhofac {

// A survey layout: the routine's inputs, in its units.
struct Layout {
  float ab;                // distance A to B; A at position 0
  float mn;                // potential dipole length, centred on stations
  std::int32_t first;      // first station number (NFIRST)
  std::int32_t last;       // last station number (NLAST)
  float station_spacing;   // distance between stations (DSTA)
  float line_spacing;      // distance between parallel lines (DLINE)
  std::int32_t lines;      // parallel lines beside line 0 (NLINE)
  std::int32_t a_station;  // station number of A (NA)
  float unit;              // length of one station-number unit (DUNIT)
};

// The layout of the library's sample driver: 99 stations on 3 lines.
constexpr Layout sample_layout() noexcept {
  return Layout{RHOFAC_SAMPLE_AB,    RHOFAC_SAMPLE_MN,   RHOFAC_SAMPLE_NFIRST,
                RHOFAC_SAMPLE_NLAST, RHOFAC_SAMPLE_DSTA, RHOFAC_SAMPLE_DLINE,
                RHOFAC_SAMPLE_NLINE, RHOFAC_SAMPLE_NA,   RHOFAC_SAMPLE_DUNIT};
}

enum class Status : int {
  ok = 0,
  zero_unit,        // unit is zero (either sign) or NaN
  zero_dipole,      // mn is zero (either sign) or NaN
  zero_step,        // |station_spacing / unit| < 1, or NaN
  step_overflow,    // |station_spacing / unit| >= 2^31
  range_overflow,   // last - first (+ step) outside int32
  table_too_large,  // the table does not fit the space given
  sqrt_domain,      // ab not finite or line_spacing NaN, with a parallel line
  record_range,     // compute_records: the range is not within the table
};

// A short English description of a status, for messages.
const char* status_message(Status status) noexcept;

// The table's shape, before anything is computed.
struct TableShape {
  std::int32_t step = 0;      // ISTEP: station-number step, never 0
  std::int64_t stations = 0;  // NSTA: may be 0 or negative (empty layouts)
  std::int64_t records = 0;   // records written: max(NSTA + 1, 0)
  std::int64_t fields = 0;    // fields per record: max(lines + 3, 0)
  std::int64_t size() const noexcept { return records * fields; }
};

// Validates a layout and works out its shape. Returns ok or the first
// reason the layout is rejected (sqrt_domain included).
Status plan_table(const Layout& layout, TableShape& shape) noexcept;

// Computes the table into out[0 .. shape.size()). Writes nothing unless the
// status is ok; table_too_large when out is shorter than the table.
Status compute_table(const Layout& layout, std::span<float> out) noexcept;

// Computes records [first_record, first_record + count) of the table into
// out[0 .. count * shape.fields), bit for bit the same values as those
// records of compute_table. For writing a table of any size in pieces:
// memory then depends on the piece, not on the layout. record_range when
// the range is not within [0, shape.records); table_too_large when out is
// shorter than the piece. Writes nothing unless the status is ok.
Status compute_records(const Layout& layout, std::int64_t first_record, std::int64_t count,
                       std::span<float> out) noexcept;

// The same for the exact-dipole table (make_exact_dipole_table).
Status compute_exact_dipole_records(const Layout& layout, std::int64_t first_record,
                                    std::int64_t count, std::span<float> out) noexcept;

// (point - exact) / exact, formed in double and rounded to float once: how
// far the point-dipole K of a parallel-line station is from the exact one.
float relative_difference(float point, float exact) noexcept;
// The same for whole arrays, one call a block: out[i] =
// relative_difference(point[i], exact[i]) for every i below the smallest of
// the three sizes.
void relative_differences(std::span<const float> point, std::span<const float> exact,
                          std::span<float> out) noexcept;

// K at the midpoint of AB on line 0, CK*((AB/2)^2 - (MN/2)^2)/2 with the
// library's CK, in double. The typical size of K in the useful area of a
// gradient array; NaN or infinite for layouts that have no such midpoint.
double midpoint_k(const Layout& layout) noexcept;

class Error : public std::runtime_error {
 public:
  explicit Error(Status status);
  Status status() const noexcept { return status_; }

 private:
  Status status_;
};

// A computed table with its shape.
struct Table {
  TableShape shape;
  std::vector<float> values;  // shape.size() floats, record after record

  float at(std::int64_t record, std::int64_t field) const {
    return values.at(static_cast<std::size_t>(record * shape.fields + field));
  }
};

// Computes a table into a new container; throws Error on rejection and
// std::bad_alloc when it does not fit in memory.
Table make_table(const Layout& layout);

// The same table with the parallel lines computed without the point-dipole
// approximation: the exact four-electrode factor
//   K = 2*pi / (1/AM - 1/AN - 1/BM + 1/BN)
// with M at (x - MN/2, y), N at (x + MN/2, y), A at (0, 0), B at (AB, 0),
// Euclidean distances, the same single-precision pi as the library's other
// formulas, evaluated in double and rounded once. Line 0 is unchanged. For
// showing the size of the approximation; hosts' tables use make_table.
Table make_exact_dipole_table(const Layout& layout);

}  // namespace rhofac

#endif  // RHOFAC_RHOFAC_HPP
