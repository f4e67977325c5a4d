// A survey's features as GIS vector files: a GeoPackage in the survey's
// system (layers readings, electrodes, current_electrodes, useful_areas,
// contours) and
// a KML in WGS 84 longitude and latitude for a web globe. Made in memory
// by GDAL and given back as bytes.
#ifndef RHOFAC_GIS_VECTOR_FILES_HPP
#define RHOFAC_GIS_VECTOR_FILES_HPP

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gis/contours.hpp"
#include "gis/crs.hpp"

namespace rhofac::tools {

using GisPoint = std::array<double, 2>;

struct GisReading {
  GisPoint at;  // the middle of MN, or the station
  // Its station and line, or (0: none) its line of the readings file.
  std::int64_t station = 0, line = 0, file_line = 0;
  bool on_grid = false;  // station and line are its own
};

struct GisFeatures {
  const Crs* crs = nullptr;  // none: the survey's own frame
  std::string quantity;      // the map's quantity's column, "rhoa"
  std::string unit;
  std::vector<GisReading> readings;
  // The readings' numeric columns, and their values, reading by reading
  // (readings x fields; NaN where a reading has none).
  std::vector<std::string> fields;
  std::vector<double> values;
  // The cells of those columns that are text, not numbers: a field with
  // any is a text field, its numbers written as text.
  struct Text {
    std::size_t reading, field;
    std::string text;
  };
  std::vector<Text> texts;  // in the readings' order
  struct Electrode {
    std::string setup;  // empty where the survey has one
    std::string name;   // "A", "B"
    GisPoint at;
  };
  std::vector<Electrode> current_electrodes;
  // The potential electrodes, M and N of every reading, each place once.
  std::vector<GisPoint> electrodes;
  struct Area {
    std::string setup;
    std::vector<GisPoint> ring;  // closed: the first point again at the end
  };
  std::vector<Area> useful_areas;
  std::vector<ContourLine> contours;
};

// The GeoPackage's bytes, or false with GDAL's reason.
bool geopackage_bytes(const GisFeatures& features, std::string& bytes, std::string& error);
// The KML's bytes (every point turned to WGS 84 longitude and latitude,
// written to 1e-9 degrees, a tenth of a millimetre), or false with the
// reason; features.crs must be given. Written here rather than by GDAL,
// whose KML writer takes a layer's first fields for each placemark's
// name and description.
bool kml_bytes(const GisFeatures& features, std::string& bytes, std::string& error);

}  // namespace rhofac::tools

#endif  // RHOFAC_GIS_VECTOR_FILES_HPP
