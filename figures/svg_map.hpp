// A plan-view map of one quantity over the survey grid: x along A->B and y
// across, or easting and northing with the grid turned by its azimuth. Each
// station and line is a cell; on a grid larger than the page shows, cells
// are gathered into at most max_columns x max_rows bins (their mean, the
// geometric mean on a logarithmic scale), and the map says so. Values
// stream in, in any order, so memory is the bins' whatever the survey.
#ifndef RHOFAC_FIGURES_SVG_MAP_HPP
#define RHOFAC_FIGURES_SVG_MAP_HPP

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gis/contours.hpp"
#include "rhofac/rhofac.hpp"
#include "survey/placement.hpp"

namespace rhofac::tools {

namespace svg {
class Writer;
struct LegendEntry;
}  // namespace svg
// The map's layers and their parts (svg_map.cpp).
struct MapShown;
struct MapFlags;
struct MapPage;
class MapFrame;
using SvgWriter = svg::Writer;
using SvgLegend = std::vector<svg::LegendEntry>;

// What a map shows: its column's name, its label and unit, and which cells
// it can flag.
struct MapQuantity {
  std::string column;  // "k", "dv", "rhoa", ...
  std::string label;   // "K", "expected ΔV", ...
  std::string unit;    // the layout's length unit, "V", "Ω·m" or empty
  // Cells never given a value are "no reading" (apparent resistivity);
  // otherwise every cell is expected.
  bool readings = false;
  // Cells below the receiver's limit are hatched (the plan); with a
  // chargeability (mV/V), so are those whose IP voltage is.
  std::optional<double> min_voltage;
  std::optional<double> chargeability;
};

// The names a crew gives a grid's stations and lines, for labels (none:
// their numbers).
struct GridNames {
  std::function<std::string(std::int64_t)> station, line;
};

// A setup's current electrodes, where a survey has several: x along A->B
// and y across, in the grid's frame.
struct SetupMark {
  std::string id;
  double ax = 0, ay = 0, bx = 0, by = 0;
};

// A grid of the quantity over the map: its nodes drawn in place of the
// cells (a gridded map), its contour lines over them, or both.
struct MapOverlay {
  std::optional<Gridded> grid;  // drawn when given
  std::vector<ContourLine> contours;
  std::vector<std::string> notes;  // how it was made, for the map's notes
  // From the overlay's frame to the grid's x along A->B and y across:
  // x = a u + b v + c, y = d u + e v + f.
  std::array<double, 6> to_grid{1, 0, 0, 0, 1, 0};
};

class MapSampler {
 public:
  static constexpr std::int64_t max_columns = 240;
  static constexpr std::int64_t max_rows = 120;

  MapSampler(const Layout& layout, const Grid& grid, MapQuantity quantity, UsefulArea useful);

  // The cell of station record (1 ...) and line: its value when it has one
  // (a NaN or infinity is taken as none), whether K is zero or not finite
  // there, whether the value is below the receiver's limit.
  void add(std::int64_t record, std::int64_t line, double value, bool no_k, bool below_limit);

  // Every setup's A and B drawn, named by its id, and its useful area
  // outlined, in place of the grid's one A and B.
  void setups(std::vector<SetupMark> marks) { setups_ = std::move(marks); }
  void names(GridNames names) { names_ = std::move(names); }
  void overlay(MapOverlay overlay) { overlay_ = std::move(overlay); }
  // Whether line 0 carries its station numbers (not where the readings
  // number no stations and the grid's are its own).
  void station_numbers(bool shown) { station_numbers_ = shown; }

  // The current electrodes and the useful areas as the map draws them, in
  // the grid's x and y: the grid's one A and B and its area, or every
  // setup's.
  struct Marked {
    std::string setup;  // empty for the grid's own
    std::pair<double, double> a, b;
    std::array<std::pair<double, double>, 4> area;
  };
  std::vector<Marked> marked() const;

  std::string svg(const std::string& title) const;

 private:
  // The map in layers: what the bins show and which flags they carry,
  // the useful area's corners, the legend and notes, where the pieces go;
  // then the cells, the marks on the map, the axes and the panel beside.
  MapShown shown() const;
  MapFlags flags() const;
  std::array<std::pair<double, double>, 4> useful_corners(const MapFrame& frame) const;
  SvgLegend legend_entries(const MapFrame& frame, const MapFlags& flags,
                           const std::array<std::pair<double, double>, 4>& corners) const;
  std::vector<std::string> notes(const MapShown& shown, const MapFrame& frame) const;
  MapPage page_of(const MapFrame& frame, const SvgLegend& entries,
                  const std::vector<std::string>& notes) const;
  static void draw_defs(SvgWriter& out);
  void draw_cells(SvgWriter& out, const MapFrame& frame, const MapShown& shown) const;
  void draw_marks(SvgWriter& out, const MapFrame& frame,
                  const std::array<std::pair<double, double>, 4>& corners) const;
  void draw_axes(SvgWriter& out, const MapFrame& frame) const;
  void draw_panel(SvgWriter& out, const MapFrame& frame, MapShown& shown,
                  const MapPage& page) const;

  struct Bin {
    std::int32_t values = 0, cells = 0, no_k = 0, below = 0;
    double sum = 0.0;
    // The product of the magnitudes of the nonzero values, as a mantissa
    // and a power of two: the geometric mean without a logarithm a value.
    double mantissa = 1.0;
    std::int64_t exponent = 0;
    std::int32_t nonzero = 0;
  };
  Layout layout_;
  const Grid& grid_;
  MapQuantity quantity_;
  UsefulArea useful_;
  std::int64_t stations_, lines_, columns_, rows_;
  std::vector<Bin> bins_;  // row by row
  double lo_ = 0, hi_ = 0, min_abs_ = 0;
  bool any_ = false;
  std::vector<SetupMark> setups_;
  GridNames names_;
  MapOverlay overlay_;
  bool station_numbers_ = true;
  void draw_gridded(SvgWriter& out, const MapFrame& frame, const MapShown& shown) const;
  void draw_contours(SvgWriter& out, const MapFrame& frame) const;
  // A setup's useful area: the same part of its AB as the grid's, as wide.
  std::array<std::pair<double, double>, 4> setup_corners(
      const SetupMark& s, const std::array<std::pair<double, double>, 4>& grid_corners) const;
  void draw_electrodes(SvgWriter& out, const MapFrame& frame,
                       const std::array<std::pair<double, double>, 4>& corners) const;
};

}  // namespace rhofac::tools

#endif  // RHOFAC_FIGURES_SVG_MAP_HPP
