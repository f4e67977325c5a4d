// The engine's calls, each the library call of the same name as GDAL,
// PROJ and GMT make it (see engine.hpp).
#ifndef RHOFAC_GIS_ENGINE_PARTS_HPP
#define RHOFAC_GIS_ENGINE_PARTS_HPP

#include "gis/engine.hpp"

namespace rhofac::tools::engine {

std::optional<Crs> parse_crs(const std::string& text, std::string& reason);
bool to_longitude_latitude(const Crs& crs, std::vector<std::array<double, 2>>& points,
                           std::string& reason);
bool interpolate(const BlockMeans& means, const GridSettings& settings, Gridded& grid,
                 std::string& error);
bool grid_file_bytes(const Gridded& grid, const GridMeta& meta, GridFormat format,
                     std::string& bytes, std::string& error);
bool png_bytes(const std::vector<unsigned char>& rgba, std::int64_t width, std::int64_t height,
               std::string& bytes, std::string& error);
bool contour_lines(const Gridded& grid, const std::vector<double>& levels, bool log,
                   std::vector<ContourLine>& lines, std::string& error);
bool geopackage_bytes(const GisFeatures& features, std::string& bytes, std::string& error);

}  // namespace rhofac::tools::engine

#endif  // RHOFAC_GIS_ENGINE_PARTS_HPP
