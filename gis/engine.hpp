// The part of the GIS that stands on GDAL, PROJ and GMT, built as a module
// of its own and loaded on first use: those libraries and theirs take a
// tenth of a second and tens of megabytes to load, which no run without a
// grid or a system should pay. The tool and the module are built together,
// so the table passes the library's own types.
#ifndef RHOFAC_GIS_ENGINE_HPP
#define RHOFAC_GIS_ENGINE_HPP

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "gis/contours.hpp"
#include "gis/crs.hpp"
#include "gis/grid_files.hpp"
#include "gis/gridding_engines.hpp"
#include "gis/vector_files.hpp"

namespace rhofac::tools {

struct GisEngine {
  std::optional<Crs> (*parse_crs)(const std::string& text, std::string& reason);
  bool (*to_longitude_latitude)(const Crs& crs, std::vector<std::array<double, 2>>& points,
                                std::string& reason);
  bool (*interpolate)(const BlockMeans& means, const GridSettings& settings, Gridded& grid,
                      std::string& error);
  bool (*grid_file_bytes)(const Gridded& grid, const GridMeta& meta, GridFormat format,
                          std::string& bytes, std::string& error);
  bool (*png_bytes)(const std::vector<unsigned char>& rgba, std::int64_t width, std::int64_t height,
                    std::string& bytes, std::string& error);
  bool (*contour_lines)(const Gridded& grid, const std::vector<double>& levels, bool log,
                        std::vector<ContourLine>& lines, std::string& error);
  bool (*geopackage_bytes)(const GisFeatures& features, std::string& bytes, std::string& error);
};

// The module's table (its one exported symbol, rhofac_gis_engine).
const GisEngine& linked_gis_engine();

// The engine the library's calls go to: the module's, loaded on first use
// from beside the program (or from the library folder it is installed
// with), or the one given here (tests link it in). Null, with why, when
// the module cannot be loaded.
const GisEngine* gis_engine(std::string& error);
void use_gis_engine(const GisEngine* engine);

}  // namespace rhofac::tools

extern "C" const rhofac::tools::GisEngine* rhofac_gis_engine();

#endif  // RHOFAC_GIS_ENGINE_HPP
