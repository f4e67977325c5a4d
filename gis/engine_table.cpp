/*
 * Binds the engine's functions into one static table and gives out its address under an unmangled
 * C name, by which a loader can find it.
 */
#include "gis/engine_parts.hpp"

namespace rhofac::tools {

const GisEngine& linked_gis_engine() {
  // Matched by position: the entries must keep the order of GisEngine's fields.
  static const GisEngine table{engine::parse_crs,       engine::to_longitude_latitude,
                               engine::interpolate,     engine::grid_file_bytes,
                               engine::png_bytes,       engine::contour_lines,
                               engine::geopackage_bytes};
  return table;
}

}  // namespace rhofac::tools

extern "C" const rhofac::tools::GisEngine* rhofac_gis_engine() {
  return &rhofac::tools::linked_gis_engine();
}
