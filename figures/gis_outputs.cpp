/*
 * Turns the readings of a survey into a grid, its contours and the files and map overlay made from
 * them. Opening claims every output stream first, so a path that cannot be opened is reported
 * before any gridding. The readings then arrive one by one, in ground coordinates when the grid
 * has an origin and in grid x and y otherwise, and are also kept whole if a vector file is wanted.
 * The finishing step grids them once and hands that one result to the grid files, the contours,
 * the overlay and the vector files, stopping at the first that returns a problem text.
 */
#include "figures/gis_outputs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numbers/numbers.hpp"
#include "survey/units.hpp"

namespace rhofac::tools {
namespace {

// Grid x and y to the ground, as an affine map.
Affine ground_of(const Grid& grid) {
  // The images of (0,0), (1,0) and (0,1) fix an affine map: the first is the constant term and the
  // differences from it are the columns. This holds only while Grid::ground is itself affine.
  const Ground o = grid.ground(0, 0), u = grid.ground(1, 0), v = grid.ground(0, 1);
  return {u.easting - o.easting,   v.easting - o.easting,   o.easting,
          u.northing - o.northing, v.northing - o.northing, o.northing};
}

// Elements 0 to 2 give the first coordinate and 3 to 5 the second, each row ending in its constant
// term; ground_of and inverse fill the same order.
std::pair<double, double> apply(const Affine& t, std::pair<double, double> p) {
  return {t[0] * p.first + t[1] * p.second + t[2], t[3] * p.first + t[4] * p.second + t[5]};
}

std::string method_text(const GridSettings& s) {
  switch (s.method) {
    case GridMethod::surface:
      return "minimum curvature, tension " + shortest_text(s.tension);
    case GridMethod::inverse_distance:
      return "inverse distance to the power 2, the 12 nearest readings";
    case GridMethod::linear:
      return "linear, on the readings' Delaunay triangles";
  }
  return {};
}

// The spacings of the grid's stations along the lines and of its lines.
std::pair<double, double> spacings(const Grid& grid) {
  double along =
      grid.stations() >= 2 ? std::fabs(grid.x(grid.station(2)) - grid.x(grid.station(1))) : 0.0;
  double across = grid.line_count() >= 2
                      ? std::fabs(grid.y(grid.first_line() + 1) - grid.y(grid.first_line()))
                      : 0.0;
  // The negated comparison also catches NaN. A spacing that is unusable takes the other's value,
  // and only when both are unusable do they become 1, so round_down and round_up get a positive
  // number for their logarithms.
  if (!(along > 0) || !is_finite(along)) along = across;
  if (!(across > 0) || !is_finite(across)) across = along;
  if (!(along > 0) || !is_finite(along)) along = across = 1.0;
  return {along, across};
}

// The largest round length (1, 2, 2.5 or 5 times a power of ten) at most
// value, within a ten-thousandth (a median spacing of floats is 19.99994,
// not 20).
double round_down(double value) {
  // The tolerance is inside the logarithm too, so that 9.99997 counts as 10 and not as 5. For 30
  // the power is 10, 25 fits and 50 does not, so the result is 25.
  const double power = std::pow(10.0, std::floor(std::log10(value * (1 + 1e-4))));
  double best = power;
  for (const double m : {1.0, 2.0, 2.5, 5.0}) {
    if (m * power <= value * (1 + 1e-4)) best = m * power;
  }
  return best;
}

// value rounded up to two significant figures, within a ten-thousandth.
double round_up(double value) {
  // The power is that of the second significant figure: for 123 it is 10, and 12.3 goes up to 13,
  // giving 130. The small reduction keeps 20.001 at 20 instead of 21.
  const double power = std::pow(10.0, std::floor(std::log10(value)) - 1);
  return std::ceil(value * (1 - 1e-4) / power) * power;
}

std::string length_text(double value, const Placement& placement) {
  return with_length_unit(rounded_text(value), placement);
}

}  // namespace

// Inverts the 2 by 2 part, then sends the constant terms through it with the sign changed. For {2,
// 0, 10, 0, 4, 20} the result is {0.5, 0, -5, 0, 0.25, -5}. The determinant must not be zero.
Affine inverse(const Affine& t) {
  const double det = t[0] * t[4] - t[1] * t[3];
  const double a = t[4] / det, b = -t[1] / det, d = -t[3] / det, e = t[0] / det;
  return {a, b, -(a * t[2] + b * t[5]), d, e, -(d * t[2] + e * t[5])};
}

// Returns false with error set at the first failure. Keeping the readings is decided here, so this
// must run before any reading is added.
bool GisOutputs::open(OutputSet& outputs, const GisRequest& request, std::string& error) {
  request_ = request;
  keep_readings_ = !request.gpkg.empty() || !request.kml.empty();
  if (!request.kml.empty() && !request.crs) {
    error =
        "--kml: a KML is in longitude and latitude, so it needs the survey's coordinate "
        "reference system: give --crs";
    return false;
  }
  for (const std::string& path : request.grids) {
    OutputStream* out = outputs.open("--grid", path, error);
    if (out == nullptr) return false;
    grid_outs_.emplace_back(path, out);
    // The condition on the reference system is the same for every path, so either each surfer grid
    // gets a .prj stream or none does; write_grids relies on this to pair them by order alone.
    if (grid_format_of(path) == GridFormat::surfer && request.crs &&
        !request.crs->wkt_esri.empty()) {
      OutputStream* prj = outputs.open("--grid", prj_path_of(path), error);
      if (prj == nullptr) return false;
      prj_outs_.push_back(prj);
    }
  }
  if (!request.gpkg.empty() &&
      (gpkg_out_ = outputs.open("--gpkg", request.gpkg, error)) == nullptr) {
    return false;
  }
  if (!request.kml.empty() && (kml_out_ = outputs.open("--kml", request.kml, error)) == nullptr) {
    return false;
  }
  return true;
}

// Keeps a pointer to grid, which must therefore outlive the calls to add. Without an origin the
// readings are already in grid x and y, and the map to the grid is the identity.
void GisOutputs::start(const Grid& grid, const MapQuantity& quantity) {
  grid_ = &grid;
  quantity_ = quantity;
  to_grid_ = grid.has_origin() ? inverse(ground_of(grid)) : Affine{1, 0, 0, 0, 1, 0};
}

void GisOutputs::keep(GisReading reading, double value, std::span<const double> fields) {
  // The vector files are made in memory: as many readings as a grid takes.
  if (readings_.size() >= grid_points_max) {
    // Only counted, for the message of write_vector_files. The waiting texts are dropped with
    // their reading, or they would attach to the next one.
    ++readings_beyond_;
    pending_texts_.clear();
    return;
  }
  for (GisFeatures::Text& t : pending_texts_) {
    // The index the reading is about to get, so this loop has to come before the push_back below.
    t.reading = readings_.size();
    field_texts_.push_back(std::move(t));
  }
  pending_texts_.clear();
  readings_.push_back(reading);
  // The values lie reading after reading with a fixed number for each: one when no fields are
  // named, otherwise one per name. Padding with NaN keeps that stride.
  if (field_names_.empty()) {
    field_values_.push_back(value);
  } else {
    // A reading of fewer fields than named has none of the rest.
    for (std::size_t j = 0; j < field_names_.size(); ++j) {
      field_values_.push_back(j < fields.size() ? fields[j]
                                                : std::numeric_limits<double>::quiet_NaN());
    }
  }
}

void GisOutputs::keep_electrode(GisPoint at) {
  // Places are compared in whole millimetres, so an electrode shared by two dipoles is kept once
  // even if its computed coordinates differ in the last digits.
  const auto mm = [](double v) { return static_cast<std::int64_t>(std::llround(v * 1000)); };
  const std::uint64_t key = static_cast<std::uint64_t>(mm(at[0])) * 0x9E3779B97F4A7C15ULL ^
                            static_cast<std::uint64_t>(mm(at[1]));
  if (electrode_places_.insert(key).second) electrodes_.push_back(at);
}

void GisOutputs::add(std::int64_t record, std::int64_t line, double value,
                     std::span<const double> fields) {
  // A reading that comes before start is dropped, as there is no grid to place it on.
  if (!wanted() || grid_ == nullptr) return;
  const std::int64_t station = grid_->station(record);
  const Position p = grid_->position(station, line);
  const double u = grid_->has_origin() ? p.ground.easting : p.x;
  const double v = grid_->has_origin() ? p.ground.northing : p.y;
  points_.add(u, v, value);
  if (keep_readings_) {
    keep({{u, v}, station, line, 0, true}, value, fields);
    for (const int side : {-1, 1}) {
      const double x = grid_->dipole_end(station, side), y = grid_->y(line);
      const Ground g = grid_->ground(x, y);
      keep_electrode(grid_->has_origin() ? GisPoint{g.easting, g.northing} : GisPoint{x, y});
    }
  }
}

// For readings that bring their own coordinates: no grid is needed, the line of the input file
// stands in for station and line, and no electrodes are kept.
void GisOutputs::add_at(double u, double v, double value, std::int64_t file_line,
                        std::span<const double> fields) {
  if (!wanted()) return;
  points_.add(u, v, value);
  if (keep_readings_) keep({{u, v}, 0, 0, file_line, false}, value, fields);
}

GridSettings GisOutputs::settings(const Grid& grid) const {
  const auto [along, across] = spacings(grid);
  GridSettings s;
  // Half the smaller spacing, so that the closer direction is still resolved; the blanking
  // distance takes the larger one. Spacings of 20 and 50 give a cell of 10 and blanking beyond 50.
  s.cell = request_.cell.value_or(round_down(std::min(along, across) / 2));
  s.blank = request_.blank.value_or(round_up(std::max(along, across)));
  s.method = request_.method;
  s.log = quantity_.column == "rhoa" || quantity_.column == "rhoa_levelled";
  return s;
}

// Moves the kept readings, values, texts and electrodes out, so it can be called only once. The
// result points into request_ and must not outlive this object.
GisFeatures GisOutputs::features(const MapSampler& map, std::vector<ContourLine> contours) {
  GisFeatures f;
  f.crs = request_.crs ? &*request_.crs : nullptr;
  f.quantity = quantity_.column;
  f.unit = quantity_.unit;
  f.readings = std::move(readings_);
  f.fields = field_names_.empty() ? std::vector<std::string>{quantity_.column} : field_names_;
  f.values = std::move(field_values_);
  f.texts = std::move(field_texts_);
  f.electrodes = std::move(electrodes_);
  // The map's marks are in grid x and y, while the readings are in the frame of add; this takes
  // the marks back to that frame.
  const Affine to_frame = inverse(to_grid_);
  for (const MapSampler::Marked& m : map.marked()) {
    const auto a = apply(to_frame, m.a), b = apply(to_frame, m.b);
    f.current_electrodes.push_back({m.setup, "A", {a.first, a.second}});
    f.current_electrodes.push_back({m.setup, "B", {b.first, b.second}});
    GisFeatures::Area area{m.setup, {}};
    for (const auto& corner : m.area) {
      const auto c = apply(to_frame, corner);
      area.ring.push_back({c.first, c.second});
    }
    // Repeats the first corner to close the ring.
    area.ring.push_back(area.ring.front());
    f.useful_areas.push_back(std::move(area));
  }
  f.contours = std::move(contours);
  return f;
}

std::string GisOutputs::finish(MapSampler* map, const Grid& grid) {
  if (!wanted()) return {};
  // The first output asked for, which names the option in errors that belong to no single file.
  const char* option = !request_.grids.empty()  ? "--grid"
                       : !request_.gpkg.empty() ? "--gpkg"
                       : !request_.kml.empty()  ? "--kml"
                       : request_.contours      ? "--contours"
                                                : "--map-style grid";
  if (request_.crs && !own_frame_ && !grid.has_origin()) {
    return "--crs names the system of eastings and northings, and this survey has none: give "
           "--origin (A's easting and northing) too";
  }
  const GridSettings s = settings(grid);
  std::string error;
  std::optional<Gridded> gridded = points_.grid(s, error);
  if (!gridded) return std::string(option) + ": " + error;
  const Placement& placement = grid.placement();
  notes_.push_back(quantity_.label + " gridded by " + method_text(s) + ", on a cell of " +
                   length_text(s.cell, placement) + " (" + grouped(gridded->columns) + " x " +
                   grouped(gridded->rows) + " nodes), " + (s.log ? "in log10, " : "") +
                   "blank beyond " + length_text(s.blank, placement) + " of every reading");
  if (std::string problem = write_grids(*gridded, s); !problem.empty()) return problem;
  std::vector<ContourLine> contours;
  if (std::string problem = contour(*gridded, s, contours); !problem.empty()) return problem;
  if (map != nullptr) {
    MapOverlay overlay;
    if (request_.map_grid) overlay.grid = *gridded;
    // The contours are copied here because the vector files still need them, and the notes are
    // taken only now that contour has added its own.
    overlay.contours = contours;
    overlay.notes = notes_;
    overlay.to_grid = to_grid_;
    map->overlay(std::move(overlay));
  }
  if (gpkg_out_ == nullptr && kml_out_ == nullptr) return {};
  if (map == nullptr) return std::string(option) + ": the survey's features are not known";
  return write_vector_files(*map, std::move(contours));
}

std::string GisOutputs::write_grids(const Gridded& gridded, const GridSettings& s) {
  GridMeta meta{quantity_.column, quantity_.label, quantity_.unit,
                method_text(s),   s.blank,         request_.crs ? &*request_.crs : nullptr};
  std::size_t prj = 0;
  std::string error;
  for (const auto& [path, out] : grid_outs_) {
    const std::optional<GridFormat> format = grid_format_of(path);
    std::string bytes;
    if (!format || !grid_file_bytes(gridded, meta, *format, bytes, error)) {
      return "--grid " + path + ": " + error;
    }
    out->put(bytes);
    if (*format == GridFormat::surfer && prj < prj_outs_.size()) {
      prj_outs_[prj++]->put(request_.crs->wkt_esri);
    }
  }
  return {};
}

std::string GisOutputs::contour(const Gridded& gridded, const GridSettings& s,
                                std::vector<ContourLine>& contours) {
  if (!request_.contours) return {};
  double lo = 0, hi = 0;
  bool any = false;
  // The first usable value sets both ends, so the starting zeros never widen the range. In log10 a
  // value of zero or less has no logarithm and is passed over.
  for (const float v : gridded.values) {
    if (!is_finite(v) || (s.log && !(v > 0))) continue;
    lo = any ? std::min<double>(lo, v) : v, hi = any ? std::max<double>(hi, v) : v, any = true;
  }
  const std::vector<double> levels = contour_levels(*request_.contours, lo, hi, s.log);
  std::string error;
  if (!contour_lines(gridded, levels, s.log, contours, error)) return "--contours: " + error;
  std::string at;
  // The note names at most 12 levels; the contours themselves are drawn for all of them.
  for (std::size_t i = 0; i < levels.size() && i < 12; ++i) {
    at += (i == 0 ? "" : ", ") + rounded_text(levels[i]);
  }
  if (levels.size() > 12) at += ", ...";
  notes_.push_back(levels.empty() ? std::string("no contour level lies within the grid's values")
                                  : "contours at " + at +
                                        (quantity_.unit.empty() ? "" : " " + quantity_.unit));
  return {};
}

std::string GisOutputs::write_vector_files(const MapSampler& map,
                                           std::vector<ContourLine> contours) {
  if (readings_beyond_ > 0) {
    return std::string(!request_.gpkg.empty() ? "--gpkg" : "--kml") + ": " +
           std::to_string(readings_.size() + readings_beyond_) + " readings, more than the " +
           std::to_string(grid_points_max) +
           " a vector file is made of: write a part of the survey";
  }
  // Built once and shared by both files, since the members it is made from are empty afterwards.
  // The count of readings above has to be taken before this.
  const GisFeatures f = features(map, std::move(contours));
  std::string bytes, error;
  if (gpkg_out_ != nullptr) {
    if (!geopackage_bytes(f, bytes, error)) return "--gpkg " + request_.gpkg + ": " + error;
    gpkg_out_->put(bytes);
  }
  if (kml_out_ != nullptr) {
    if (!kml_bytes(f, bytes, error)) return "--kml " + request_.kml + ": " + error;
    kml_out_->put(bytes);
  }
  return {};
}

}  // namespace rhofac::tools
