// The C face of the survey library: plain structs in, the survey's own
// classes inside, no exception out.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "capi/refuse.hpp"
#include "io/fields.hpp"
#include "io/output_files.hpp"
#include "io/readings.hpp"
#include "io/text.hpp"
#include "numbers/charconv.hpp"
#include "rhofac/rhofac.hpp"
#include "rhofac/survey.h"
#include "survey/k_lookup.hpp"
#include "survey/placement.hpp"
#include "survey/plan.hpp"
#include "survey/position_rows.hpp"
#include "survey/positions.hpp"
#include "survey/reading_loop.hpp"
#include "survey/reading_rows.hpp"
#include "survey/readings.hpp"

namespace {

using namespace rhofac;
using namespace rhofac::tools;

// Lets C callers plan a layout, place its stations, look up K and read field readings. Calls that
// need a layout go through with_survey, which turns the plain structs into a Survey and runs the
// work under guarded, so that failures come back as a status and a reason. Results go into arrays
// the caller owns, except readings: those are kept in a handle, filled by station and line or by
// electrode positions, then copied out by the accessors until the caller frees it.
Layout layout_of(const rhofac_survey_layout& c) {
  Layout layout;
  layout.ab = c.ab;
  layout.mn = c.mn;
  layout.first = c.first;
  layout.last = c.last;
  layout.station_spacing = c.station_spacing;
  layout.line_spacing = c.line_spacing;
  layout.lines = c.lines;
  layout.a_station = c.a_station;
  layout.unit = c.unit;
  return layout;
}

// The layout's shape and its grid on the ground; a status when either
// cannot be had.
struct Survey {
  Layout layout;
  TableShape shape;
  // Optional because a grid can be built only from a layout that plan_table accepted; survey_of
  // fills it last, and with_survey's bodies run only once it is there.
  std::optional<Grid> grid;
};

// Fills survey from the C structs. A layout the library rejects gives the library's own status and
// message; a null placement leaves the defaults.
int survey_of(const rhofac_survey_layout* c, const rhofac_survey_placement* p, Survey& survey,
              char* reason, std::size_t size) {
  survey.layout = layout_of(*c);
  const Status status = plan_table(survey.layout, survey.shape);
  if (status != Status::ok)
    return refuse(static_cast<int>(status), status_message(status), reason, size);
  Placement placement;
  if (p != nullptr) {
    // Checked before the cast below, which would otherwise make a Side that has no name.
    if (p->side < 0 || p->side > 2) {
      return refuse(RHOFAC_SURVEY_BAD_SIDE, "the side is not left (0), right (1) or both (2)",
                    reason, size);
    }
    placement.side = static_cast<Side>(p->side);
    placement.has_origin = p->has_origin != 0;
    placement.easting0 = p->easting;
    placement.northing0 = p->northing;
    placement.azimuth = p->azimuth;
    // NaN is how the plain struct says that a value was not given.
    auto typed = [](double value) {
      return std::isnan(value) ? std::nullopt : std::optional<double>(value);
    };
    placement.typed = {typed(p->ab_typed), typed(p->mn_typed), typed(p->line_spacing_typed),
                       typed(p->unit_typed)};
  }
  survey.grid.emplace(survey.layout, survey.shape, placement);
  return 0;
}

// Runs body and passes its status on. An exception becomes RHOFAC_SURVEY_NO_MEMORY with a reason,
// since none may cross into C.
template <typename Body>
int guarded(char* reason, std::size_t size, Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return refuse(RHOFAC_SURVEY_NO_MEMORY, "out of memory", reason, size);
  } catch (...) {
    return refuse(RHOFAC_SURVEY_NO_MEMORY, "an unexpected failure", reason, size);
  }
}

// Runs body(survey) on the layout and placement, guarded; the layout's
// status where it has no grid.
template <typename Body>
int with_survey(const rhofac_survey_layout* layout, const rhofac_survey_placement* placement,
                char* reason, std::size_t size, Body body) noexcept {
  // The Survey lives in this call, so body must not keep a reference to it.
  return guarded(reason, size, [&] {
    Survey survey;
    if (const int status = survey_of(layout, placement, survey, reason, size); status != 0) {
      return status;
    }
    return body(survey);
  });
}

}  // namespace

// A file's readings, a column at a time, as the bindings take them.
struct rhofac_survey_readings {
  // The arrays run in parallel, an entry a reading. Readings by station fill station, line and k;
  // placed ones fill positions, k_double, file_k and file_rhoa; file_line, x, y, voltage, current
  // and rho_a are filled for both. An array that does not apply stays empty, which is how the
  // accessors know to leave the caller's buffer alone.
  bool by_resistance = false;
  bool has_origin = false;
  // Kept from the file because passed cells are parsed later, on request, and reading a number
  // depends on it.
  char delimiter = ',';
  // Readings placed by their electrodes' positions: 12 a reading (x, y, z
  // of A, B, M, N), K in double, and the file's own K and rho_a.
  bool placed = false, has_file_k = false, has_file_rhoa = false, has_decay = false;
  std::vector<double> positions, k_double, file_k, file_rhoa;
  std::vector<double> m_windows, decay_b, decay_rms;
  bool has_chargeability = false;
  std::vector<double> chargeability;
  // DecayFlag values as integers, for rhofac_survey_decay_flag_name to turn into names.
  std::vector<std::int32_t> decay_flag;
  std::vector<std::int64_t> station, line, file_line;
  std::vector<double> x, y, easting, northing, voltage, current, rho_a;
  std::vector<float> k;
  // A column handed on as text. Its cells are joined, and ends starts with 0 so that cell i lies
  // between ends[i] and ends[i + 1]. A role of 0 is a column with no special use.
  struct Passed {
    std::string name;
    std::int32_t role = 0;
    std::int32_t window = 0;
    std::string text;
    std::vector<std::uint64_t> ends{0};
  };
  std::vector<Passed> passed;
  std::vector<std::string> warnings;
};

namespace {

// What each passed column is: chargeability (1), an IP window (2) or its
// length (3), with the window's number.
void passed_roles(const ReadingColumns& columns, rhofac_survey_readings& out) {
  // out.passed must already have an entry for each of columns.passed. With passed columns 5, 6 and
  // 7, chargeability in 5 and window 1 having its value in 6 and its length in 7, the roles are 1,
  // 2 and 3, the last two with window 1. The columns stay in the passed list and can still be had
  // as text.
  for (std::size_t j = 0; j < columns.passed.size(); ++j) {
    const auto at = static_cast<std::ptrdiff_t>(columns.passed[j]);
    auto& passed = out.passed[j];
    if (at == columns.chargeability) passed.role = 1;
    for (const ReadingColumns::Window& window : columns.windows) {
      if (at == window.value || at == window.length) {
        passed.role = at == window.value ? 2 : 3;
        passed.window = window.number;
      }
    }
  }
}

// How readings by station are judged beyond their own columns: their
// decays, where the file has the windows for them.
struct StationDecays {
  // A reference, so the columns must outlive this struct.
  const ReadingColumns& columns;
  // By file column: its index among the passed columns, or -1 for one that is not passed.
  std::vector<std::ptrdiff_t> passed_at;
};

// The readings of a batch into out, their findings noted.
void keep(const ReadingBatch& batch, const Grid& grid, std::size_t reading_cells,
          ReadingFindings& findings, const StationDecays& decays, rhofac_survey_readings& out) {
  std::vector<std::string> said;
  // The batch holds its cells in one run, this many a reading, with the passed ones after the
  // first reading_cells + 1. With 4 reading cells and 3 passed columns it is 8, so the second
  // reading's first passed cell is 8 + 4 + 1 = 13.
  const std::size_t texts = reading_cells + 1 + out.passed.size();
  std::size_t cell = 0;
  for (const Reading& r : batch.readings) {
    // Noted reading by reading as they are kept, so the findings cover the file although batches
    // are cleared in between.
    findings.add(r, false, said);
    const Position at = grid.position(r.station, r.line);
    out.station.push_back(r.station);
    out.line.push_back(r.line);
    out.file_line.push_back(r.source_line);
    out.x.push_back(at.x);
    out.y.push_back(at.y);
    if (out.has_origin) {
      out.easting.push_back(at.ground.easting);
      out.northing.push_back(at.ground.northing);
    }
    out.k.push_back(r.k);
    // The resistance itself when the file gives that; current is then NaN.
    out.voltage.push_back(r.first);
    out.current.push_back(out.by_resistance ? std::numeric_limits<double>::quiet_NaN() : r.second);
    out.rho_a.push_back(r.has_rhoa ? r.rhoa : std::numeric_limits<double>::quiet_NaN());
    for (std::size_t j = 0; j < out.passed.size(); ++j) {
      auto& passed = out.passed[j];
      const std::string_view text = batch.cell(cell + reading_cells + 1 + j);
      passed.text += text;
      passed.ends.push_back(passed.text.size());
      // The column is kept as text above and as a number here. A cell that is no number gives NaN,
      // so the array stays as long as the others.
      if (out.has_chargeability && passed.role == 1) {
        out.chargeability.push_back(
            field_real(text, out.delimiter).value_or(std::numeric_limits<double>::quiet_NaN()));
      }
    }
    if (out.has_decay) {
      // The decay code asks for cells by passed index, which the function turns into a place in
      // the batch.
      const DecayFit fit =
          passed_decay(decays.columns, decays.passed_at, out.delimiter,
                       [&](std::size_t j) { return batch.cell(cell + reading_cells + 1 + j); });
      out.m_windows.push_back(fit.m_windows);
      out.decay_b.push_back(fit.b);
      out.decay_rms.push_back(fit.rms);
      out.decay_flag.push_back(static_cast<std::int32_t>(fit.flag));
    }
    // Moves to the next reading's cells; every reading takes the same number, whatever was kept of
    // it.
    cell += texts;
  }
}

// Every bad row, a line each, and how many in all.
int refuse_rows(const BadRows& bad, const std::string& file, char* reason, std::size_t size) {
  // The whole list is built first and refuse cuts it to the caller's buffer, so in a small buffer
  // the total at the end may be lost.
  std::string text;
  for (const std::string& line : bad.said()) text += line + "\n";
  text += bad_rows_total(bad, file);
  return refuse(RHOFAC_SURVEY_BAD_ROWS, text, reason, size);
}

// Readings placed by their electrodes' positions: no layout, no batch texts
// (their cells are the fields as read).
// One reading placed by positions, appended to the readings' arrays.
void append_placed(const PositionReading& r, const std::vector<std::string_view>& fields,
                   const ReadingColumns& columns, bool& first, rhofac_survey_readings& out) {
  constexpr double none = std::numeric_limits<double>::quiet_NaN();
  // x and y as the tool writes them: the middle of MN in decimal.
  double middle[2] = {none, none};
  // The middle goes through decimal text and back, so x and y are the doubles that the written
  // text reads as. For M at 0.1 and N at 0.2 a binary average gives 0.15000000000000002, the
  // decimal one 0.15.
  for (std::size_t axis = 0; axis < 2; ++axis) {
    char buffer[plain_text_max];
    const std::string_view text = middle_of(r, axis, buffer);
    real_from_chars(text.data(), text.data() + text.size(), middle[axis]);
  }
  // The first reading kept settles has_origin for the file, so easting and northing end up either
  // empty or as long as x.
  if (first) {
    out.has_origin = has_ground_position(r);
    first = false;
  }
  // Reading i starts at positions[12 * i].
  for (const Point3& e : r.at) out.positions.insert(out.positions.end(), {e.x, e.y, e.z});
  out.file_line.push_back(r.source_line);
  out.x.push_back(middle[0]);
  out.y.push_back(middle[1]);
  if (out.has_origin) {
    const std::array<double, 2> ground = ground_middle(r);
    out.easting.push_back(ground[0]);
    out.northing.push_back(ground[1]);
  }
  // In double here, while readings by station keep K as a float in k.
  out.k_double.push_back(r.k);
  out.voltage.push_back(r.first);
  out.current.push_back(out.by_resistance ? none : r.second);
  out.rho_a.push_back(r.rhoa);
  // NaN where the row has no K of its own, so file_k stays in step with file_line.
  out.file_k.push_back(r.file_k.value_or(none));
  out.file_rhoa.push_back(r.file_rhoa.value_or(none));
  if (out.has_chargeability) out.chargeability.push_back(r.m);
  if (out.has_decay) {
    out.m_windows.push_back(r.decay.m_windows);
    out.decay_b.push_back(r.decay.b);
    out.decay_rms.push_back(r.decay.rms);
    out.decay_flag.push_back(static_cast<std::int32_t>(r.decay.flag));
  }
  for (std::size_t j = 0; j < out.passed.size(); ++j) {
    auto& passed = out.passed[j];
    // Taken from the row as read, so fields must still hold the row that r came from.
    const std::string_view text = fields[columns.passed[j]];
    // Text that is not UTF-8 is converted, and the end is taken after that, since the conversion
    // can change the length.
    passed.text += is_utf8(text) ? std::string(text) : to_utf8(text);
    passed.ends.push_back(passed.text.size());
  }
}

// Goes on where read_readings stopped: the header is read, the columns are chosen and the units
// settled. No layout is needed, as K comes from the electrodes' positions.
int read_placed(CsvReader& reader, const std::string& file, const std::vector<std::string>& names,
                const ReadingColumns& columns, const PositionColumns& positions, int voltage_shift,
                int current_shift, const rhofac_survey_reading_options& options,
                rhofac_survey_readings& out, char* reason, std::size_t size) {
  // The three coordinates are read only when the flag says that they were given.
  auto given = [](std::int32_t has, const double* at) {
    return has != 0 ? std::optional<std::array<double, 3>>({at[0], at[1], at[2]}) : std::nullopt;
  };
  PositionRules rules{columns,
                      positions,
                      names.size(),
                      voltage_shift,
                      current_shift,
                      reader.delimiter(),
                      options.strict != 0,
                      given(options.has_a_position, options.a_position),
                      given(options.has_b_position, options.b_position),
                      options.three_d != 0 ? KDistances::three_d : KDistances::horizontal};
  // Checked before any row is read, so that an incomplete set of positions is refused once for the
  // file.
  if (const std::string problem = position_problem(rules, "a_position", "b_position");
      !problem.empty()) {
    return refuse(RHOFAC_SURVEY_BAD_FILE, file + ": " + problem, reason, size);
  }
  out.placed = true;
  // These flags are set before the loop because append_placed goes by them to decide which arrays
  // to fill.
  out.has_file_k = positions.file_k >= 0;
  out.has_file_rhoa = positions.file_rhoa >= 0;
  PositionRows rows(std::move(rules));
  out.has_decay = rows.has_decay();
  out.has_chargeability = columns.chargeability >= 0 && !columns.chargeability_ms;
  PositionFindings findings(options.has_max_k != 0 ? std::optional<double>(options.max_k)
                                                   : std::nullopt);
  BadRows bad;
  std::vector<std::string_view> fields;
  PositionReading r;
  std::string error;
  std::vector<char> texts(PositionRows::text_room);
  bool first = true;
  auto take = [&](const std::vector<std::string_view>& row, std::int64_t line, RowFault& fault) {
    return rows.take(row, line, r, fault, texts.data());
  };
  // Called after a good row, while r and fields still hold it.
  auto keep = [&] {
    findings.add(r);
    append_placed(r, fields, columns, first, out);
  };
  take_readings(reader, fields, error, bad, take, keep, [] { return false; });
  // A reading error counts before bad rows, because the count is not complete when the file could
  // not be read to its end.
  if (!error.empty()) return refuse(RHOFAC_SURVEY_BAD_FILE, error, reason, size);
  // With skip_bad_rows set the good readings are kept, and bad is passed to the warnings instead.
  if (bad.count > 0 && options.skip_bad_rows == 0) return refuse_rows(bad, file, reason, size);
  out.warnings = findings.warnings(bad, file);
  return 0;
}

// Reads the header, settles columns and units, then takes one of two ways: files with electrode
// positions go to read_placed, the others are read here against the layout's grid. survey may be
// null, which is accepted for files with positions only. On a status other than 0 out may be
// partly filled, and the caller has to drop it.
int read_readings(const char* path, const Survey* survey,
                  const rhofac_survey_reading_options& options, rhofac_survey_readings& out,
                  char* reason, std::size_t size) {
  // A path of - is named as standard input in messages; the path itself is what gets opened.
  const std::string file = std::string(path) == "-" ? "standard input" : path;
  std::string error;
  InputFile input;
  if (!input.open(path, error)) return refuse(RHOFAC_SURVEY_BAD_FILE, error, reason, size);
  CsvReader reader(input, file);
  std::vector<std::string> names;
  if (!reader.header(names, error)) return refuse(RHOFAC_SURVEY_BAD_FILE, error, reason, size);
  std::vector<ColumnChoice> choices;
  for (std::size_t i = 0; i < options.column_count; ++i) {
    choices.push_back({options.column_roles[i], options.column_names[i]});
  }
  ReadingColumns columns;
  // Found before the other columns are chosen, because that choice takes them into account.
  const PositionColumns positions = find_position_columns(names);
  std::string problem = choose_reading_columns(names, choices, columns, &positions);
  // A negative shift means that no unit was given: -1 becomes a shift of 0 marked not given, while
  // 3 becomes 3 marked given. Zero is thus a unit stated by the caller.
  const UnitGiven voltage{std::max(options.voltage_shift, 0), options.voltage_shift >= 0,
                          "the voltage unit"};
  const UnitGiven current{std::max(options.current_shift, 0), options.current_shift >= 0,
                          "the current unit"};
  int voltage_shift = 0, current_shift = 0;
  if (problem.empty()) {
    problem = reading_units(columns, names, voltage, current, voltage_shift, current_shift);
  }
  if (!problem.empty()) {
    return refuse(RHOFAC_SURVEY_BAD_FILE, reader.where() + problem, reason, size);
  }
  out.by_resistance = columns.by_resistance;
  out.delimiter = reader.delimiter();
  // Sized and named before passed_roles, which writes into these entries.
  out.passed.resize(columns.passed_names.size());
  for (std::size_t j = 0; j < out.passed.size(); ++j) out.passed[j].name = columns.passed_names[j];
  passed_roles(columns, out);
  // Positions in the file win: the layout, if one was given, is not used.
  if (positions.any()) {
    return read_placed(reader, file, names, columns, positions, voltage_shift, current_shift,
                       options, out, reason, size);
  }
  // Has to come before the grid is used below, since survey is null when the caller gave no
  // layout.
  if (survey == nullptr) {
    return refuse(RHOFAC_SURVEY_BAD_FILE,
                  file + ": readings by station and line need the layout they were read on", reason,
                  size);
  }
  out.has_origin = survey->grid->has_origin();
  out.has_chargeability = columns.chargeability >= 0 && !columns.chargeability_ms;
  // With 6 file columns of which 2 and 5 are passed, the list becomes -1, -1, 0, -1, -1, 1.
  StationDecays decays{columns, std::vector<std::ptrdiff_t>(names.size(), -1)};
  for (std::size_t j = 0; j < columns.passed.size(); ++j) {
    decays.passed_at[columns.passed[j]] = static_cast<std::ptrdiff_t>(j);
  }
  // Decays need at least three windows with both a value and a length column. Four windows of
  // which one lacks its length still qualify; three with one lacking do not.
  out.has_decay = std::count_if(columns.windows.begin(), columns.windows.end(),
                                [](const ReadingColumns::Window& w) {
                                  return w.value >= 0 && w.length >= 0;
                                }) >= 3;
  const Grid& grid = *survey->grid;
  ReadingRows rows({columns, names.size(), voltage_shift, current_shift, reader.delimiter(),
                    options.strict != 0},
                   survey->layout, survey->shape, grid, options.exact != 0);
  // One record of the table is its heading, so the stations are one fewer.
  ReadingFindings findings(grid, survey->shape.records - 1);
  BadRows bad;
  ReadingBatch batch;
  batch.clear();
  std::vector<std::string_view> fields;
  auto take = [&](const std::vector<std::string_view>& row, std::int64_t line, RowFault& fault) {
    return rows.take(row, line, batch, fault);
  };
  // Stops the loop once either limit is reached, which bounds the memory a batch takes however
  // long the file is.
  auto full = [&] {
    return batch.readings.size() >= ReadingBatch::readings_max ||
           batch.used >= ReadingBatch::text_max;
  };
  // Each time the batch fills, its readings are moved to out and it is emptied; the next call goes
  // on from the following row. Any other end leaves the loop.
  while (take_readings(
             reader, fields, error, bad, take, [] {}, full) == LoopEnd::full) {
    keep(batch, grid, rows.reading_cells(), findings, decays, out);
    batch.clear();
  }
  if (!error.empty()) return refuse(RHOFAC_SURVEY_BAD_FILE, error, reason, size);
  // The rows since the last full batch are still in it; for an empty batch this does nothing.
  keep(batch, grid, rows.reading_cells(), findings, decays, out);
  if (bad.count > 0 && options.skip_bad_rows == 0) return refuse_rows(bad, file, reason, size);
  std::vector<std::string> unused;
  // Must run before warnings(), which reports from the same findings; the lines it writes out are
  // not wanted here.
  findings.look_for_unread(false, unused);
  out.warnings = findings.warnings(bad, file);
  return 0;
}

}  // namespace

extern "C" {

// Checks a layout with no placement. The two results are written only when it is accepted.
int rhofac_survey_check(const rhofac_survey_layout* layout, int64_t* stations, int32_t* step,
                        char* reason, size_t reason_size) {
  return with_survey(layout, nullptr, reason, reason_size, [&](Survey& survey) {
    *stations = survey.shape.stations;
    *step = survey.shape.step;
    return 0;
  });
}

// Station and line numbers in, coordinates out, count of each. x and y are required; easting and
// northing are written only when the placement has an origin and both pointers are given.
int rhofac_survey_positions(const rhofac_survey_layout* layout,
                            const rhofac_survey_placement* placement, size_t count,
                            const int64_t* station, const int64_t* line, double* x, double* y,
                            double* easting, double* northing, char* reason, size_t reason_size) {
  return with_survey(layout, placement, reason, reason_size, [&](Survey& survey) {
    for (std::size_t i = 0; i < count; ++i) {
      const Position at = survey.grid->position(station[i], line[i]);
      x[i] = at.x;
      y[i] = at.y;
      if (survey.grid->has_origin() && easting != nullptr && northing != nullptr) {
        easting[i] = at.ground.easting;
        northing[i] = at.ground.northing;
      }
    }
    return 0;
  });
}

// Stops at the first station or line that is not on the grid, with its index in *bad. The K values
// before that index are already written, those from it on are not. For a pair where both are wrong
// the station is the one reported.
int rhofac_survey_k(const rhofac_survey_layout* layout, const rhofac_survey_placement* placement,
                    int32_t exact, size_t count, const int64_t* station, const int64_t* line,
                    float* k, size_t* bad, char* reason, size_t reason_size) {
  return with_survey(layout, placement, reason, reason_size, [&](Survey& survey) {
    const Grid& grid = *survey.grid;
    // Made once for the whole call and shared by the lookups.
    KLookup lookup(survey.layout, survey.shape, exact != 0);
    for (std::size_t i = 0; i < count; ++i) {
      std::string problem;
      // A negative record means that the station was refused and problem says why.
      const std::int64_t record =
          reading_record(grid, survey.layout, survey.shape, station[i], problem);
      if (record < 0) {
        *bad = i;
        return refuse(RHOFAC_SURVEY_BAD_STATION, problem, reason, reason_size);
      }
      problem = reading_line_problem(grid, survey.layout, line[i]);
      if (!problem.empty()) {
        *bad = i;
        return refuse(RHOFAC_SURVEY_BAD_LINE, problem, reason, reason_size);
      }
      k[i] = lookup.k(record, line[i]);
    }
    return 0;
  });
}

// Divides by ten to the power shift through decimal text, so that 12.5 with a shift of 3 is read
// straight as 0.0125 instead of being rounded by a binary division. Plain division remains as the
// fallback when the text cannot be read back.
void rhofac_survey_scale(size_t count, const double* values, int32_t shift, double* out) {
  for (std::size_t i = 0; i < count; ++i) {
    const double value = values[i];
    // With no shift, or for a NaN or an infinity, the value is handed on as it is.
    if (shift == 0 || !is_finite(value)) {
      out[i] = value;
      continue;
    }
    char text[plain_text_max];
    const int length = plain_text(value, text);
    out[i] = field_real(std::string_view(text, static_cast<std::size_t>(length)), ',', shift)
                 .value_or(value / std::pow(10.0, shift));
  }
}

// A null current means that voltage holds resistances. Where K cannot give a resistivity the
// result is NaN, so the output keeps its place for each reading.
void rhofac_survey_rho_a(size_t count, const float* k, const double* voltage, const double* current,
                         double* rho_a) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!gives_rho_a(k[i])) {
      rho_a[i] = std::numeric_limits<double>::quiet_NaN();
    } else if (current == nullptr) {
      rho_a[i] = rhofac::tools::rho_a_of_resistance(k[i], voltage[i]);
    } else {
      rho_a[i] = rhofac::tools::rho_a(k[i], voltage[i], current[i]);
    }
  }
}

// Works out the expected voltage at each point from its K, which the caller supplies, for instance
// from rhofac_survey_k.
int rhofac_survey_plan(const rhofac_survey_layout* layout, const rhofac_survey_placement* placement,
                       const rhofac_survey_plan_settings* settings, size_t count,
                       const int64_t* station, const int64_t* line, const float* k, double* dv,
                       uint8_t* useful, uint8_t* readable, char* reason, size_t reason_size) {
  return with_survey(layout, placement, reason, reason_size, [&](Survey& survey) {
    PlanSettings plan;
    plan.current = settings->current;
    plan.rho = settings->rho;
    plan.min_voltage = settings->min_voltage;
    plan.useful_length = settings->useful_length;
    // Left unset without the flag, so that PlanSettings keeps its own default.
    if (settings->has_useful_width != 0) plan.useful_width = settings->useful_width;
    PlanFigures figures(*survey.grid, plan);
    for (std::size_t i = 0; i < count; ++i) {
      const Position at = survey.grid->position(station[i], line[i]);
      const PlanPoint point = figures.observe(station[i], line[i], at.x, at.y, k[i]);
      // NaN when no voltage can be expected there; the two flags are written either way.
      dv[i] = point.expected.has_dv ? point.expected.dv : std::numeric_limits<double>::quiet_NaN();
      useful[i] = point.useful ? 1 : 0;
      readable[i] = point.expected.readable ? 1 : 0;
    }
    return 0;
  });
}

}  // extern "C"

extern "C" {

// On success the caller owns *readings and frees it with rhofac_survey_readings_free; on any
// failure it stays null. The options pointer must not be null.
int rhofac_survey_read_readings(const char* path, const rhofac_survey_layout* layout,
                                const rhofac_survey_placement* placement,
                                const rhofac_survey_reading_options* options,
                                rhofac_survey_readings** readings, char* reason,
                                size_t reason_size) {
  *readings = nullptr;
  auto read = [&](const Survey* survey) {
    auto out = std::make_unique<rhofac_survey_readings>();
    const int status = read_readings(path, survey, *options, *out, reason, reason_size);
    // Released only on success, so a failed read deletes what was filled so far.
    if (status == 0) *readings = out.release();
    return status;
  };
  // Without a layout the placement is ignored, and read_readings refuses a file by station and
  // line.
  if (layout == nullptr) return guarded(reason, reason_size, [&] { return read(nullptr); });
  return with_survey(layout, placement, reason, reason_size,
                     [&](Survey& survey) { return read(&survey); });
}

// Null is accepted, as by delete. Pointers got from the accessors end with the handle.
void rhofac_survey_readings_free(rhofac_survey_readings* readings) { delete readings; }

// Each electrode array holds x, y and z in turn for count readings: reading 2 takes elements 6, 7
// and 8. z must be there even when three_d is 0.
void rhofac_survey_k_positions(size_t count, const double* a, const double* b, const double* m,
                               const double* n, int32_t three_d, double* k) {
  const KDistances how = three_d != 0 ? KDistances::three_d : KDistances::horizontal;
  auto at = [](const double* p, std::size_t i) {
    return Point3{p[3 * i], p[3 * i + 1], p[3 * i + 2]};
  };
  for (std::size_t i = 0; i < count; ++i) {
    k[i] = k_from_positions(at(a, i), at(b, i), at(m, i), at(n, i), how);
  }
}

size_t rhofac_survey_readings_count(const rhofac_survey_readings* readings) {
  // file_line is filled for both kinds of readings, unlike station or positions.
  return readings->file_line.size();
}

int32_t rhofac_survey_readings_by_resistance(const rhofac_survey_readings* readings) {
  return readings->by_resistance ? 1 : 0;
}

// A null pointer skips its array, and an array the readings do not have leaves the caller's buffer
// untouched: station, line and k for placed readings, easting and northing without an origin. The
// other buffers need room for the readings' count.
void rhofac_survey_readings_values(const rhofac_survey_readings* readings, int64_t* station,
                                   int64_t* line, int64_t* file_line, double* x, double* y,
                                   double* easting, double* northing, float* k, double* voltage,
                                   double* current, double* rho_a) {
  const rhofac_survey_readings& r = *readings;
  auto copy = [](const auto& from, auto* to) {
    // The size is counted in the caller's element type, so that type must match the stored one.
    if (to != nullptr && !from.empty()) std::memcpy(to, from.data(), from.size() * sizeof(*to));
  };
  copy(r.station, station);
  copy(r.line, line);
  copy(r.file_line, file_line);
  copy(r.x, x);
  copy(r.y, y);
  copy(r.easting, easting);
  copy(r.northing, northing);
  copy(r.k, k);
  copy(r.voltage, voltage);
  copy(r.current, current);
  copy(r.rho_a, rho_a);
}

size_t rhofac_survey_readings_passed_count(const rhofac_survey_readings* readings) {
  return readings->passed.size();
}

// Returns null past the last column, with role and window left as they were.
const char* rhofac_survey_readings_passed_name(const rhofac_survey_readings* readings,
                                               size_t column, int32_t* role, int32_t* window) {
  if (column >= readings->passed.size()) return nullptr;
  const auto& passed = readings->passed[column];
  if (role != nullptr) *role = passed.role;
  if (window != nullptr) *window = passed.window;
  return passed.name.c_str();
}

// The cells are joined without separators, so the text is of use only with *ends, which has one
// more entry than there are readings.
const char* rhofac_survey_readings_passed_cells(const rhofac_survey_readings* readings,
                                                size_t column, const uint64_t** ends) {
  if (column >= readings->passed.size()) return nullptr;
  const auto& passed = readings->passed[column];
  *ends = passed.ends.data();
  return passed.text.data();
}

// Tells the two kinds of readings apart: 1 when they carry electrode positions, 0 when they are by
// station and line.
int32_t rhofac_survey_readings_placed(const rhofac_survey_readings* readings, int32_t* has_file_k,
                                      int32_t* has_file_rhoa) {
  if (has_file_k != nullptr) *has_file_k = readings->has_file_k ? 1 : 0;
  if (has_file_rhoa != nullptr) *has_file_rhoa = readings->has_file_rhoa ? 1 : 0;
  return readings->placed ? 1 : 0;
}

int32_t rhofac_survey_readings_grounded(const rhofac_survey_readings* readings) {
  return readings->has_origin ? 1 : 0;
}

// positions needs 12 doubles a reading, the others one. For readings by station the arrays are
// empty and nothing is written.
void rhofac_survey_readings_positions(const rhofac_survey_readings* readings, double* positions,
                                      double* k, double* file_k, double* file_rhoa) {
  const rhofac_survey_readings& r = *readings;
  auto copy = [](const std::vector<double>& from, double* to) {
    if (to != nullptr && !from.empty()) std::memcpy(to, from.data(), from.size() * sizeof(double));
  };
  copy(r.positions, positions);
  copy(r.k_double, k);
  copy(r.file_k, file_k);
  copy(r.file_rhoa, file_rhoa);
}

// Returns 0 and writes nothing when the file has no decays; otherwise 1, with a null pointer
// skipping its array.
int32_t rhofac_survey_readings_decay(const rhofac_survey_readings* readings, double* m_windows,
                                     double* b, double* rms, int32_t* flags) {
  const rhofac_survey_readings& r = *readings;
  if (!r.has_decay) return 0;
  auto copy = [](const auto& from, auto* to) {
    if (to != nullptr && !from.empty()) std::memcpy(to, from.data(), from.size() * sizeof(*to));
  };
  copy(r.m_windows, m_windows);
  copy(r.decay_b, b);
  copy(r.decay_rms, rms);
  copy(r.decay_flag, flags);
  return 1;
}

// With a null m this just tells whether there are chargeabilities, so a caller can ask before
// making room.
int32_t rhofac_survey_readings_chargeability(const rhofac_survey_readings* readings, double* m) {
  const rhofac_survey_readings& r = *readings;
  if (!r.has_chargeability) return 0;
  if (m != nullptr && !r.chargeability.empty()) {
    std::memcpy(m, r.chargeability.data(), r.chargeability.size() * sizeof(double));
  }
  return 1;
}

const char* rhofac_survey_decay_flag_name(int32_t flag) {
  // The range is checked before the cast, taking off_master as the highest flag; a flag added
  // after it would get an empty name here.
  if (flag < 0 || flag > static_cast<int32_t>(DecayFlag::off_master)) return "";
  return decay_flag_name(static_cast<DecayFlag>(flag));
}

// Parses a passed column on request, NaN for a cell that is no number. It returns how many cells
// held something other than a number or a missing value, so 0 means that the column can be used as
// numeric; -1 is a bad index, with nothing written.
int64_t rhofac_survey_readings_passed_numbers(const rhofac_survey_readings* readings, size_t column,
                                              double* values) {
  if (column >= readings->passed.size()) return -1;
  const auto& passed = readings->passed[column];
  std::int64_t text = 0;
  // ends has one entry more than there are cells, so the loop stops one short of its size.
  for (std::size_t i = 0; i + 1 < passed.ends.size(); ++i) {
    const auto begin = static_cast<std::size_t>(passed.ends[i]);
    const std::string_view cell(passed.text.data() + begin,
                                static_cast<std::size_t>(passed.ends[i + 1]) - begin);
    const std::optional<double> value = field_real(cell, readings->delimiter);
    if (!value && !is_missing(cell)) ++text;
    values[i] = value.value_or(std::numeric_limits<double>::quiet_NaN());
  }
  return text;
}

size_t rhofac_survey_readings_warning_count(const rhofac_survey_readings* readings) {
  return readings->warnings.size();
}

// Null past the last warning; otherwise text that belongs to the handle.
const char* rhofac_survey_readings_warning(const rhofac_survey_readings* readings, size_t index) {
  return index < readings->warnings.size() ? readings->warnings[index].c_str() : nullptr;
}

}  // extern "C"
