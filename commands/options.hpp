// The command line: the layout and output options shared by the tool's
// commands, parsed and checked by CLI11 with the tool's own validators, so
// that every bad value is refused with a message naming its option.
#ifndef RHOFAC_COMMANDS_OPTIONS_HPP
#define RHOFAC_COMMANDS_OPTIONS_HPP

#include <CLI/CLI.hpp>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "figures/outputs.hpp"
#include "figures/svg_plot.hpp"
#include "formats/format_names.hpp"
#include "formats/grid.hpp"
#include "formats/rows.hpp"
#include "formats/table.hpp"
#include "numbers/numbers.hpp"
#include "rhofac/rhofac.hpp"
#include "survey/placement.hpp"
#include "survey/readings.hpp"
#include "survey/warnings.hpp"

namespace rhofac::tools {

// --max-k: not given (the default limit), "none", or a positive number.
struct KLimit {
  bool given = false;
  std::optional<double> value;
};

struct TableRequest {
  Layout layout = sample_layout();
  // The --format chosen; rows is set for the row formats.
  const FormatName* format = &table_command_formats()[0];
  std::string output = "-";
  bool force = false;  // replace write-protected outputs
  Figures figures;
  std::string command_line;
  std::string survey;  // the survey file read (--survey), never an output
  bool quiet = false;
  bool verbose = false;
  bool exact_dipole = false;
  bool compare = false;
  KLimit max_k;
  double max_dipole_error = 0.01;  // a fraction; 0: not checked
  std::int64_t max_values = 100'000'000;
  Placement placement;
  // Set for the formats of one row per station and line.
  std::optional<RowFormat> rows;
  // Set for the plan command.
  std::optional<PlanSettings> plan;
};

struct ApparentRequest {
  Layout layout = sample_layout();
  Placement placement;
  RowFormat format = RowFormat::csv;
  std::string output = "-";
  bool force = false;  // replace write-protected outputs
  std::string readings;
  // Empty or NA reading cells refused (else readings not taken), and bad
  // rows skipped with a warning (else every one listed and nothing written).
  bool strict = false;
  bool skip_bad_rows = false;
  // Columns named for their roles (--column), and whether the units were
  // given (a header's unit stands otherwise).
  std::vector<ColumnChoice> columns;
  bool voltage_unit_given = false;
  bool current_unit_given = false;
  Figures figures;
  std::string command_line;
  std::string survey;  // the survey file read (--survey), never an output
  bool quiet = false;
  bool verbose = false;
  bool exact_dipole = false;
  // The voltage and current columns' units as powers of ten below the volt
  // and the ampere (mV: 3), applied to the decimal text, so that 11.8 mV is
  // read as 0.0118 V exactly as if it had been written so.
  int voltage_shift = 0;
  int current_shift = 0;
  std::int64_t max_values = 100'000'000;
  // Readings placed by their electrodes' positions: A and B where the file
  // gives none (x, y, z), horizontal or 3-D distances, and a limit on |K|.
  std::optional<std::array<double, 3>> a_position, b_position;
  bool k_distances_3d = false;
  std::optional<double> max_k;
  // Stacking deviations above these are said: of rho_a and of the
  // chargeability.
  DeviationFindings::Limits deviation_limits;
  // The exchange formats' errors where a reading has none of its own and
  // the repeats give none (percent of R, and mV/V), and the protocol's
  // phase a mV/V of chargeability (mrad).
  // Each reading's decay against its setup's (or the file's) master
  // decay, from a first reading of the readings.
  bool master_decay = false;
  double default_error = 3.0;
  double default_ip_error = 1.0;
  double phase_factor = 1.2;
  // Place each such reading on the layout's nearest station and line too.
  bool snap = false;
  // Readings of several setups (a setup column): each setup's rho_a and
  // chargeability levelled on its overlaps with the others, against the
  // reference setup (empty: the one with most readings).
  bool level = false;
  std::string reference_setup;
  // Threads that work the readings out, a batch each, side by side; 0:
  // one a usable core, at most threads_max. 1: one thread (for a machine
  // already busy with other runs); builds without threads always use one.
  // The output is the same bytes whatever the count.
  int threads = 0;
};

// The most threads --threads takes: past this the commits in the file's
// order, one at a time, are the whole run's time, and every thread holds
// a batch of its own in memory.
inline constexpr int threads_max = 16;

// The threads a run of readings uses: --threads, else one a usable core,
// at most threads_max.
std::size_t reading_threads(const ApparentRequest& request);

// The exchange formats' errors as a request states them, for data without
// their own where nothing better is found, and its phase factor.
DataErrors stated_errors(const ApparentRequest& request);

// Those errors, or where the repeated readings give them (ReadingQuality,
// RepeatedReadings; none: nothing repeated), theirs.
template <typename Repeats>
DataErrors repeat_errors(const ApparentRequest& request, const Repeats* repeats) {
  DataErrors errors = stated_errors(request);
  if (repeats == nullptr) return errors;
  const auto from = [](std::int64_t pairs, const char* what) {
    return "from the spread of " + grouped(pairs) + " repeated readings' " + what;
  };
  if (const std::optional<double> rho = repeats->rhoa_error()) {
    errors.rho = *rho;
    errors.rho_from = from(repeats->pair_count(), "\u03c1a");
  }
  if (const std::optional<double> m = repeats->m_error()) {
    errors.ip = *m;
    errors.ip_from = from(repeats->m_pair_count(), "chargeability");
  }
  return errors;
}

// Adds the layout options (--ab ... --unit) to app; typed keeps the
// lengths as typed.
void add_layout_options(CLI::App& app, Layout& layout, TypedLengths& typed);

// Adds --side, --origin and --azimuth.
void add_placement_options(CLI::App& app, Placement& placement);

// Adds everything the table command takes: layout, format, outputs,
// warnings and limits.
void add_table_options(CLI::App& app, TableRequest& request);

// The plan command: the table's options with --format csv, json, udf or
// xyz (rows), the half-space and the receiver's limit.
void add_plan_options(CLI::App& app, TableRequest& request);

void add_apparent_options(CLI::App& app, ApparentRequest& request);

// Parses a whole decimal integer; nullopt for anything else.
std::optional<std::int64_t> parse_integer(const std::string& text);

}  // namespace rhofac::tools

#endif  // RHOFAC_COMMANDS_OPTIONS_HPP
