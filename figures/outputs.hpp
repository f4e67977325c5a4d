// The map, the profile plot and the report of a run: opened with the run's
// other outputs (and committed with them, all or none), fed as the values
// stream past, written at the end. The report holds the map and the plot,
// so asking for it alone gathers both.
#ifndef RHOFAC_FIGURES_OUTPUTS_HPP
#define RHOFAC_FIGURES_OUTPUTS_HPP

#include <optional>
#include <string>
#include <vector>

#include "figures/gis_outputs.hpp"
#include "figures/report.hpp"
#include "figures/svg_map.hpp"
#include "figures/svg_plot.hpp"
#include "io/output_files.hpp"

namespace rhofac::tools {

// The pictures and the report a run can also write.
struct Figures {
  std::string map;           // FILE.svg
  std::string map_quantity;  // a column's name; empty: the command's own
  std::string plot;          // FILE.svg
  PlotX plot_x = PlotX::position;
  std::string report;  // FILE.html
  TitleBlock block;    // the report's top
  GisRequest gis;      // grids, contours, GIS files
  bool any() const { return !map.empty() || !plot.empty() || !report.empty() || gis.files(); }
};

class FigureOutputs {
 public:
  // Every setup's A and B on the map and the profiles, and the crew's
  // names of the stations and lines, where a survey has several setups.
  void mark_setups(const std::vector<SetupMark>& marks, const GridNames& names);
  // Opens the files figures names in outputs; false, with a message, when
  // one cannot be opened.
  bool open(OutputSet& outputs, const Figures& figures, std::string& error);
  // Starts gathering what the opened files need.
  void start(const Layout& layout, const Grid& grid, MapQuantity quantity, UsefulArea useful,
             PlotSetup setup);
  // Starts the pictures of readings of a column: cells no reading was of
  // flagged, the profiles labelled with the column's unit, the middle
  // third of AB as the useful area. Returns the map's quantity.
  // unit: the quantity's where the readings say it (a chargeability in ms),
  // else empty for the quantity's own.
  MapQuantity start_readings(const Layout& layout, const Grid& grid, const std::string& column,
                             PlotX x, const std::string& unit = {});

  MapSampler* map() { return map_ ? &*map_ : nullptr; }
  // Where the values go to be gridded, when anything is (else null).
  GisOutputs* gis() { return gis_.wanted() ? &gis_ : nullptr; }
  PlotSampler* plot() { return plot_ ? &*plot_ : nullptr; }
  bool wants_report() const { return report_out_ != nullptr; }
  // Whether an opened file has failed to take its bytes.
  bool failed() const;

  // Writes the grids and GIS files, the map and the plot, and the report
  // when asked for (report supplies its text; the pictures are added
  // here). Empty, or why the grids could not be made.
  [[nodiscard]] std::string finish(const std::string& map_title, const std::string& plot_title,
                                   Report report, const Layout& layout, const Grid& grid);

 private:
  OutputStream* map_out_ = nullptr;
  OutputStream* plot_out_ = nullptr;
  OutputStream* report_out_ = nullptr;
  TitleBlock block_;
  std::optional<MapSampler> map_;
  std::optional<PlotSampler> plot_;
  GisOutputs gis_;
  std::optional<Crs> crs_;  // the survey's, where the user names one
};

// The map's quantity of a column: its label and unit (K is a length).
MapQuantity map_quantity(const std::string& column, const Placement& placement);

// Checks --map-quantity against the columns a run has; the first column
// is the default. Empty, or why the asked column cannot be shown.
std::string choose_map_quantity(const std::string& asked, const std::vector<std::string>& columns,
                                std::string& chosen);

}  // namespace rhofac::tools

#endif  // RHOFAC_FIGURES_OUTPUTS_HPP
