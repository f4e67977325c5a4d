// The survey report: one self-contained HTML page (inline SVG and CSS,
// nothing fetched) that prints on A4: the layout with every option and the
// positions of A and B, the run's summary, the map, the profile plot, the
// warnings and the software version.
#ifndef RHOFAC_FIGURES_REPORT_HPP
#define RHOFAC_FIGURES_REPORT_HPP

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rhofac/rhofac.hpp"
#include "survey/placement.hpp"
#include "survey/quality.hpp"

namespace rhofac::tools {

// Who and what a report is for, shown at its top; an empty field is left
// out.
struct TitleBlock {
  std::string title;  // the report's own title; else the run's
  std::string project;
  std::string client;
  std::string operator_name;
  std::string date;  // as the user writes it
};

// A table of the report: its column heads and rows of text.
struct ReportTable {
  std::string caption;
  std::vector<std::string> head;
  std::vector<std::vector<std::string>> rows;
};

// A section a command adds after the summary: its heading, a paragraph,
// its tables.
struct ReportSection {
  std::string heading;
  std::string text;
  std::vector<ReportTable> tables;
  std::string svg;  // a picture after the tables, or empty
};

struct Report {
  TitleBlock block;
  std::string title;                                          // "Survey plan", ...
  std::string command_line;                                   // the run, as typed
  std::vector<std::pair<std::string, std::string>> settings;  // beyond the layout
  std::vector<std::string> summary;
  std::vector<ReportSection> sections;
  std::vector<std::string> warnings;
  std::string map_svg, plot_svg;
  // A's and B's longitude and latitude in WGS 84, where the survey has a
  // system PROJ knows.
  std::optional<std::array<std::array<double, 2>, 2>> ab_degrees;
  // Readings' quality control (apparent): their numbers, the bad rows
  // skipped, the chargeability column's name (empty when there is none).
  const ReadingQuality* quality = nullptr;
  ReadingFindings::Counts counts;
  std::int64_t skipped = 0;
  std::string chargeability;
};

std::string report_html(const Report& report, const Layout& layout, const Grid& grid);

// argv as a shell would need it typed again.
std::string command_line(int argc, const char* const* argv);

// The report's part of repeated readings without stations and lines:
// again names what was read again ("the same four electrodes"), m_unit
// the chargeability's.
ReportSection repeated_readings_section(const RepeatedReadings& q, const std::string& again,
                                        const std::string& m_unit);

}  // namespace rhofac::tools

#endif  // RHOFAC_FIGURES_REPORT_HPP
