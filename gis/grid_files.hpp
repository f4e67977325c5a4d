// Grids as the GIS takes them: a GeoTIFF (the system, NoData, the quantity
// and its unit in the file, compressed), or a Surfer 7 grid, which holds no
// system: its .prj goes beside it. Made in memory by GDAL and given back as
// bytes, so the run writes them with its other outputs, all or none.
#ifndef RHOFAC_GIS_GRID_FILES_HPP
#define RHOFAC_GIS_GRID_FILES_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gis/crs.hpp"
#include "gis/gridding.hpp"

namespace rhofac::tools {

enum class GridFormat { geotiff, surfer };
// The format a file name's ending asks for (.tif, .tiff; .grd), or none.
std::optional<GridFormat> grid_format_of(const std::string& path);

// What a grid file says of its values.
struct GridMeta {
  std::string column;  // the quantity's column, "rhoa"
  std::string label;   // "apparent resistivity ρa"
  std::string unit;    // "Ω·m", or empty
  std::string method;  // how the nodes were found, "minimum curvature, tension 0.25"
  double blank = 0.0;
  const Crs* crs = nullptr;  // none: the survey's own frame
};

// The NoData values written: the lowest float in a GeoTIFF, Surfer's own
// blank in its grid.
inline constexpr double geotiff_nodata = -3.4028234663852886e38;
inline constexpr double surfer_nodata = 1.70141e38;

// The file's bytes, or false with GDAL's reason.
bool grid_file_bytes(const Gridded& grid, const GridMeta& meta, GridFormat format,
                     std::string& bytes, std::string& error);

// A picture as PNG bytes: rows of red, green, blue and alpha bytes from the
// top; false with GDAL's reason.
bool png_bytes(const std::vector<unsigned char>& rgba, std::int64_t width, std::int64_t height,
               std::string& bytes, std::string& error);

// The path of a Surfer grid's .prj: its name with .prj for .grd.
std::string prj_path_of(const std::string& grid_path);

}  // namespace rhofac::tools

#endif  // RHOFAC_GIS_GRID_FILES_HPP
