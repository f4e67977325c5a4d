// A run's GIS deliverables: grids of the map's quantity (GeoTIFF, Surfer),
// its contours on the map, and the survey as a GeoPackage and a KML. The
// values are gathered as they stream past, at the stations and lines of a
// grid or at the readings' own positions, and gridded at the end.
#ifndef RHOFAC_FIGURES_GIS_OUTPUTS_HPP
#define RHOFAC_FIGURES_GIS_OUTPUTS_HPP

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "figures/svg_map.hpp"
#include "gis/contours.hpp"
#include "gis/crs.hpp"
#include "gis/grid_files.hpp"
#include "gis/gridding.hpp"
#include "gis/vector_files.hpp"
#include "io/output_files.hpp"
#include "survey/placement.hpp"

namespace rhofac::tools {

struct GisRequest {
  std::vector<std::string> grids;  // FILE.tif, FILE.grd
  std::optional<double> cell, blank;
  GridMethod method = GridMethod::surface;
  std::optional<ContourRule> contours;
  std::string gpkg, kml;
  bool map_grid = false;  // --map-style grid
  // The survey's coordinate reference system, where the user names it.
  std::optional<Crs> crs;
  bool files() const { return !grids.empty() || !gpkg.empty() || !kml.empty(); }
  bool any() const { return files() || contours || map_grid; }
};

// x = a u + b v + c, y = d u + e v + f.
using Affine = std::array<double, 6>;
Affine inverse(const Affine& t);

class GisOutputs {
 public:
  // Opens the files the request names (and a Surfer grid's .prj where the
  // survey has a system); false, with a message, when one cannot be.
  bool open(OutputSet& outputs, const GisRequest& request, std::string& error);
  bool wanted() const { return request_.any(); }

  // The grid whose stations and lines the values are of; their frame is
  // its ground (eastings and northings) where it has an origin, else its
  // x and y.
  void start(const Grid& grid, const MapQuantity& quantity);
  // Values at positions of a frame of their own (surveyed electrodes),
  // given with the turn from that frame to the grid's x and y once the
  // grid is known (frame()).
  void frame(const Affine& to_grid) {
    to_grid_ = to_grid;
    own_frame_ = true;
  }

  // The readings' numeric columns, for the vector files (default: the
  // map's quantity alone); then each reading's values of them, in turn.
  void fields(std::vector<std::string> names) { field_names_ = std::move(names); }
  bool wants_fields() const { return keep_readings_ && !field_names_.empty(); }
  // A field of the next reading whose cell is text, not a number (its
  // value NaN): kept as the text.
  void field_text(std::size_t field, std::string_view text) {
    pending_texts_.push_back({0, field, std::string(text)});
  }

  // A value to grid, and for the vector files the reading's fields when
  // fields() named them (else the value alone).
  void add(std::int64_t record, std::int64_t line, double value,
           std::span<const double> fields = {});
  void add_at(double u, double v, double value, std::int64_t file_line,
              std::span<const double> fields = {});
  // Where a reading's M and N stood, in the frame of add_at.
  void electrodes_at(GisPoint m, GisPoint n) {
    if (keep_readings_) keep_electrode(m), keep_electrode(n);
  }

  // Grids the values, writes the files, and gives the map its overlay.
  // Empty, or why the grids could not be made.
  std::string finish(MapSampler* map, const Grid& grid);
  // What the report says of the grids.
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  GridSettings settings(const Grid& grid) const;
  // finish() in its steps: the grid files, the contours, the vector files;
  // each empty, or why it failed.
  std::string write_grids(const Gridded& gridded, const GridSettings& s);
  std::string contour(const Gridded& gridded, const GridSettings& s,
                      std::vector<ContourLine>& contours);
  std::string write_vector_files(const MapSampler& map, std::vector<ContourLine> contours);
  // The features, the readings' moved in.
  GisFeatures features(const MapSampler& map, std::vector<ContourLine> contours);

  GisRequest request_;
  const Grid* grid_ = nullptr;
  MapQuantity quantity_;
  Affine to_grid_{1, 0, 0, 0, 1, 0};
  bool own_frame_ = false;  // the values' frame is not the grid's
  GridPoints points_;
  std::vector<GisReading> readings_;  // for the vector files alone
  std::vector<std::string> field_names_;
  std::vector<double> field_values_;  // readings x fields
  std::vector<GisFeatures::Text> field_texts_, pending_texts_;
  bool keep_readings_ = false;
  std::size_t readings_beyond_ = 0;
  void keep(GisReading reading, double value, std::span<const double> fields);
  // M and N of the readings, each place once (to the millimetre).
  std::vector<GisPoint> electrodes_;
  std::unordered_set<std::uint64_t> electrode_places_;
  void keep_electrode(GisPoint at);
  std::vector<std::pair<std::string, OutputStream*>> grid_outs_;  // path, file
  std::vector<OutputStream*> prj_outs_;                           // a .grd's each
  OutputStream* gpkg_out_ = nullptr;
  OutputStream* kml_out_ = nullptr;
  std::vector<std::string> notes_;
};

}  // namespace rhofac::tools

#endif  // RHOFAC_FIGURES_GIS_OUTPUTS_HPP
