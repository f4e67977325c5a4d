// rhofac apparent: field readings in, apparent resistivity out, one row per
// reading: rho_a = K * V / I in double, from the float K of the table.
// The readings stream through: memory holds a piece of the table and one
// bit per station and line of the layout (for repeated and missing
// readings), never the readings themselves.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "cli/commands.hpp"
#include "figures/outputs.hpp"
#include "io/numbers.hpp"
#include "io/output_files.hpp"
#include "io/pipeline.hpp"
#include "io/readings.hpp"
#include "survey/k_lookup.hpp"
#include "formats/rows.hpp"
#include "survey/warnings.hpp"

namespace rhofac::tools {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A name as one token of a blank-separated header.
std::string token(std::string_view text, bool upper) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    out += std::isspace(u) || c == '"' ? '_' : upper ? static_cast<char>(std::toupper(u)) : c;
  }
  return out.empty() ? "_" : out;
}

// A reading as the filling stage found it, with its K and rho_a; the texts
// of its cells (its own numbers as read, rho_a, then the fields passed
// through) are kept in its batch.
struct Reading {
  std::int64_t record;
  std::int64_t station;
  std::int64_t line;
  std::int64_t source_line;  // in the readings file
  double first;              // ohms, or volts
  double second;             // amperes
  double rhoa;               // NaN where K is zero or not finite
  float k;
  bool has_k;  // K neither zero nor infinite nor NaN: rho_a is computed
};

// Readings handed from the filling stage to the writing one at a time.
struct ReadingBatch {
  static constexpr std::size_t readings_max = 4096;
  static constexpr std::size_t text_max = std::size_t{1} << 18;

  std::vector<Reading> readings;
  std::vector<char> text;
  std::size_t used = 0;  // of text
  // Where each text begins and the last ends: a reading's texts follow the
  // one before's.
  std::vector<std::uint32_t> ends;
  std::string error;  // the fault that ended the readings, else empty
};

// "place; place; ..." for a summary line.
std::string places(const PlaceTally& tally) {
  std::string text;
  for (const std::string& place : tally.first()) text += (text.empty() ? "" : "; ") + place;
  return text + (tally.count() > static_cast<std::int64_t>(tally.first().size()) ? "; ..." : "");
}

}  // namespace

int run_apparent(const ApparentRequest& request) {
  const Layout& layout = request.layout;
  TableShape shape;
  if (const int status = check_layout(layout, request.max_values, shape); status != 0) {
    return status;
  }
  const Grid grid(layout, shape, request.placement);
  const std::int64_t stations = shape.records - 1;
  if (request.format == RowFormat::udf) {
    if (const int status = check_udf(stations); status != 0) return status;
  }
  if (!request.quiet) {
    for (const std::string& warning : layout_warnings(layout, shape)) say("warning: " + warning);
  }

  const std::string file = request.readings == "-" ? "standard input" : request.readings;
  InputFile input;
  std::string error;
  if (!input.open(request.readings, error)) return fail("--readings " + error, exit_usage);
  // The reader, and below the rest the filling stage writes at every row,
  // on lines of their own (see OwnLines).
  OwnLines<CsvReader> reader_lines{CsvReader(input, file)};
  CsvReader& reader = reader_lines.value;
  std::vector<std::string> names;
  if (!reader.header(names, error)) return fail(error, exit_usage);

  // The columns the computation takes; every other is passed through.
  auto find = [&](const char* wanted, std::ptrdiff_t& at) -> bool {
    at = -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (lower(names[i]) != wanted) continue;
      if (at >= 0) {
        error = reader.where() + "two '" + std::string(wanted) + "' columns (" +
                std::to_string(at + 1) + " and " + std::to_string(i + 1) + ")";
        return false;
      }
      at = static_cast<std::ptrdiff_t>(i);
    }
    return true;
  };
  std::ptrdiff_t c_station, c_line, c_voltage, c_current, c_resistance;
  if (!find("station", c_station) || !find("line", c_line) || !find("voltage", c_voltage) ||
      !find("current", c_current) || !find("resistance", c_resistance)) {
    return fail(error, exit_usage);
  }
  std::string header_names;
  for (const std::string& name : names) header_names += (header_names.empty() ? "" : ", ") + name;
  auto missing = [&](const std::string& what) {
    return fail(reader.where() + "no " + what + " column; the header has " + header_names,
                exit_usage);
  };
  if (c_station < 0) return missing("'station'");
  if (c_line < 0) return missing("'line'");
  const bool by_resistance = c_voltage < 0 || c_current < 0;
  if (by_resistance && c_resistance < 0) {
    if (c_voltage >= 0) return missing("'current'");
    if (c_current >= 0) return missing("'voltage'");
    return missing("'voltage' and 'current' (or 'resistance')");
  }
  // The columns not taken for the computation are passed through like any
  // other: a voltage column beside the resistance one is kept, not lost.
  if (by_resistance) {
    c_voltage = c_current = -1;
  } else {
    c_resistance = -1;
  }

  std::vector<Column> columns;
  if (by_resistance) {
    columns.push_back({"resistance", "r", ""});
  } else {
    columns.push_back({"voltage", "u", ""});
    columns.push_back({"current", "i", ""});
  }
  columns.push_back({"rhoa", "rhoa", "RHOA"});
  const std::size_t own_columns = columns.size();
  static const char* const taken[] = {"station", "line",     "x",       "y",
                                      "easting", "northing", "k",       "voltage",
                                      "current", "resistance", "rhoa"};
  std::vector<std::size_t> passed;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto at = static_cast<std::ptrdiff_t>(i);
    if (at == c_station || at == c_line || at == c_voltage || at == c_current ||
        at == c_resistance) {
      continue;
    }
    // A name the output already has is kept apart from it.
    std::string name = names[i];
    if (std::find(std::begin(taken), std::end(taken), lower(name)) != std::end(taken)) {
      name = "input_" + name;
    }
    passed.push_back(i);
    columns.push_back({name, token(name, false), token(name, true)});
  }

  // The map's and the profiles' quantity: any column with numbers.
  std::vector<std::string> numeric = {"rhoa", "k"};
  for (std::size_t c = 0; c + 1 < own_columns; ++c) numeric.push_back(columns[c].name);
  for (std::size_t p = 0; p < passed.size(); ++p) numeric.push_back(columns[own_columns + p].name);
  std::string quantity;
  if (const std::string problem = choose_map_quantity(request.figures.map_quantity, numeric, quantity);
      !problem.empty()) {
    return fail(problem, exit_usage);
  }
  const auto quantity_at = static_cast<std::ptrdiff_t>(
      std::find(numeric.begin(), numeric.end(), quantity) - numeric.begin());
  const bool quantity_needs_k = quantity_at < 2;

  OutputSet outputs;
  OutputStream* out = outputs.open("-o", request.output, error, true);
  if (out == nullptr) return fail(error, exit_output);
  FigureOutputs figure_outputs;
  if (!figure_outputs.open(outputs, request.figures, error)) return fail(error, exit_output);
  MapQuantity map_as = map_quantity(quantity);
  map_as.readings = true;
  std::string plot_label = map_as.label;
  if (!map_as.unit.empty()) plot_label += " (" + map_as.unit + ")";
  figure_outputs.start(layout, grid, map_as, useful_area(layout, 1.0 / 3.0, std::nullopt),
                       PlotSetup{quantity == "k", plot_label, request.figures.plot_x});
  MapSampler* map = figure_outputs.map();
  PlotSampler* plot = figure_outputs.plot();
  std::optional<Electrodes> electrodes;
  if (request.format == RowFormat::udf) electrodes.emplace(layout, shape, grid);
  const char* kind = request.exact_dipole ? "exact dipole" : "point dipole";
  std::unique_ptr<RowWriter> rows = make_row_writer(
      request.format, *out, layout, grid, electrodes ? &*electrodes : nullptr, "k", columns);
  rows->begin("apparent resistivity from " + file + " (" + kind + " K)", std::nullopt);

  const char d = reader.delimiter();
  const std::size_t reading_cells = own_columns - 1;
  const std::size_t texts = columns.size();  // a reading's texts in its batch, one a cell

  // Filling: read, split and check the rows, each reading's own numbers
  // read once with their texts, every fault found here in file order; then
  // K and rho_a, so that the writing stage only writes.
  OwnLines<KLookup> lookup_lines{KLookup(layout, shape, request.exact_dipole)};
  KLookup& lookup = lookup_lines.value;
  OwnLines<std::vector<std::string_view>> fields_lines;
  std::vector<std::string_view>& fields = fields_lines.value;
  // The transmitter's current is often the same for a whole setup: a field
  // as the row before had it is not read again.
  struct Previous {
    std::array<char, 32> field{};
    std::size_t field_size = 0;  // 0: nothing kept
    double value = 0.0;
    std::array<char, plain_text_max> text{};
    std::size_t text_size = 0;
  };
  OwnLines<std::array<Previous, 2>> previous_lines;
  std::array<Previous, 2>& previous = previous_lines.value;
  // The value of a reading's field and its text, put at the batch's end.
  auto reading = [&](ReadingBatch& batch, std::string_view field, int shift, int slot,
                     double& value) {
    Previous& last = previous[static_cast<std::size_t>(slot)];
    char* text_at = batch.text.data() + batch.used;
    if (last.field_size != 0 && field.size() == last.field_size &&
        std::memcmp(field.data(), last.field.data(), field.size()) == 0) {
      value = last.value;
      std::memcpy(text_at, last.text.data(), last.text_size);
      batch.used += last.text_size;
      batch.ends.push_back(static_cast<std::uint32_t>(batch.used));
      return true;
    }
    int length = 0;
    if (!quick_decimal(field, d, shift, value, text_at, length)) {
      const std::optional<double> parsed = field_real(field, d, shift);
      if (!parsed) return false;
      value = *parsed;
      length = plain_text(value, text_at);
    }
    const auto size = static_cast<std::size_t>(length);
    if (field.size() <= last.field.size()) {
      std::memcpy(last.field.data(), field.data(), field.size());
      last.field_size = field.size();
      last.value = value;
      std::memcpy(last.text.data(), text_at, size);
      last.text_size = size;
    }
    batch.used += size;
    batch.ends.push_back(static_cast<std::uint32_t>(batch.used));
    return true;
  };
  auto column_error = [&](std::ptrdiff_t column, const std::string& what) {
    return reader.where() + "column " + std::to_string(column + 1) + " (" +
           names[static_cast<std::size_t>(column)] + "): " + what;
  };
  auto echoed = [](std::string_view t) {
    return "'" + std::string(t.substr(0, 40)) + (t.size() > 40 ? "...'" : "'");
  };
  // One row into the batch; false with the fault in the batch's error.
  auto take_row = [&](ReadingBatch& batch) {
    if (fields.size() != names.size()) {
      batch.error = reader.where() + std::to_string(fields.size()) +
                    " fields where the header has " + std::to_string(names.size());
      return false;
    }
    auto field = [&](std::ptrdiff_t column) { return fields[static_cast<std::size_t>(column)]; };
    std::int64_t station = 0, line = 0;
    if (!field_integer(field(c_station), station)) {
      batch.error = column_error(c_station, echoed(field(c_station)) + " is not a whole number");
      return false;
    }
    const std::int64_t record = grid.record_of(station);
    if (record < 0) {
      batch.error = column_error(c_station, "station " + std::to_string(station) +
                                                " is not a station of the layout (" +
                                                std::to_string(layout.first) + " to " +
                                                std::to_string(grid.station(stations)) +
                                                " in steps of " + std::to_string(shape.step) + ")");
      return false;
    }
    if (!field_integer(field(c_line), line)) {
      batch.error = column_error(c_line, echoed(field(c_line)) + " is not a whole number");
      return false;
    }
    if (!grid.has_line(line)) {
      if (line < 0 && request.placement.side != Side::both && -line <= layout.lines) {
        batch.error = column_error(c_line, "line " + std::to_string(line) +
                                               " is on the other side of line 0; the layout has "
                                               "lines 0 to " +
                                               std::to_string(layout.lines) +
                                               " (--side both gives lines on both sides)");
      } else {
        batch.error =
            column_error(c_line, "line " + std::to_string(line) + " is not a line of the layout (" +
                                     std::to_string(grid.first_line()) + " to " +
                                     std::to_string(grid.last_line()) + ")");
      }
      return false;
    }
    // Room for the reading's texts: its numbers as written and rho_a, at
    // most plain_text_max each, and the fields passed through.
    std::size_t room = 3 * static_cast<std::size_t>(plain_text_max);
    for (const std::size_t p : passed) room += fields[p].size();
    if (batch.text.size() - batch.used < room) batch.text.resize(2 * (batch.used + room));
    Reading r{record, station, line, reader.line_number(), 0.0, 0.0, 0.0, 0.0f, false};
    if (by_resistance) {
      if (!reading(batch, field(c_resistance), 0, 0, r.first)) {
        batch.error = column_error(c_resistance, echoed(field(c_resistance)) + " is not a number");
        return false;
      }
    } else {
      if (!reading(batch, field(c_voltage), request.voltage_shift, 0, r.first)) {
        batch.error = column_error(c_voltage, echoed(field(c_voltage)) + " is not a number");
        return false;
      }
      if (!reading(batch, field(c_current), request.current_shift, 1, r.second)) {
        batch.error = column_error(c_current, echoed(field(c_current)) + " is not a number");
        return false;
      }
      if (r.second == 0.0) {
        batch.error = column_error(c_current, "the current is zero");
        return false;
      }
    }
    r.k = lookup.k(record, std::abs(line));
    r.has_k = gives_rho_a(r.k);
    r.rhoa = std::numeric_limits<double>::quiet_NaN();
    if (r.has_k) {
      const double kd = r.k;
      r.rhoa = by_resistance ? rho_a_of_resistance(kd, r.first) : rho_a(kd, r.first, r.second);
      batch.used += static_cast<std::size_t>(plain_text(r.rhoa, batch.text.data() + batch.used));
    }
    batch.ends.push_back(static_cast<std::uint32_t>(batch.used));
    for (const std::size_t p : passed) {
      std::memcpy(batch.text.data() + batch.used, fields[p].data(), fields[p].size());
      batch.used += fields[p].size();
      batch.ends.push_back(static_cast<std::uint32_t>(batch.used));
    }
    batch.readings.push_back(r);
    return true;
  };
  auto fill = [&](ReadingBatch& batch) {
    batch.readings.clear();
    batch.ends.assign(1, 0);
    batch.used = 0;
    batch.error.clear();
    while (batch.readings.size() < ReadingBatch::readings_max &&
           batch.used < ReadingBatch::text_max) {
      const int got = reader.row(fields, batch.error);
      if (got <= 0 || !take_row(batch)) return false;
    }
    return true;
  };

  // Draining: the findings and the rows, in the readings' order.
  // Each finding is also said as it is found with --verbose.
  auto found = [&](PlaceTally& tally, const auto& place) {
    const std::optional<std::string> text = tally.found(place, request.verbose);
    if (text && request.verbose) say("warning: " + *text);
  };
  PlaceTally repeated, no_k;
  std::vector<bool> seen(static_cast<std::size_t>(stations * grid.line_count()));
  std::vector<Cell> cells(columns.size());
  std::int64_t readings = 0;
  std::string fault;  // the one that ended the readings
  auto drain = [&](ReadingBatch& batch) {
    const char* const text = batch.text.data();
    const std::uint32_t* end = batch.ends.data();
    auto text_cell = [&](std::size_t i) {
      return std::string_view(text + end[i], end[i + 1] - end[i]);
    };
    for (const Reading& r : batch.readings) {
      for (std::size_t c = 0; c < own_columns; ++c) {
        cells[c] = Cell{Cell::Kind::number, text_cell(c), false};
      }
      for (std::size_t p = 0; p < passed.size(); ++p) {
        cells[own_columns + p] = Cell{Cell::Kind::text, text_cell(own_columns + p), false};
      }
      const float k = r.k;
      const bool has_k = r.has_k;
      const double rhoa = r.rhoa;
      if (!has_k) {
        cells[own_columns - 1] = Cell{};
        found(no_k, [&] {
          return "station " + std::to_string(r.station) + " line " + std::to_string(r.line) +
                 " (line " + std::to_string(r.source_line) + ", K " + shortest_text(k) + ")";
        });
      }
      const auto bit = static_cast<std::size_t>((r.record - 1) * grid.line_count() +
                                                (r.line - grid.first_line()));
      if (seen[bit]) {
        found(repeated, [&] {
          return "station " + std::to_string(r.station) + " line " + std::to_string(r.line) +
                 " (line " + std::to_string(r.source_line) + ")";
        });
      }
      seen[bit] = true;
      rows->row(Row{r.record, r.station, r.line, k, cells});
      if (map != nullptr || plot != nullptr) {
        double value = rhoa;
        if (quantity_at == 1) {
          value = k;
        } else if (quantity_at >= 2) {
          const std::size_t c = static_cast<std::size_t>(quantity_at) - 2;
          value = c < reading_cells ? (c == 0 ? r.first : r.second)
                                    : field_real(text_cell(c + 1), d)
                                          .value_or(std::numeric_limits<double>::quiet_NaN());
        }
        const bool no_k_here = quantity_needs_k && !has_k;
        if (map != nullptr) map->add(r.record, r.line, value, no_k_here, false);
        if (plot != nullptr) plot->add(r.record, r.line, no_k_here ? rhoa : value);
      }
      end += texts;
    }
    readings += static_cast<std::int64_t>(batch.readings.size());
    if (!batch.error.empty()) fault = batch.error;
    return true;
  };
  if (request.threads == 1) {
    run_in_turns<ReadingBatch>(fill, drain);
  } else {
    run_pipeline<ReadingBatch>(fill, drain);
  }
  if (!fault.empty()) return fail(fault, exit_usage);
  if (!rows->end(error)) return fail("-o " + request.output + ": " + error, exit_output);

  PlaceTally unread;
  if (!request.quiet || figure_outputs.wants_report()) {
    for (std::int64_t r = 1; r <= stations; ++r) {
      for (std::int64_t l = grid.first_line(); l <= grid.last_line(); ++l) {
        if (seen[static_cast<std::size_t>((r - 1) * grid.line_count() + (l - grid.first_line()))]) {
          continue;
        }
        found(unread, [&] {
          return "station " + std::to_string(grid.station(r)) + " line " + std::to_string(l);
        });
      }
    }
  }
  std::vector<std::string> warnings = layout_warnings(layout, shape);
  const std::size_t layout_warning_count = warnings.size();
  if (readings == 0) warnings.push_back(file + " has no readings");
  if (repeated.count() > 0) {
    warnings.push_back(grouped(repeated.count()) +
                       (repeated.count() == 1 ? " reading repeats" : " readings repeat") +
                       " a station and line read before (each is written): " + places(repeated));
  }
  if (no_k.count() > 0) {
    warnings.push_back(grouped(no_k.count()) +
                       (no_k.count() == 1 ? " reading has" : " readings have") +
                       " no apparent resistivity, K being zero or not finite there: " +
                       places(no_k));
  }
  if (unread.count() > 0) {
    warnings.push_back(grouped(unread.count()) + " of the layout's " +
                       grouped(stations * grid.line_count()) +
                       " stations and lines have no reading: " + places(unread));
  }
  {
    const std::string title = "Apparent resistivity from " + file;
    Report report;
    if (figure_outputs.wants_report()) {
      report.title = title;
      report.command_line = request.command_line;
      report.settings.push_back({"readings", file});
      if (by_resistance) {
        report.settings.push_back({"resistance column", "\u03a9 (V/A)"});
      } else {
        report.settings.push_back(
            {"voltage and current columns",
             std::string(request.voltage_shift == 6   ? "\u00b5V"
                         : request.voltage_shift == 3 ? "mV"
                                                      : "V") +
                 " and " + (request.current_shift == 3 ? "mA" : "A")});
      }
      report.settings.push_back(
          {"K", request.exact_dipole ? "exact dipole (M and N at their true positions)"
                                     : "point dipole"});
      report.summary.push_back(grouped(readings) + " readings of " +
                               grouped(stations * grid.line_count()) + " stations and lines (" +
                               grouped(stations) + " stations on " + grouped(grid.line_count()) +
                               " lines)");
      report.warnings = warnings;
    }
    std::string shown = map_as.label + " from " + file;
    shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
    figure_outputs.finish(shown, shown, std::move(report), layout, grid);
  }
  if (!outputs.commit(error)) return commit_failed(outputs, error);
  if (!request.quiet) {
    // The layout's warnings were said before the readings were read.
    for (std::size_t i = layout_warning_count; i < warnings.size(); ++i) {
      say("warning: " + warnings[i]);
    }
  }
  return 0;
}

}  // namespace rhofac::tools
