/*
 * Refuses each interpolation with a fixed message and leaves the grid untouched.
 */
#include "gis/crs.hpp"
#include "gis/gridding_engines.hpp"

namespace rhofac::tools {

bool interpolate(const BlockMeans&, const GridSettings&, Gridded&, std::string& error) {
  error = gis_lacks;
  return false;
}

}  // namespace rhofac::tools
