// rhofac apparent: field readings in, apparent resistivity out, one row per
// reading: rho_a = K * V / I in double, from the float K of the table.
// The readings stream through: memory holds a piece of the table and one
// bit per station and line of the layout (for repeated and missing
// readings), never the readings themselves.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "commands.hpp"
#include "figures.hpp"
#include "numbers.hpp"
#include "output_files.hpp"
#include "readings.hpp"
#include "rows.hpp"
#include "survey_warnings.hpp"

namespace rhofac::tools {
namespace {

// The cast to unsigned char is needed: std::tolower is undefined for a negative char, which a byte
// above 127 can be.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A name as one token of a blank-separated header.
std::string token(std::string_view text, bool upper) {
  // Blanks and double quotes become '_', and so does an empty name, so no column vanishes from the
  // header: "Depth (m)" gives "DEPTH_(M)" in upper case.
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    out += std::isspace(u) || c == '"' ? '_' : upper ? static_cast<char>(std::toupper(u)) : c;
  }
  return out.empty() ? "_" : out;
}

// K of any station and line, from a piece of the table kept at hand: the
// whole table when it is small, else the last few blocks of records asked
// for (readings come a line or a stretch of stations at a time).
class KLookup {
 public:
  // shape.records counts one more than the stations, whose records run from 1. A table of up to
  // 2^21 (2,097,152) values becomes one block; a larger one is cut into blocks of about 2^16
  // values. With 100 fields a record, 20,971 stations still fit whole, and beyond that a block has
  // 65,536 / 100 = 655 records. The floor of 1 serves a record longer than a block.
  KLookup(const Layout& layout, const TableShape& shape, bool exact)
      : layout_(layout), fields_(shape.fields), records_(shape.records), exact_(exact) {
    const std::int64_t stations = shape.records - 1;
    per_block_ = stations * fields_ <= whole_table_values
                     ? stations
                     : std::max<std::int64_t>(1, block_values / fields_);
  }
  // record runs from 1 to the station count and column is the line number without its sign;
  // neither is checked here. Each record has two values ahead of its K's, hence the 2 in the
  // index.
  float k(std::int64_t record, std::int64_t column) {
    if (whole_ != nullptr) {  // the whole table at hand: no search
      return (*whole_)[static_cast<std::size_t>((record - 1) * fields_ + 2 + column)];
    }
    // Blocks start at fixed records, so a record falls in just one. With 655 records a block,
    // record 1000 gives 1 + 999 / 655 * 655 = 656, and its values begin (1000 - 656) * fields_
    // into the block.
    const std::int64_t first = 1 + (record - 1) / per_block_ * per_block_;
    Block* hit = nullptr;
    for (Block& block : blocks_) {
      if (block.first == first) hit = &block;
    }
    if (hit == nullptr) {
      // No kept block holds the record, so the one used longest ago is overwritten. Blocks not yet
      // filled have used at 0, below any clock value given out, so they go first.
      hit = &*std::min_element(blocks_.begin(), blocks_.end(),
                               [](const Block& a, const Block& b) { return a.used < b.used; });
      // The last block can be shorter. With 25,000 stations in blocks of 655, it starts at record
      // 24,891 and has 25,001 - 24,891 = 110 records.
      const std::int64_t count = std::min(per_block_, records_ - first);
      hit->values.resize(static_cast<std::size_t>(count * fields_));
      const std::span<float> out(hit->values);
      if (exact_) {
        compute_exact_dipole_records(layout_, first, count, out);
      } else {
        compute_records(layout_, first, count, out);
      }
      hit->first = first;
    }
    hit->used = ++clock_;
    // From here on the first branch of k answers every call. The pointer aims into this object's
    // own blocks_, so it holds only because no block is refilled after it is set, and a copy of
    // the object made later would still point into the original.
    if (per_block_ == records_ - 1) whole_ = &hit->values;
    return hit->values[static_cast<std::size_t>((record - first) * fields_ + 2 + column)];
  }

 private:
  static constexpr std::int64_t whole_table_values = std::int64_t{1} << 21;
  static constexpr std::int64_t block_values = std::int64_t{1} << 16;
  struct Block {
    std::int64_t first = -1;
    std::uint64_t used = 0;
    std::vector<float> values;
  };
  Layout layout_;
  std::int64_t fields_;
  std::int64_t records_;
  bool exact_;
  std::int64_t per_block_;
  std::array<Block, 4> blocks_;
  std::uint64_t clock_ = 0;
  const std::vector<float>* whole_ = nullptr;  // once the whole table is computed
};

// "place; place; ..." for a summary line.
std::string places(const PlaceTally& tally) {
  std::string text;
  for (const std::string& place : tally.first()) text += (text.empty() ? "" : "; ") + place;
  return text + (tally.count() > static_cast<std::int64_t>(tally.first().size()) ? "; ..." : "");
}

}  // namespace

// The layout, the header's columns and the map quantity are checked before an output is opened,
// and the outputs are committed last, after all the readings have been read and written. A fault
// in a reading ends the run with exit_usage, without reaching the commit.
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
  CsvReader reader(input, file);
  std::vector<std::string> names;
  if (!reader.header(names, error)) return fail(error, exit_usage);

  // The columns the computation takes; every other is passed through.
  auto find = [&](const char* wanted, std::ptrdiff_t& at) -> bool {
    // -1 means the column is absent, which is no error here: the code below decides which columns
    // it needs. Only a second match fails, since nothing tells which one is meant.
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
  // Voltage and current win when both are there, even beside a resistance column. Lacking either,
  // the resistance column is needed, and the message names what would complete the header: with a
  // voltage alone it asks for 'current'.
  const bool by_resistance = c_voltage < 0 || c_current < 0;
  if (by_resistance && c_resistance < 0) {
    if (c_voltage >= 0) return missing("'current'");
    if (c_current >= 0) return missing("'voltage'");
    return missing("'voltage' and 'current' (or 'resistance')");
  }
  // The columns not taken for the computation are passed through like any
  // other: a voltage column beside the resistance one is kept, not lost.
  if (by_resistance) {
    // An index of -1 is what makes the loop over the names below treat that column as passed
    // through.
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
  // rhoa must stay the last of the computation's own columns: its cell is addressed as own_columns
  // - 1, and the reading's cells as slots 0 and 1 before it.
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
    // The comparison ignores case but the name keeps its own: "Easting" becomes "input_Easting".
    // The list also covers names this run may not write, so a voltage column passed through beside
    // the resistance still gets the prefix.
    if (std::find(std::begin(taken), std::end(taken), lower(name)) != std::end(taken)) {
      name = "input_" + name;
    }
    passed.push_back(i);
    columns.push_back({name, token(name, false), token(name, true)});
  }

  // The map's and the profiles' quantity: any column with numbers.
  std::vector<std::string> numeric = {"rhoa", "k"};
  // The order of this list is relied on below: 0 is rhoa, 1 is k, then the reading's own columns,
  // then those passed through. rhoa is left out of this loop, being in the list already.
  for (std::size_t c = 0; c + 1 < own_columns; ++c) numeric.push_back(columns[c].name);
  for (std::size_t p = 0; p < passed.size(); ++p) numeric.push_back(columns[own_columns + p].name);
  std::string quantity;
  if (const int status = choose_map_quantity(request.figures.map_quantity, numeric, quantity);
      status != 0) {
    return status;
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
  // Declared before rows, whose writer is given its address, so that it is destroyed after the
  // writer.
  std::optional<Electrodes> electrodes;
  if (request.format == RowFormat::udf) electrodes.emplace(layout, shape, grid);
  const char* kind = request.exact_dipole ? "exact dipole" : "point dipole";
  std::unique_ptr<RowWriter> rows = make_row_writer(
      request.format, *out, layout, grid, electrodes ? &*electrodes : nullptr, "k", columns);
  rows->begin("apparent resistivity from " + file + " (" + kind + " K)", std::nullopt);

  // Each finding is also said as it is found with --verbose.
  auto found = [&](PlaceTally& tally, const auto& place) {
    const std::optional<std::string> text = tally.found(place, request.verbose);
    if (text && request.verbose) say("warning: " + *text);
  };
  PlaceTally repeated, no_k;
  std::vector<bool> seen(static_cast<std::size_t>(stations * grid.line_count()));
  KLookup lookup(layout, shape, request.exact_dipole);

  std::vector<std::string_view> fields;
  std::vector<Cell> cells(columns.size());
  char text[3][plain_text_max];
  // The cell holds a view into text[slot], not a copy, so it is good until that slot is written
  // again. Slots 0 and 1 are the reading's numbers and 2 is rhoa.
  auto number = [&](int slot, double value) {
    return Cell{Cell::Kind::number,
                std::string_view(text[slot], static_cast<std::size_t>(
                                                 plain_text(value, text[slot]))),
                false};
  };
  const char d = reader.delimiter();
  // A reading's value and its cell, the text straight from the digits
  // where they allow. The transmitter's current is often the same for a
  // whole setup: a field as the row before had it is not read again.
  struct Previous {
    std::string field;
    double value = 0.0;
  };
  std::array<Previous, 2> previous;
  // slot picks the text buffer, the remembered field and the cell at once, which works because the
  // reading's columns come first in columns. The shift must be the same at each call for a slot,
  // as the remembered value is found by the field's text alone. False means the field is no
  // number.
  auto reading = [&](std::string_view field, int shift, int slot, double& value) {
    Previous& last = previous[static_cast<std::size_t>(slot)];
    const auto cell = static_cast<std::size_t>(slot);
    if (!last.field.empty() && field == last.field) {
      value = last.value;  // cells[slot] still holds its text
      return true;
    }
    int length = 0;
    if (quick_decimal(field, d, shift, value, text[slot], length)) {
      cells[cell] = Cell{Cell::Kind::number,
                         std::string_view(text[slot], static_cast<std::size_t>(length)), false};
    } else {
      const std::optional<double> parsed = field_real(field, d, shift);
      if (!parsed) return false;
      value = *parsed;
      cells[cell] = number(slot, value);
    }
    last.field.assign(field);
    last.value = value;
    return true;
  };
  auto column_error = [&](std::ptrdiff_t column, const std::string& what) {
    return fail(reader.where() + "column " + std::to_string(column + 1) + " (" +
                    names[static_cast<std::size_t>(column)] + "): " + what,
                exit_usage);
  };
  auto echoed = [](std::string_view t) {
    return "'" + std::string(t.substr(0, 40)) + (t.size() > 40 ? "...'" : "'");
  };
  std::int64_t readings = 0;
  for (;;) {
    const int got = reader.row(fields, error);
    if (got < 0) return fail(error, exit_usage);
    if (got == 0) break;
    // Checked before any field is taken: the columns were found in the header, and their indexes
    // could run past the end of a shorter row.
    if (fields.size() != names.size()) {
      return fail(reader.where() + std::to_string(fields.size()) + " fields where the header has " +
                      std::to_string(names.size()),
                  exit_usage);
    }
    auto field = [&](std::ptrdiff_t column) { return fields[static_cast<std::size_t>(column)]; };
    const std::optional<std::int64_t> station = field_integer(field(c_station));
    if (!station) return column_error(c_station, echoed(field(c_station)) + " is not a whole number");
    const std::int64_t record = grid.record_of(*station);
    if (record < 0) {
      return column_error(c_station,
                          "station " + std::to_string(*station) +
                              " is not a station of the layout (" + std::to_string(layout.first) +
                              " to " + std::to_string(grid.station(stations)) + " in steps of " +
                              std::to_string(shape.step) + ")");
    }
    const std::optional<std::int64_t> line = field_integer(field(c_line));
    if (!line) return column_error(c_line, echoed(field(c_line)) + " is not a whole number");
    if (!grid.has_line(*line)) {
      // A line the layout would have on both sides gets a message naming the option: with 3 lines
      // on one side, -2 comes here, while -5 and 7 get the general message below.
      if (*line < 0 && request.placement.side != Side::both && -*line <= layout.lines) {
        return column_error(c_line, "line " + std::to_string(*line) +
                                        " is on the other side of line 0; the layout has lines "
                                        "0 to " + std::to_string(layout.lines) +
                                        " (--side both gives lines on both sides)");
      }
      return column_error(c_line, "line " + std::to_string(*line) +
                                      " is not a line of the layout (" +
                                      std::to_string(grid.first_line()) + " to " +
                                      std::to_string(grid.last_line()) + ")");
    }
    double ohms = 0.0, volts = 0.0, amperes = 0.0;
    if (by_resistance) {
      if (!reading(field(c_resistance), 0, 0, ohms)) {
        return column_error(c_resistance, echoed(field(c_resistance)) + " is not a number");
      }
    } else {
      // The shift brings the column to volts; by the labels of the report below, 3 goes with mV
      // and 6 with µV.
      if (!reading(field(c_voltage), request.voltage_shift, 0, volts)) {
        return column_error(c_voltage, echoed(field(c_voltage)) + " is not a number");
      }
      if (!reading(field(c_current), request.current_shift, 1, amperes)) {
        return column_error(c_current, echoed(field(c_current)) + " is not a number");
      }
      // Refused here because the current divides below; a zero resistance or voltage is let
      // through and gives a rhoa of 0.
      if (amperes == 0.0) return column_error(c_current, "the current is zero");
    }
    const float k = lookup.k(record, std::abs(*line));
    const bool has_k = is_finite(k) && !is_zero(k);
    double rhoa = std::numeric_limits<double>::quiet_NaN();
    if (has_k) {
      const double kd = k;
      rhoa = by_resistance ? kd * ohms : kd * volts / amperes;
      cells[own_columns - 1] = number(2, rhoa);
    } else {
      // cells is reused from row to row, so the rhoa of the row before has to be cleared.
      cells[own_columns - 1] = Cell{};
      found(no_k, [&] {
        return "station " + std::to_string(*station) + " line " + std::to_string(*line) +
               " (line " + std::to_string(reader.line_number()) + ", K " + shortest_text(k) + ")";
      });
    }
    const auto bit = static_cast<std::size_t>((record - 1) * grid.line_count() +
                                              (*line - grid.first_line()));
    // A repeat is noted, not refused: the row is written and handed to the figures like any other.
    if (seen[bit]) {
      found(repeated, [&] {
        return "station " + std::to_string(*station) + " line " + std::to_string(*line) +
               " (line " + std::to_string(reader.line_number()) + ")";
      });
    }
    seen[bit] = true;
    for (std::size_t p = 0; p < passed.size(); ++p) {
      cells[own_columns + p] = Cell{Cell::Kind::text, fields[passed[p]], false};
    }
    rows->row(Row{record, *station, *line, k, cells});
    ++readings;
    if (map != nullptr || plot != nullptr) {
      double value = rhoa;
      if (quantity_at == 1) {
        value = k;
      } else if (quantity_at >= 2) {
        // Shifted so that 1 is the reading's first column. With voltage and current (own_columns
        // 3), voltage is 2 in the list and gives c 1, current gives c 2, and the first passed
        // column, 4 in the list, gives c 3 and so passed[0].
        const std::size_t c = static_cast<std::size_t>(quantity_at) - 1;
        value = c < own_columns ? (by_resistance ? ohms : c == 1 ? volts : amperes)
                                    : field_real(fields[passed[c - own_columns]], d)
                                          .value_or(std::numeric_limits<double>::quiet_NaN());
      }
      const bool no_k = quantity_needs_k && !has_k;
      if (map != nullptr) map->add(record, *line, value, no_k, false);
      // Where K is unusable rhoa is NaN, so the plot gets NaN even when the quantity is K itself
      // and K is 0.
      if (plot != nullptr) plot->add(record, *line, no_k ? rhoa : value);
    }
  }
  if (!rows->end(error)) return fail("-o " + request.output + ": " + error, exit_output);

  PlaceTally unread;
  // The walk over every station and line is made only when its result can be shown, in a warning
  // or in the report.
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
  // Nothing is committed before this point; each earlier return, for a bad reading or a failed
  // write, leaves without it.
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
