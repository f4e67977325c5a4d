// Readings gridded onto regular nodes for the GIS: minimum curvature with
// tension (GMT's surface), inverse distance or linear interpolation
// (GDAL's grid algorithms). The readings are first averaged per node
// (a node's cell, as GMT's blockmean does), so the work and the memory
// are the grid's whatever the number of readings; nodes farther than the
// blanking distance from any reading have no value.
#ifndef RHOFAC_GIS_GRIDDING_HPP
#define RHOFAC_GIS_GRIDDING_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rhofac::tools {

struct BlockMeans;

enum class GridMethod { surface, inverse_distance, linear };
// "minimum curvature", "inverse distance", "linear".
const char* grid_method_name(GridMethod method);

struct GridSettings {
  double cell = 0.0;  // > 0
  GridMethod method = GridMethod::surface;
  double blank = 0.0;  // > 0: no value farther than this from a reading
  // The values are gridded in log10 and given back as values (rho_a):
  // readings at or below zero are left out.
  bool log = false;
  double tension = 0.25;  // minimum curvature only
};

// The most nodes a grid may have (the memory it takes is about 60 bytes a
// node while it is made).
inline constexpr std::int64_t grid_nodes_max = std::int64_t{1} << 24;

// Nodes at whole multiples of the cell, columns from west to east, rows
// from north to south (as a GeoTIFF's pixels); a node stands for the cell
// around it.
struct Gridded {
  std::int64_t columns = 0, rows = 0;
  double cell = 0.0;
  double west = 0.0, north = 0.0;  // the outer edges of the first column and row
  std::vector<float> values;       // rows * columns, NaN where blanked
  double x(std::int64_t column) const { return west + (static_cast<double>(column) + 0.5) * cell; }
  double y(std::int64_t row) const { return north - (static_cast<double>(row) + 0.5) * cell; }
  float at(std::int64_t column, std::int64_t row) const {
    return values[static_cast<std::size_t>(row * columns + column)];
  }
};

// The most readings a grid is made of: each is kept until the grid is
// made, some 36 bytes a reading with the sorting (1.2 GB at the most).
inline constexpr std::size_t grid_points_max = std::size_t{1} << 25;

// The points to grid, in any order.
class GridPoints {
 public:
  // Beyond grid_points_max the points are only counted, and grid() says so.
  void add(double x, double y, double value);
  std::size_t count() const { return x_.size(); }
  bool empty() const { return x_.empty(); }

  // The grid, or nullopt with why there is none (no reading with a value,
  // too many nodes for the cell, the gridding library's own reason).
  std::optional<Gridded> grid(const GridSettings& settings, std::string& error) const;

 private:
  std::optional<Gridded> nodes(const std::vector<std::size_t>& used, double cell,
                               std::string& error) const;
  BlockMeans block_means(const std::vector<std::size_t>& used, const GridSettings& settings,
                         const Gridded& grid, std::vector<bool>& held) const;
  std::vector<double> x_, y_;
  std::vector<float> value_;
  std::size_t beyond_ = 0;  // points past grid_points_max
};

}  // namespace rhofac::tools

#endif  // RHOFAC_GIS_GRIDDING_HPP
