/*
 * Turns a grid or a picture into the bytes of a file through GDAL, without touching the disk. Both
 * calls take the same path: start GDAL, fill a dataset of its memory driver, copy that into the
 * file's format under a fresh name in memory, close the copy and take its bytes back. When a step
 * they check fails, they return false with a reason in error.
 */
#include "gis/grid_files.hpp"

#include <gdal.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <memory>
#include <vector>

#include "gis/engine_parts.hpp"
#include "gis/gdal_memory.hpp"
#include "numbers/numbers.hpp"

namespace rhofac::tools::engine {
namespace {

// The grid in a dataset of GDAL's memory driver, ready to be copied into
// the file's format.
Dataset in_memory(const Gridded& grid, const GridMeta& meta, double nodata) {
  GDALDriverH driver = GDALGetDriverByName("MEM");
  if (driver == nullptr) return nullptr;
  Dataset dataset(GDALCreate(driver, "", static_cast<int>(grid.columns),
                             static_cast<int>(grid.rows), 1, GDT_Float32, nullptr));
  if (!dataset) return nullptr;
  auto* d = static_cast<GDALDatasetH>(dataset.get());
  // In GDAL's order: west edge, x step per column, x shift per row, north edge, y shift per
  // column, y step per row. The origin is the outer corner, as Gridded keeps it, not the first
  // node. The last step is negative because rows run south: with north 100 and cell 10, row 3
  // begins at y = 70.
  double transform[6] = {grid.west, grid.cell, 0.0, grid.north, 0.0, -grid.cell};
  GDALSetGeoTransform(d, transform);
  if (meta.crs != nullptr && !meta.crs->wkt.empty()) GDALSetProjection(d, meta.crs->wkt.c_str());
  GDALRasterBandH band = GDALGetRasterBand(d, 1);
  // A copy, so the caller's grid keeps its NaN blanks while the file gets the format's NoData.
  std::vector<float> values(grid.values);
  for (float& v : values) {
    if (std::isnan(v)) v = static_cast<float>(nodata);
  }
  // The two zeros at the end mean values packed without gaps, row by row from the north, as
  // Gridded holds them.
  if (GDALRasterIO(band, GF_Write, 0, 0, static_cast<int>(grid.columns),
                   static_cast<int>(grid.rows), values.data(), static_cast<int>(grid.columns),
                   static_cast<int>(grid.rows), GDT_Float32, 0, 0) != CE_None) {
    return nullptr;
  }
  GDALSetRasterNoDataValue(band, nodata);
  // The unit goes in brackets after the label; without one, no empty brackets are left.
  const std::string description =
      meta.unit.empty() ? meta.label : meta.label + " (" + meta.unit + ")";
  GDALSetDescription(band, description.c_str());
  GDALSetRasterUnitType(band, meta.unit.c_str());
  GDALSetMetadataItem(band, "QUANTITY", meta.column.c_str(), nullptr);
  GDALSetMetadataItem(band, "UNIT", meta.unit.c_str(), nullptr);
  GDALSetMetadataItem(d, "QUANTITY", meta.column.c_str(), nullptr);
  GDALSetMetadataItem(d, "UNIT", meta.unit.c_str(), nullptr);
  GDALSetMetadataItem(d, "GRIDDING", meta.method.c_str(), nullptr);
  GDALSetMetadataItem(d, "BLANKING_DISTANCE", shortest_text(meta.blank).c_str(), nullptr);
  GDALSetMetadataItem(d, "CELL_SIZE", shortest_text(grid.cell).c_str(), nullptr);
  return dataset;
}

}  // namespace

bool grid_file_bytes(const Gridded& grid, const GridMeta& meta, GridFormat format,
                     std::string& bytes, std::string& error) {
  // Must come first: a driver is found by name only once it is registered.
  gdal_start();
  const bool tiff = format == GridFormat::geotiff;
  Dataset source = in_memory(grid, meta, tiff ? geotiff_nodata : surfer_nodata);
  GDALDriverH driver = GDALGetDriverByName(tiff ? "GTiff" : "GS7BG");
  if (!source || driver == nullptr) {
    error = gdal_reason("GDAL could not make the grid");
    return false;
  }
  const std::string name = memory_name(tiff ? ".tif" : ".grd");
  // GDAL's string lists end with a null. Predictor 3 is TIFF's floating-point one, so it goes with
  // the Float32 band; an integer band would need another.
  const char* tiff_options[] = {"COMPRESS=DEFLATE", "PREDICTOR=3", "TILED=YES", nullptr};
  // FALSE makes the copy lenient: the driver may leave out what its format cannot hold, such as
  // the system in a Surfer grid, instead of failing.
  Dataset made(GDALCreateCopy(driver, name.c_str(), static_cast<GDALDatasetH>(source.get()), FALSE,
                              tiff ? const_cast<char**>(tiff_options) : nullptr, nullptr, nullptr));
  if (!made) {
    error = gdal_reason("GDAL could not write the grid");
    // Called for its cleanup: a failed copy may leave a part of the file in memory. The reason is
    // read before it, as later GDAL calls could replace the last message.
    take_memory_file(name, bytes);
    bytes.clear();
    return false;
  }
  made.reset();  // the file is whole once closed
  if (!take_memory_file(name, bytes)) {
    error = "GDAL made no grid";
    return false;
  }
  return true;
}

bool png_bytes(const std::vector<unsigned char>& rgba, std::int64_t width, std::int64_t height,
               std::string& bytes, std::string& error) {
  gdal_start();
  GDALDriverH memory = GDALGetDriverByName("MEM");
  GDALDriverH png = GDALGetDriverByName("PNG");
  Dataset source(memory != nullptr ? GDALCreate(memory, "", static_cast<int>(width),
                                                static_cast<int>(height), 4, GDT_Byte, nullptr)
                                   : nullptr);
  if (!source || png == nullptr) {
    error = gdal_reason("GDAL could not make the picture");
    return false;
  }
  auto* d = static_cast<GDALDatasetH>(source.get());
  // The bytes interleaved, as they are held.
  if (GDALDatasetRasterIO(d, GF_Write, 0, 0, static_cast<int>(width), static_cast<int>(height),
                          const_cast<unsigned char*>(rgba.data()), static_cast<int>(width),
                          static_cast<int>(height), GDT_Byte, 4, nullptr, 4,
                          static_cast<int>(4 * width), 1) != CE_None) {
    error = gdal_reason("GDAL could not take the picture");
    return false;
  }
  const std::string name = memory_name(".png");
  Dataset made(GDALCreateCopy(png, name.c_str(), d, FALSE, nullptr, nullptr, nullptr));
  made.reset();
  if (!take_memory_file(name, bytes)) {
    error = gdal_reason("GDAL made no picture");
    return false;
  }
  return true;
}

}  // namespace rhofac::tools::engine
