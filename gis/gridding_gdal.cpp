#include <gdal_alg.h>
#include <gmt/gmt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "gis/engine_parts.hpp"
#include "gis/gridding_engines.hpp"
#include "numbers/numbers.hpp"

namespace rhofac::tools::engine {
namespace {

constexpr double nodata = -1e30;

std::string number(double value) { return shortest_text(value); }

// GMT's messages, gathered for the error rather than printed.
thread_local std::string* gmt_said = nullptr;
int gather(FILE*, const char* message) {
  if (gmt_said != nullptr && message != nullptr) *gmt_said += message;
  return 0;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Minimum curvature with tension. GMT grids on its nodes (gridline
// registration), which are the centres of the cells here: its own cell
// registration resamples and misses the readings by a percent.
bool surface(const BlockMeans& means, const GridSettings& settings, Gridded& grid,
             std::string& error) {
  // GMT keeps process-wide state a session at a time.
  static std::mutex one_session;
  const std::lock_guard<std::mutex> lock(one_session);
  std::string said;
  gmt_said = &said;
  // No gmt.history left in the user's folder, and GDAL left running for
  // the files that follow.
  const unsigned mode = unsigned{GMT_SESSION_EXTERNAL} | unsigned{GMT_SESSION_NOEXIT} |
                        unsigned{GMT_SESSION_NOHISTORY} | unsigned{GMT_SESSION_NOGDALCLOSE};
  void* api = GMT_Create_Session("rhofac", 2, mode, gather);
  if (api == nullptr) {
    error = "GMT could not start a session";
    gmt_said = nullptr;
    return false;
  }
  bool done = false;
  uint64_t dim[4] = {3, means.x.size(), 1, 0};
  auto* vectors = static_cast<GMT_VECTOR*>(GMT_Create_Data(
      api, GMT_IS_VECTOR, GMT_IS_POINT, GMT_CONTAINER_ONLY, dim, nullptr, nullptr, 0, 0, nullptr));
  char in[GMT_VF_LEN] = {}, out[GMT_VF_LEN] = {};
  if (vectors != nullptr &&
      GMT_Put_Vector(api, vectors, 0, GMT_DOUBLE, const_cast<double*>(means.x.data())) == 0 &&
      GMT_Put_Vector(api, vectors, 1, GMT_DOUBLE, const_cast<double*>(means.y.data())) == 0 &&
      GMT_Put_Vector(api, vectors, 2, GMT_DOUBLE, const_cast<double*>(means.z.data())) == 0 &&
      GMT_Open_VirtualFile(api, unsigned{GMT_IS_DATASET} | unsigned{GMT_VIA_VECTOR}, GMT_IS_POINT,
                           unsigned{GMT_IN} | unsigned{GMT_IS_REFERENCE}, vectors, in) == 0 &&
      GMT_Open_VirtualFile(api, GMT_IS_GRID, GMT_IS_SURFACE,
                           unsigned{GMT_OUT} | unsigned{GMT_IS_REFERENCE}, nullptr, out) == 0) {
    const std::string args = std::string(in) + " -G" + out + " -R" + number(grid.x(0)) + "/" +
                             number(grid.x(grid.columns - 1)) + "/" +
                             number(grid.y(grid.rows - 1)) + "/" + number(grid.y(0)) + " -I" +
                             number(grid.cell) + " -T" + number(settings.tension) + " -Ve";
    std::string module_args = args;
    if (GMT_Call_Module(api, "surface", GMT_MODULE_CMD, module_args.data()) == 0) {
      const auto* result = static_cast<GMT_GRID*>(GMT_Read_VirtualFile(api, out));
      const GMT_GRID_HEADER* h = result != nullptr ? result->header : nullptr;
      if (h != nullptr && h->n_columns == grid.columns && h->n_rows == grid.rows) {
        for (std::int64_t r = 0; r < grid.rows; ++r) {
          const std::size_t from = (static_cast<std::size_t>(r) + h->pad[3]) * h->mx + h->pad[0];
          std::memcpy(&grid.values[static_cast<std::size_t>(r * grid.columns)], result->data + from,
                      static_cast<std::size_t>(grid.columns) * sizeof(float));
        }
        done = true;
      } else {
        said += "its grid is not the size asked for";
      }
    }
  }
  if (in[0] != '\0') GMT_Close_VirtualFile(api, in);
  if (out[0] != '\0') GMT_Close_VirtualFile(api, out);
  GMT_Destroy_Session(api);
  gmt_said = nullptr;
  if (!done) error = "GMT's surface failed: " + (said.empty() ? "no reason given" : trimmed(said));
  return done;
}

// The nodes of one tile of the grid, from the readings' means near it.
// GDAL's algorithms fill rows from the south; the grid's run from the
// north. False when GDAL finds nothing to do (too few points, or all on
// one line, for triangles).
bool gdal_tile(GDALGridAlgorithm algorithm, const void* options, const BlockMeans& near,
               Gridded& grid, std::int64_t c0, std::int64_t r0, std::int64_t width,
               std::int64_t height) {
  std::vector<float> south_up(static_cast<std::size_t>(width * height));
  const double west = grid.west + static_cast<double>(c0) * grid.cell;
  const double north = grid.north - static_cast<double>(r0) * grid.cell;
  const double east = west + static_cast<double>(width) * grid.cell;
  const double south = north - static_cast<double>(height) * grid.cell;
  if (GDALGridCreate(algorithm, options, static_cast<GUInt32>(near.x.size()), near.x.data(),
                     near.y.data(), near.z.data(), west, east, south, north,
                     static_cast<GUInt32>(width), static_cast<GUInt32>(height), GDT_Float32,
                     south_up.data(), nullptr, nullptr) != CE_None) {
    return false;
  }
  for (std::int64_t r = 0; r < height; ++r) {
    const auto to = static_cast<std::size_t>((r0 + r) * grid.columns + c0);
    const auto from = static_cast<std::size_t>((height - 1 - r) * width);
    for (std::int64_t c = 0; c < width; ++c) {
      const float v = south_up[from + static_cast<std::size_t>(c)];
      grid.values[to + static_cast<std::size_t>(c)] =
          v == static_cast<float>(nodata) ? std::numeric_limits<float>::quiet_NaN() : v;
    }
  }
  return true;
}

// The grid a tile at a time, each from the means within margin of it, so
// that the work and the memory stay those of a tile's points whatever the
// grid's (GDAL's triangles of a million points take gigabytes). Inverse
// distance within a search radius of margin is exact so; triangles are
// the whole triangulation's but near a tile's edge where readings are far
// apart.
bool gdal_grid(GDALGridAlgorithm algorithm, const void* options, const BlockMeans& means,
               double margin, Gridded& grid, std::string& error) {
  // Triangles of a tile's points take some hundreds of bytes a point.
  const std::int64_t tile = algorithm == GGA_Linear ? 128 : 512;
  const std::int64_t across = (grid.columns + tile - 1) / tile,
                     down = (grid.rows + tile - 1) / tile;
  const double reach = margin / grid.cell;  // in nodes
  std::vector<BlockMeans> tiles(static_cast<std::size_t>(across * down));
  for (std::size_t i = 0; i < means.x.size(); ++i) {
    // The node the mean is nearest, and every tile within reach of it.
    const double c = (means.x[i] - grid.west) / grid.cell - 0.5;
    const double r = (grid.north - means.y[i]) / grid.cell - 0.5;
    const auto t_lo = [&](double at, std::int64_t count) {
      return std::clamp<std::int64_t>(
          static_cast<std::int64_t>(std::floor((at - reach) / static_cast<double>(tile))), 0,
          count - 1);
    };
    const auto t_hi = [&](double at, std::int64_t count) {
      return std::clamp<std::int64_t>(
          static_cast<std::int64_t>(std::floor((at + reach) / static_cast<double>(tile))), 0,
          count - 1);
    };
    for (std::int64_t tr = t_lo(r, down); tr <= t_hi(r, down); ++tr) {
      for (std::int64_t tc = t_lo(c, across); tc <= t_hi(c, across); ++tc) {
        BlockMeans& t = tiles[static_cast<std::size_t>(tr * across + tc)];
        t.x.push_back(means.x[i]), t.y.push_back(means.y[i]), t.z.push_back(means.z[i]);
      }
    }
  }
  bool any = false;
  for (std::int64_t tr = 0; tr < down; ++tr) {
    for (std::int64_t tc = 0; tc < across; ++tc) {
      BlockMeans& near = tiles[static_cast<std::size_t>(tr * across + tc)];
      if (near.x.size() >= 3) {
        any = gdal_tile(algorithm, options, near, grid, tc * tile, tr * tile,
                        std::min(tile, grid.columns - tc * tile),
                        std::min(tile, grid.rows - tr * tile)) ||
              any;
      }
      near = BlockMeans{};
    }
  }
  if (!any) {
    error = algorithm == GGA_Linear
                ? "GDAL found no triangles between the readings (do they lie along one line? "
                  "--grid-method surface grids them)"
                : "GDAL's gridding failed";
  }
  return any;
}

}  // namespace

bool interpolate(const BlockMeans& means, const GridSettings& settings, Gridded& grid,
                 std::string& error) {
  switch (settings.method) {
    case GridMethod::surface:
      return surface(means, settings, grid, error);
    case GridMethod::inverse_distance: {
      GDALGridInverseDistanceToAPowerNearestNeighborOptions options{};
      options.nSizeOfStructure = sizeof(options);
      options.dfPower = 2.0;
      // Nodes beyond the blanking distance are blanked anyway.
      options.dfRadius = settings.blank;
      options.nMaxPoints = 12;
      options.nMinPoints = 1;
      options.dfNoDataValue = nodata;
      return gdal_grid(GGA_InverseDistanceToAPowerNearestNeighbor, &options, means, settings.blank,
                       grid, error);
    }
    case GridMethod::linear: {
      GDALGridLinearOptions options{};
      options.nSizeOfStructure = sizeof(options);
      options.dfRadius = 0.0;  // nothing outside the readings' triangles
      options.dfNoDataValue = nodata;
      return gdal_grid(GGA_Linear, &options, means, 2 * std::max(settings.blank, 8 * grid.cell),
                       grid, error);
    }
  }
  return false;
}

}  // namespace rhofac::tools::engine
