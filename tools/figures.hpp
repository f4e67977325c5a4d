// The map, the profile plot and the report of a run: opened with the run's
// other outputs (and committed with them, all or none), fed as the values
// stream past, written at the end. The report holds the map and the plot,
// so asking for it alone gathers both.
#ifndef RHOFAC_TOOLS_FIGURES_HPP
#define RHOFAC_TOOLS_FIGURES_HPP

#include <optional>
#include <string>
#include <vector>

#include "options.hpp"
#include "output_files.hpp"
#include "report.hpp"
#include "svg_map.hpp"
#include "svg_plot.hpp"

namespace rhofac::tools {

class FigureOutputs {
 public:
  // Opens the files figures names in outputs; false, with a message, when
  // one cannot be opened.
  bool open(OutputSet& outputs, const Figures& figures, std::string& error);
  // Starts gathering what the opened files need.
  void start(const Layout& layout, const Grid& grid, MapQuantity quantity, UsefulArea useful,
             PlotSetup setup);

  MapSampler* map() { return map_ ? &*map_ : nullptr; }
  PlotSampler* plot() { return plot_ ? &*plot_ : nullptr; }
  bool wants_report() const { return report_out_ != nullptr; }
  // Whether an opened file has failed to take its bytes.
  bool failed() const;

  // Writes the map and the plot, and the report when asked for (report
  // supplies its text; the pictures are added here).
  void finish(const std::string& map_title, const std::string& plot_title, Report report,
              const Layout& layout, const Grid& grid);

 private:
  OutputStream* map_out_ = nullptr;
  OutputStream* plot_out_ = nullptr;
  OutputStream* report_out_ = nullptr;
  std::optional<MapSampler> map_;
  std::optional<PlotSampler> plot_;
};

// The map's quantity of a column: its label and unit.
MapQuantity map_quantity(const std::string& column);

// Checks --map-quantity against the columns a run has; the first column
// is the default. 0, or says why not and returns exit_usage.
int choose_map_quantity(const std::string& asked, const std::vector<std::string>& columns,
                        std::string& chosen);

}  // namespace rhofac::tools

#endif  // RHOFAC_TOOLS_FIGURES_HPP
