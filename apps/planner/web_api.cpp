// What the browser calls besides the tool's own main(): the coefficient
// table of a layout, straight from the library, into memory the page owns.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <span>

#include "rhofac/rhofac.hpp"

namespace {

rhofac::Layout layout_of(float ab, float mn, std::int32_t first, std::int32_t last,
                         float station_spacing, float line_spacing, std::int32_t lines,
                         std::int32_t a_station, float unit) {
  return rhofac::Layout{ab, mn, first, last, station_spacing, line_spacing, lines, a_station, unit};
}

}  // namespace

extern "C" {

// The number of floats the table of a layout takes, or minus the status
// that rejects it.
EMSCRIPTEN_KEEPALIVE double rhofac_web_table_size(float ab, float mn, std::int32_t first,
                                                  std::int32_t last, float station_spacing,
                                                  float line_spacing, std::int32_t lines,
                                                  std::int32_t a_station, float unit) {
  rhofac::TableShape shape;
  const rhofac::Status status = rhofac::plan_table(
      layout_of(ab, mn, first, last, station_spacing, line_spacing, lines, a_station, unit), shape);
  if (status != rhofac::Status::ok) return -static_cast<double>(status);
  return static_cast<double>(shape.size());
}

// The table into out[0 .. capacity); the status (0: done).
EMSCRIPTEN_KEEPALIVE std::int32_t rhofac_web_table(float ab, float mn, std::int32_t first,
                                                   std::int32_t last, float station_spacing,
                                                   float line_spacing, std::int32_t lines,
                                                   std::int32_t a_station, float unit, float* out,
                                                   std::int32_t capacity) {
  if (out == nullptr || capacity < 0)
    return static_cast<std::int32_t>(rhofac::Status::table_too_large);
  return static_cast<std::int32_t>(rhofac::compute_table(
      layout_of(ab, mn, first, last, station_spacing, line_spacing, lines, a_station, unit),
      std::span<float>(out, static_cast<std::size_t>(capacity))));
}

}  // extern "C"
