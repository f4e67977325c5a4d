// The library's GIS calls, each passed to the engine (see engine.hpp).
#include <atomic>
#include <mutex>

#include "gis/contours.hpp"
#include "gis/crs.hpp"
#include "gis/engine.hpp"
#include "gis/grid_files.hpp"
#include "gis/gridding_engines.hpp"
#include "gis/module_loader.hpp"
#include "gis/vector_files.hpp"

namespace rhofac::tools {
namespace {

// Null until use_gis_engine sets it. Atomic, so it may be replaced while other threads make calls.
// The table is not owned and must outlive its use here.
std::atomic<const GisEngine*> given{nullptr};

}  // namespace

// Tells that the calls are built in, not that the module will load: only gis_engine finds that
// out.
bool gis_built() { return true; }

void use_gis_engine(const GisEngine* engine) { given = engine; }

// A given engine comes before the module at each call, so giving null afterwards brings the module
// back into play. The module's own load is shared: call_once holds other threads until it is done,
// and a null result is kept and not tried again. On success error is left as it was.
const GisEngine* gis_engine(std::string& error) {
  if (const GisEngine* engine = given.load()) return engine;
  static std::once_flag loaded;
  static const GisEngine* module = nullptr;
  static std::string why;
  std::call_once(loaded, [] { module = load_gis_module(why); });
  // Written only inside call_once, so it can be read here without a lock; later callers get the
  // same reason as the first.
  if (module == nullptr) error = why;
  return module;
}

std::optional<Crs> parse_crs(const std::string& text, std::string& reason) {
  const GisEngine* engine = gis_engine(reason);
  // The same reason string serves both steps: it tells why there is no engine, or is handed on to
  // the engine's own call.
  return engine != nullptr ? engine->parse_crs(text, reason) : std::nullopt;
}

bool to_longitude_latitude(const Crs& crs, std::vector<std::array<double, 2>>& points,
                           std::string& reason) {
  const GisEngine* engine = gis_engine(reason);
  // Without an engine the && stops here, and the points stay as they were.
  return engine != nullptr && engine->to_longitude_latitude(crs, points, reason);
}

bool interpolate(const BlockMeans& means, const GridSettings& settings, Gridded& grid,
                 std::string& error) {
  const GisEngine* engine = gis_engine(error);
  // GridPoints::grid calls this only after it has laid out the nodes, so readings that cannot be
  // gridded are refused before this call.
  return engine != nullptr && engine->interpolate(means, settings, grid, error);
}

bool grid_file_bytes(const Gridded& grid, const GridMeta& meta, GridFormat format,
                     std::string& bytes, std::string& error) {
  const GisEngine* engine = gis_engine(error);
  return engine != nullptr && engine->grid_file_bytes(grid, meta, format, bytes, error);
}

bool png_bytes(const std::vector<unsigned char>& rgba, std::int64_t width, std::int64_t height,
               std::string& bytes, std::string& error) {
  const GisEngine* engine = gis_engine(error);
  return engine != nullptr && engine->png_bytes(rgba, width, height, bytes, error);
}

bool contour_lines(const Gridded& grid, const std::vector<double>& levels, bool log,
                   std::vector<ContourLine>& lines, std::string& error) {
  const GisEngine* engine = gis_engine(error);
  return engine != nullptr && engine->contour_lines(grid, levels, log, lines, error);
}

bool geopackage_bytes(const GisFeatures& features, std::string& bytes, std::string& error) {
  const GisEngine* engine = gis_engine(error);
  return engine != nullptr && engine->geopackage_bytes(features, bytes, error);
}

}  // namespace rhofac::tools
