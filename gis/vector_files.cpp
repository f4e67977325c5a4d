/*
 * Writes a survey's features into a GeoPackage in GDAL's memory and hands back its bytes. The
 * field count and the spatial reference are settled first, then a dataset is created and filled
 * through one Writer. The Writer knows a single current layer, so each layer goes through layer(),
 * its features and done() before the next starts. The first failure turns a running ok false,
 * which skips the GDAL writes after it. The dataset has to be closed before its bytes are taken.
 */
#include "gis/vector_files.hpp"

#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <functional>
#include <memory>

#include "gis/engine_parts.hpp"
#include "gis/gdal_memory.hpp"
#include "numbers/numbers.hpp"

namespace rhofac::tools::engine {
namespace {

// Lets a unique_ptr own the handle, kept as void. OSRRelease gives up one reference, so the system
// lives on while something else still holds one.
struct SrsFree {
  void operator()(void* s) const {
    if (s != nullptr) OSRRelease(static_cast<OGRSpatialReferenceH>(s));
  }
};
using Srs = std::unique_ptr<void, SrsFree>;

// Points of the features as the file takes them: the survey's, or turned
// to longitude and latitude.
using Place = std::function<GisPoint(const GisPoint&)>;

// Borrows the dataset and the spatial reference and frees neither: both must outlive it.
class Writer {
 public:
  Writer(GDALDatasetH dataset, OGRSpatialReferenceH srs, Place place)
      : dataset_(dataset), srs_(srs), place_(std::move(place)) {}

  bool layer(const char* name, OGRwkbGeometryType type,
             const std::vector<std::pair<const char*, OGRFieldType>>& fields) {
    layer_ = GDALDatasetCreateLayer(dataset_, name, srs_, type, nullptr);
    if (layer_ == nullptr) return false;
    for (const auto& [field_name, field_type] : fields) {
      OGRFieldDefnH field = OGR_Fld_Create(field_name, field_type);
      const OGRErr made = OGR_L_CreateField(layer_, field, TRUE);
      // The layer keeps its own copy of the definition, so this one is destroyed whether or not
      // the field was made.
      OGR_Fld_Destroy(field);
      if (made != OGRERR_NONE) return false;
    }
    // One transaction a layer, where the format has them (GeoPackage):
    // a feature at a time would be one commit each.
    transaction_ = OGR_L_StartTransaction(layer_) == OGRERR_NONE;
    return true;
  }
  // Where no transaction was started there is nothing to commit, and the layer counts as done.
  bool done() { return !transaction_ || OGR_L_CommitTransaction(layer_) == OGRERR_NONE; }

  // A feature of the layer: its geometry made by shape, its fields set by
  // fill.
  template <typename Shape, typename Fill>
  bool feature(OGRwkbGeometryType type, const Shape& shape, const Fill& fill) {
    OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer_));
    OGRGeometryH g = OGR_G_CreateGeometry(type);
    shape(g);
    // The feature takes ownership of the geometry here, so destroying f frees both and g must not
    // be destroyed on its own. The shape is complete by then.
    OGR_F_SetGeometryDirectly(f, g);
    fill(f);
    const bool made = OGR_L_CreateFeature(layer_, f) == OGRERR_NONE;
    OGR_F_Destroy(f);
    return made;
  }
  // Adds one vertex, whatever g is: a point, a line or a polygon's ring. Each coordinate written
  // passes through place_ here.
  void point(OGRGeometryH g, const GisPoint& p) const {
    const GisPoint q = place_(p);
    OGR_G_AddPoint_2D(g, q[0], q[1]);
  }

 private:
  GDALDatasetH dataset_;
  OGRSpatialReferenceH srs_;
  Place place_;
  OGRLayerH layer_ = nullptr;
  bool transaction_ = false;
};

// The readings, a point each with its station and line (or file line) and
// its fields.
bool write_readings(Writer& w, const GisFeatures& features) {
  const std::size_t count = features.fields.size();
  std::vector<bool> text_field(count, false);
  // One text cell makes its whole column a string column. This has to be known before the layer is
  // created, since the field types are fixed there.
  for (const GisFeatures::Text& t : features.texts) text_field[t.field] = true;
  std::vector<std::pair<const char*, OGRFieldType>> fields = {
      {"station", OFTInteger64}, {"line", OFTInteger64}, {"file_line", OFTInteger64}};
  for (std::size_t j = 0; j < count; ++j) {
    // The names are borrowed pointers into features.fields, valid while the layer is made.
    fields.emplace_back(features.fields[j].c_str(), text_field[j] ? OFTString : OFTReal);
  }
  bool ok = w.layer("readings", wkbPoint, fields);
  std::size_t next_text = 0;
  for (std::size_t i = 0; i < features.readings.size(); ++i) {
    const GisReading& r = features.readings[i];
    ok = ok &&
         w.feature(
             wkbPoint, [&](OGRGeometryH g) { w.point(g, r.at); },
             [&](OGRFeatureH f) {
               // Fields not set stay null in the file, so a reading off the grid has no station or
               // line rather than zeros.
               if (r.on_grid) {
                 OGR_F_SetFieldInteger64(f, 0, r.station);
                 OGR_F_SetFieldInteger64(f, 1, r.line);
               }
               if (r.file_line > 0) OGR_F_SetFieldInteger64(f, 2, r.file_line);
               for (std::size_t j = 0; j < count; ++j) {
                 const double v = features.values[i * count + j];
                 // The readings' own columns follow the three fixed ones: column 0 of
                 // features.fields is field 3 of the layer.
                 const int at = static_cast<int>(3 + j);
                 if (!std::isfinite(v)) continue;
                 // A number in a text column goes in as its shortest text, so numbers and words
                 // can share the column.
                 if (text_field[j]) {
                   OGR_F_SetFieldString(f, at, shortest_text(v).c_str());
                 } else {
                   OGR_F_SetFieldDouble(f, at, v);
                 }
               }
               // The cursor is shared by all readings and moves only past texts of reading i, so
               // the texts must be in the readings' order.
               for (; next_text < features.texts.size() && features.texts[next_text].reading == i;
                    ++next_text) {
                 const GisFeatures::Text& t = features.texts[next_text];
                 OGR_F_SetFieldString(f, static_cast<int>(3 + t.field), t.text.c_str());
               }
             });
  }
  return ok && w.done();
}

// Layers are created even when they have no features, so a finished file has all five.
bool write_features(Writer& w, const GisFeatures& features) {
  bool ok = write_readings(w, features);
  ok = ok && w.layer("electrodes", wkbPoint, {});
  for (const GisPoint& e : features.electrodes) {
    ok = ok && w.feature(
                   wkbPoint, [&](OGRGeometryH g) { w.point(g, e); }, [](OGRFeatureH) {});
  }
  ok = ok && w.done();
  ok = ok && w.layer("current_electrodes", wkbPoint, {{"setup", OFTString}, {"name", OFTString}});
  for (const GisFeatures::Electrode& e : features.current_electrodes) {
    ok = ok && w.feature(
                   wkbPoint, [&](OGRGeometryH g) { w.point(g, e.at); },
                   [&](OGRFeatureH f) {
                     OGR_F_SetFieldString(f, 0, e.setup.c_str());
                     OGR_F_SetFieldString(f, 1, e.name.c_str());
                   });
  }
  ok = ok && w.done();
  ok = ok && w.layer("useful_areas", wkbPolygon, {{"setup", OFTString}});
  for (const GisFeatures::Area& a : features.useful_areas) {
    ok = ok && w.feature(
                   wkbPolygon,
                   [&](OGRGeometryH g) {
                     // The ring is built apart, then handed to the polygon, which owns it from
                     // then on. Its points go in as given, so a.ring must already be closed.
                     OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
                     for (const GisPoint& p : a.ring) w.point(ring, p);
                     OGR_G_AddGeometryDirectly(g, ring);
                   },
                   [&](OGRFeatureH f) { OGR_F_SetFieldString(f, 0, a.setup.c_str()); });
  }
  ok = ok && w.done();
  ok = ok && w.layer("contours", wkbLineString, {{"level", OFTReal}, {"unit", OFTString}});
  for (const ContourLine& c : features.contours) {
    ok = ok && w.feature(
                   wkbLineString,
                   [&](OGRGeometryH g) {
                     for (const auto& p : c.points) w.point(g, p);
                   },
                   [&](OGRFeatureH f) {
                     OGR_F_SetFieldDouble(f, 0, c.level);
                     OGR_F_SetFieldString(f, 1, features.unit.c_str());
                   });
  }
  return ok && w.done();
}

bool write_file(const char* driver_name, const std::string& suffix, const GisFeatures& features,
                OGRSpatialReferenceH srs, const Place& place, std::string& bytes,
                std::string& error) {
  // Comes before the driver is looked up by name.
  gdal_start();
  GDALDriverH driver = GDALGetDriverByName(driver_name);
  const std::string name = memory_name(suffix);
  // No width, height or bands and an unknown pixel type: a dataset for vector layers only. Without
  // a driver the dataset stays empty and takes the same error path as a failed creation.
  Dataset dataset(driver != nullptr
                      ? GDALCreate(driver, name.c_str(), 0, 0, 0, GDT_Unknown, nullptr)
                      : nullptr);
  if (!dataset) {
    error = gdal_reason(std::string("GDAL has no ") + driver_name + " writer");
    return false;
  }
  Writer writer(static_cast<GDALDatasetH>(dataset.get()), srs, place);
  if (!write_features(writer, features)) {
    // The reason is fetched before the dataset is closed, as closing may bring GDAL messages of
    // its own.
    error = gdal_reason("GDAL could not write the features");
    dataset.reset();
    // The half-written file is taken as after a success, then its bytes are dropped, so the caller
    // gets none of it.
    take_memory_file(name, bytes);
    bytes.clear();
    return false;
  }
  // Closing makes GDAL write out what it still holds; bytes taken earlier could be incomplete.
  dataset.reset();
  if (!take_memory_file(name, bytes)) {
    error = "GDAL made no file";
    return false;
  }
  return true;
}

// Gives an empty pointer when GDAL cannot make sense of the text; the caller turns that into an
// error.
Srs srs_of(const std::string& wkt) {
  Srs srs(OSRNewSpatialReference(nullptr));
  if (!srs || OSRSetFromUserInput(static_cast<OGRSpatialReferenceH>(srs.get()), wkt.c_str()) !=
                  OGRERR_NONE) {
    return nullptr;
  }
  // Easting first, whatever the system's own axis order.
  OSRSetAxisMappingStrategy(static_cast<OGRSpatialReferenceH>(srs.get()),
                            OAMS_TRADITIONAL_GIS_ORDER);
  return srs;
}

}  // namespace

bool geopackage_bytes(const GisFeatures& features, std::string& bytes, std::string& error) {
  // SQLite's tables take 2000 columns: the feature's id, its point and the
  // station, line and file line take five.
  constexpr std::size_t fields_max = 2000 - 5;
  // The limit is 1995 columns: 1995 pass, 1996 are refused before GDAL is called.
  if (features.fields.size() > fields_max) {
    error = std::to_string(features.fields.size()) + " columns of the readings, more than the " +
            std::to_string(fields_max) + " fields a GeoPackage layer holds";
    return false;
  }
  // Stays empty for a survey in its own frame; the layers are then created with a null reference,
  // which is no error.
  Srs srs;
  if (features.crs != nullptr && !features.crs->wkt.empty()) {
    srs = srs_of(features.crs->wkt);
    if (!srs) {
      error = gdal_reason("GDAL does not take the system");
      return false;
    }
  }
  // The points go in unchanged, as the layers carry the survey's own system.
  return write_file(
      "GPKG", ".gpkg", features, static_cast<OGRSpatialReferenceH>(srs.get()),
      [](const GisPoint& p) { return p; }, bytes, error);
}

}  // namespace rhofac::tools::engine
