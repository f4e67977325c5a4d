/*
 * Writes the grid into an in-memory raster, lets GDAL trace the levels into an in-memory line
 * layer, and copies the features back as points. With log, raster and levels are both in log10, so
 * GDAL interpolates there, and the level of each line is turned back at the end. The lines are
 * cleared first, so a failed call leaves none.
 */
#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include <cmath>
#include <memory>

#include "gis/contours.hpp"
#include "gis/engine_parts.hpp"
#include "gis/gdal_memory.hpp"
#include "numbers/numbers.hpp"

namespace rhofac::tools::engine {
namespace {

// Marks a missing node. The NODATA option below spells the same number as text, so the two must
// change together.
constexpr double nodata = -1e30;

}  // namespace

bool contour_lines(const Gridded& grid, const std::vector<double>& levels, bool log,
                   std::vector<ContourLine>& lines, std::string& error) {
  lines.clear();
  if (levels.empty()) return true;
  gdal_start();
  GDALDriverH raster_driver = GDALGetDriverByName("MEM");
  GDALDriverH vector_driver = GDALGetDriverByName("Memory");
  Dataset raster(raster_driver != nullptr
                     ? GDALCreate(raster_driver, "", static_cast<int>(grid.columns),
                                  static_cast<int>(grid.rows), 1, GDT_Float64, nullptr)
                     : nullptr);
  Dataset vectors(vector_driver != nullptr
                      ? GDALCreate(vector_driver, "", 0, 0, 0, GDT_Unknown, nullptr)
                      : nullptr);
  if (!raster || !vectors) {
    error = gdal_reason("GDAL could not start the contours");
    return false;
  }
  auto* r = static_cast<GDALDatasetH>(raster.get());
  // Rows run from north to south, hence the negative cell height. GDAL places the first value at
  // the centre of its pixel, half a cell in from west and north.
  double transform[6] = {grid.west, grid.cell, 0.0, grid.north, 0.0, -grid.cell};
  GDALSetGeoTransform(r, transform);
  std::vector<double> values(grid.values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = grid.values[i];
    // With log, a value that has no logarithm counts as missing; 100 becomes 2.
    values[i] = std::isnan(v) || (log && !(v > 0)) ? nodata : log ? std::log10(v) : v;
  }
  GDALRasterBandH band = GDALGetRasterBand(r, 1);
  GDALSetRasterNoDataValue(band, nodata);
  if (GDALRasterIO(band, GF_Write, 0, 0, static_cast<int>(grid.columns),
                   static_cast<int>(grid.rows), values.data(), static_cast<int>(grid.columns),
                   static_cast<int>(grid.rows), GDT_Float64, 0, 0) != CE_None) {
    error = gdal_reason("GDAL could not take the grid");
    return false;
  }
  OGRLayerH layer = GDALDatasetCreateLayer(static_cast<GDALDatasetH>(vectors.get()), "contours",
                                           nullptr, wkbLineString, nullptr);
  OGRFieldDefnH field = OGR_Fld_Create("level", OFTReal);
  OGR_L_CreateField(layer, field, TRUE);
  OGR_Fld_Destroy(field);
  std::string fixed = "FIXED_LEVELS=";
  for (std::size_t i = 0; i < levels.size(); ++i) {
    fixed += (i == 0 ? "" : ",") + shortest_text(log ? std::log10(levels[i]) : levels[i]);
  }
  // ELEV_FIELD=0 stores the level in the field created above, which is read back by index 0. The
  // array only points into fixed, which must live through the call.
  const char* options[] = {fixed.c_str(), "ELEV_FIELD=0", "NODATA=-1e30", nullptr};
  if (GDALContourGenerateEx(band, layer, options, nullptr, nullptr) != CE_None) {
    error = gdal_reason("GDAL could not draw the contours");
    return false;
  }
  OGR_L_ResetReading(layer);
  while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
    ContourLine line;
    const double at = OGR_F_GetFieldAsDouble(feature, 0);
    line.level = log ? std::pow(10.0, at) : at;
    // The level as asked, not as its logarithm came back.
    for (const double level : levels) {
      // With log, level 2 comes back as about 0.30103, and ten to that power may miss 2 by a
      // rounding; a match restores it exactly.
      if (std::fabs((log ? std::log10(level) : level) - at) <= 1e-9 * std::max(1.0, std::fabs(at)))
        line.level = level;
    }
    OGRGeometryH geometry = OGR_F_GetGeometryRef(feature);
    const int count = geometry != nullptr ? OGR_G_GetPointCount(geometry) : 0;
    for (int i = 0; i < count; ++i) {
      line.points.push_back({OGR_G_GetX(geometry, i), OGR_G_GetY(geometry, i)});
    }
    if (line.points.size() >= 2) lines.push_back(std::move(line));
    // The geometry belongs to the feature, so its points are copied before this.
    OGR_F_Destroy(feature);
  }
  return true;
}

}  // namespace rhofac::tools::engine
