// The interpolations behind GridPoints::grid: GMT's and GDAL's, or, in a
// build without them, a refusal.
#ifndef RHOFAC_GIS_GRIDDING_ENGINES_HPP
#define RHOFAC_GIS_GRIDDING_ENGINES_HPP

#include <string>
#include <vector>

#include "gis/gridding.hpp"

namespace rhofac::tools {

// The readings averaged per node: one point a node that has any.
struct BlockMeans {
  std::vector<double> x, y, z;
};

// Fills grid.values (row 0 the northernmost) from the means; false, with
// the library's reason, when it fails.
bool interpolate(const BlockMeans& means, const GridSettings& settings, Gridded& grid,
                 std::string& error);

}  // namespace rhofac::tools

#endif  // RHOFAC_GIS_GRIDDING_ENGINES_HPP
