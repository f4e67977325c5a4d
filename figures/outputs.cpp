/*
 * Gathers one run's values into an SVG map, an SVG profile plot, an HTML report and the GIS files.
 * open() runs first and keeps a stream for each output asked for; start() then builds just the
 * samplers those outputs need, which the caller feeds through map(), plot() and gis() until
 * finish() draws and writes. A null stream or an empty sampler means that part is not wanted, and
 * the later steps test for it. The free functions at the end choose the mapped column and give it
 * its label and unit.
 */
#include "figures/outputs.hpp"

#include "survey/units.hpp"

namespace rhofac::tools {

bool FigureOutputs::open(OutputSet& outputs, const Figures& figures, std::string& error) {
  block_ = figures.block;
  if (!figures.map.empty()) {
    map_out_ = outputs.open("--map", figures.map, error);
    if (map_out_ == nullptr) return false;
  }
  if (!figures.plot.empty()) {
    plot_out_ = outputs.open("--plot", figures.plot, error);
    if (plot_out_ == nullptr) return false;
  }
  if (!figures.report.empty()) {
    report_out_ = outputs.open("--report", figures.report, error);
    if (report_out_ == nullptr) return false;
  }
  const GisRequest& gis = figures.gis;
  crs_ = gis.crs;
  // any() is wider than files(): contours or a grid-style map need the gridding set up even when
  // no GIS file is named.
  return !gis.any() || gis_.open(outputs, gis, error);
}

void FigureOutputs::start(const Layout& layout, const Grid& grid, MapQuantity quantity,
                          UsefulArea useful, PlotSetup setup) {
  // The GIS files take the map's electrodes and areas, and its overlay.
  if (map_out_ != nullptr || report_out_ != nullptr || gis_.wanted()) {
    // This must come before the next line, which moves quantity into the map and leaves nothing
    // reliable to read.
    gis_.start(grid, quantity);
    map_.emplace(layout, grid, std::move(quantity), std::move(useful));
  }
  // The report draws the plot too, so a run with just a report still needs this sampler; without
  // either, plot() stays null and callers skip feeding it.
  if (plot_out_ != nullptr || report_out_ != nullptr) plot_.emplace(layout, grid, std::move(setup));
}

bool FigureOutputs::failed() const {
  for (const OutputStream* out : {map_out_, plot_out_, report_out_}) {
    if (out != nullptr && out->error() != 0) return true;
  }
  return false;
}

std::string FigureOutputs::finish(const std::string& map_title, const std::string& plot_title,
                                  Report report, const Layout& layout, const Grid& grid) {
  // Goes first because it gives the map its overlay, which has to be there before svg() draws it.
  // map() is null when just a plot was asked for. A problem here returns before any picture is
  // written.
  if (std::string problem = gis_.finish(map(), grid); !problem.empty()) return problem;
  report.block = block_;
  if (report_out_ != nullptr && grid.has_origin() && crs_) {
    const Ground a = grid.ground(0, 0), b = grid.ground(grid.b_x(), 0);
    // Converted in place: eastings and northings go in, longitude and latitude come out, with A at
    // index 0 and B at index 1. The report reads them in that order.
    std::vector<std::array<double, 2>> ab = {{a.easting, a.northing}, {b.easting, b.northing}};
    std::string reason;
    if (!to_longitude_latitude(*crs_, ab, reason)) return "--crs: " + reason;
    report.ab_degrees = std::array<std::array<double, 2>, 2>{ab[0], ab[1]};
  }
  // The drawing is kept in the report and also sent to its own file, so both show the same
  // picture.
  if (map_) report.map_svg = map_->svg(map_title);
  if (plot_) report.plot_svg = plot_->svg(plot_title);
  if (map_out_ != nullptr) map_out_->put(report.map_svg);
  if (plot_out_ != nullptr) plot_out_->put(report.plot_svg);
  if (report_out_ != nullptr) report_out_->put(report_html(report, layout, grid));
  return {};
}

void FigureOutputs::mark_setups(const std::vector<SetupMark>& marks, const GridNames& names) {
  if (plot_) {
    std::vector<PlotSampler::Electrode> along;
    for (const SetupMark& mark : marks) {
      // Each setup gives two marks: id "3" becomes "A 3" at ax and "B 3" at bx.
      along.push_back({mark.ax, "A " + mark.id});
      along.push_back({mark.bx, "B " + mark.id});
    }
    plot_->setups(std::move(along));
    if (names.line) plot_->line_names(names.line);
  }
  if (map_) {
    map_->setups(marks);
    map_->names(names);
  }
}

MapQuantity FigureOutputs::start_readings(const Layout& layout, const Grid& grid,
                                          const std::string& column, PlotX x,
                                          const std::string& unit) {
  MapQuantity quantity = map_quantity(column, grid.placement());
  if (!unit.empty()) quantity.unit = unit;
  quantity.readings = true;
  std::string plot_label = quantity.label;
  // A unit is added in brackets, as in "voltage (V)"; a quantity without one, such as the metal
  // factor, keeps its bare label.
  if (!quantity.unit.empty()) plot_label += " (" + quantity.unit + ")";
  // quantity is copied into start(), not moved, because it is returned below.
  start(layout, grid, quantity, useful_area(grid, 1.0 / 3.0, std::nullopt),
        PlotSetup{column == "k", plot_label, x});
  return quantity;
}

MapQuantity map_quantity(const std::string& column, const Placement& placement) {
  MapQuantity q;
  q.column = column;
  if (column == "k") {
    q.label = "K";
    q.unit = length_label(placement);
  } else if (column == "dk") {
    q.label = "relative difference";
  } else if (column == "dv") {
    q.label = "expected \u0394V";
    q.unit = voltage_unit;
  } else if (column == "rhoa") {
    q.label = "apparent resistivity \u03c1a";
    q.unit = resistivity_unit;
  } else if (column == "chargeability") {
    q.label = "chargeability";
    q.unit = "mV/V";
  } else if (column == "m_normalised") {
    q.label = "normalised chargeability M/\u03c1a";
    q.unit = "mS/m";
  } else if (column == "metal_factor") {
    q.label = "metal factor 1000 M/\u03c1a";
  } else if (column == "rhoa_levelled") {
    q.label = "levelled apparent resistivity \u03c1a";
    q.unit = resistivity_unit;
  } else if (column == "voltage") {
    q.label = "voltage";
    q.unit = "V";
  } else if (column == "current") {
    q.label = "current";
    q.unit = "A";
  } else if (column == "resistance") {
    q.label = "resistance";
    q.unit = resistance_unit;
  } else {
    // Any other column is shown under its own name and without a unit.
    q.label = column;
  }
  return q;
}

std::string choose_map_quantity(const std::string& asked, const std::vector<std::string>& columns,
                                std::string& chosen) {
  if (asked.empty()) {
    // front() needs at least one column, so callers must not pass an empty list when nothing was
    // asked for.
    chosen = columns.front();
    return {};
  }
  std::string names;
  for (const std::string& column : columns) {
    if (column == asked) {
      chosen = column;
      return {};
    }
    // The list is complete if the loop ends without a match: asking for "x" of k and dk reports
    // "k, dk". chosen is then left as it was.
    names += (names.empty() ? "" : ", ") + column;
  }
  return "--map-quantity: '" + asked + "' is not a column of this run; it has " + names;
}

}  // namespace rhofac::tools
