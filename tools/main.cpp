// rhofac: the coefficient table of any gradient-array layout, as list-style
// records, CSV, JSON or hex bit patterns, with survey warnings and a plot.
//
// Exit status: 0 done; 2 a usage error or a layout that has no table; 1 an
// output file that could not be written.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "output_file.hpp"
#include "rhofac/rhofac.hpp"
#include "survey_warnings.hpp"
#include "svg_plot.hpp"
#include "table_output.hpp"

namespace {

using rhofac::Layout;
using rhofac::Status;
using rhofac::tools::Format;
using rhofac::tools::Values;

constexpr int exit_usage = 2;
constexpr int exit_output = 1;

int fail(const std::string& message, int status) {
  std::cerr << "rhofac: " << message << '\n';
  return status;
}

// Why the library refuses a layout, in the words of the options.
std::string refusal(Status status, const Layout& l) {
  switch (status) {
    case Status::zero_unit:
      return "--unit: the station unit must not be zero";
    case Status::zero_dipole:
      return "--mn: the dipole length must not be zero";
    case Status::zero_step:
      return "--step: the station spacing " + rhofac::tools::shortest_text(l.station_spacing) +
             " is shorter than one station unit (--unit " + rhofac::tools::shortest_text(l.unit) +
             ")";
    case Status::step_overflow:
      return "--step: the station spacing is 2^31 or more station units";
    case Status::range_overflow:
      return "--first/--last: the station range does not fit 32-bit station numbers";
    case Status::table_too_large:
      return "the table does not fit in memory";
    case Status::sqrt_domain:
      return "--ab/--line-spacing: must be finite numbers";
    case Status::ok:
      break;
  }
  return rhofac::status_message(status);
}

// (point - exact) / exact for every line field; line 0 is the same in both.
rhofac::Table relative_difference(const rhofac::Table& point, const rhofac::Table& exact) {
  rhofac::Table out = point;
  for (std::int64_t r = 1; r < out.shape.records; ++r) {
    for (std::int64_t f = 2; f < out.shape.fields; ++f) {
      const double p = point.at(r, f), e = exact.at(r, f);
      out.values[static_cast<std::size_t>(r * out.shape.fields + f)] =
          static_cast<float>((p - e) / e);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Layout layout = rhofac::sample_layout();
  Format format = Format::list;
  std::string output, plot;
  bool quiet = false, exact_dipole = false, compare = false;
  double max_k = -1.0;

  CLI::App app{
      "Coefficient table K of a gradient electrode array: A at position 0 and B at position "
      "AB on line 0, a potential dipole MN centred on every station, and parallel lines at "
      "multiples of the line spacing. Without options, the sample driver's layout.",
      "rhofac"};
  app.set_version_flag("--version", std::string("rhofac ") + RHOFAC_VERSION);
  app.add_option("--ab", layout.ab, "AB: distance from A to B, in length units")
      ->capture_default_str();
  app.add_option("--mn", layout.mn, "MN: length of the potential dipole, in length units")
      ->capture_default_str();
  app.add_option("--first", layout.first, "NFIRST: number of the first station")
      ->capture_default_str();
  app.add_option("--last", layout.last, "NLAST: number of the last station")->capture_default_str();
  app.add_option("--step", layout.station_spacing,
                 "DSTA: distance between stations, in length units (negative: descending)")
      ->capture_default_str();
  app.add_option("--line-spacing", layout.line_spacing,
                 "DLINE: distance between parallel lines, in length units")
      ->capture_default_str();
  app.add_option("--lines", layout.lines, "NLINE: number of parallel lines beside line 0")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  app.add_option("--a-station", layout.a_station, "NA: station number at which A stands")
      ->capture_default_str();
  app.add_option("--unit", layout.unit,
                 "DUNIT: length of one unit of station number, in length units")
      ->capture_default_str();
  const std::map<std::string, Format> formats{
      {"list", Format::list}, {"csv", Format::csv}, {"json", Format::json}, {"hex", Format::hex}};
  std::string format_name = "list";
  app.add_option("--format", format_name,
                 "list (the sample driver's records), csv, json, or hex (bit patterns)")
      ->check(CLI::IsMember({"list", "csv", "json", "hex"}))
      ->type_name("FORMAT")
      ->capture_default_str();
  app.add_option("-o,--output", output,
                 "write the table to FILE (replaced whole) instead of standard output")
      ->type_name("FILE");
  app.add_flag("--quiet", quiet, "no warnings on standard error");
  app.add_option("--max-k", max_k,
                 "warn where |K| exceeds this (default: 10 times K at the midpoint of line 0)")
      ->type_name("FLOAT");
  app.add_flag("--exact-dipole", exact_dipole,
               "parallel lines with M and N at their true positions instead of a point dipole");
  app.add_flag("--compare", compare,
               "output (point - exact) / exact per station and line instead of K");
  app.add_option("--plot", plot, "also draw K against position into FILE.svg (replaced whole)")
      ->type_name("FILE.svg");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? 0 : exit_usage;
  }
  format = formats.at(format_name);

  // Non-finite inputs are refused before anything is computed.
  const std::pair<const char*, float> reals[] = {{"--ab", layout.ab},
                                                 {"--mn", layout.mn},
                                                 {"--step", layout.station_spacing},
                                                 {"--line-spacing", layout.line_spacing},
                                                 {"--unit", layout.unit}};
  for (const auto& [name, value] : reals) {
    if (!std::isfinite(value)) {
      return fail(std::string(name) +
                      ": must be a finite number within the single-precision "
                      "range",
                  exit_usage);
    }
  }
  if (std::isnan(max_k)) return fail("--max-k: must be a number", exit_usage);

  rhofac::TableShape shape;
  const Status status = rhofac::plan_table(layout, shape);
  if (status != Status::ok) return fail(refusal(status, layout), exit_usage);
  if (shape.stations < 1) {
    return fail("--first/--last: no station from " + std::to_string(layout.first) + " to " +
                    std::to_string(layout.last) + " in steps of " + std::to_string(shape.step),
                exit_usage);
  }

  rhofac::Table table, shown;
  Values values = Values::point_dipole;
  try {
    table = rhofac::make_table(layout);
    if (exact_dipole || compare) {
      const rhofac::Table exact = rhofac::make_exact_dipole_table(layout);
      shown = compare ? relative_difference(table, exact) : exact;
      values = compare ? Values::relative_difference : Values::exact_dipole;
    } else {
      shown = table;
    }
  } catch (const std::bad_alloc&) {
    return fail("the table of " + std::to_string(shape.records) + " records of " +
                    std::to_string(shape.fields) + " values does not fit in memory",
                exit_usage);
  } catch (const rhofac::Error& error) {
    return fail(refusal(error.status(), layout), exit_usage);
  }

  if (!quiet) {
    const rhofac::Table& checked = values == Values::exact_dipole ? shown : table;
    const double limit = max_k >= 0.0 ? max_k : rhofac::tools::default_max_k(layout);
    for (const std::string& warning : rhofac::tools::survey_warnings(layout, checked, limit)) {
      std::cerr << "rhofac: warning: " << warning << '\n';
    }
  }

  std::string text;
  rhofac::tools::write_table(text, format, layout, shown, values);
  std::string error;
  if (output.empty() ? !rhofac::tools::write_stdout(text, error)
                     : !rhofac::tools::replace_file(output, text, error)) {
    return fail(error, exit_output);
  }
  if (!plot.empty()) {
    const char* what = values == Values::relative_difference ? "Relative difference"
                       : values == Values::exact_dipole      ? "Array coefficient K (exact dipole)"
                                                             : "Array coefficient K";
    const std::string title = std::string(what) +
                              ", AB = " + rhofac::tools::shortest_text(layout.ab) +
                              ", MN = " + rhofac::tools::shortest_text(layout.mn);
    if (!rhofac::tools::replace_file(plot, rhofac::tools::svg_plot(layout, shown, title), error)) {
      return fail(error, exit_output);
    }
  }
  return 0;
}
