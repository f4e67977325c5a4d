/*
 * Turns the readings files of several setups into readings with K, rho_a and a place on the crew's
 * grid, then gathers what the setups share to level them. setup_tables() builds the tables and
 * block_columns() settles each file's header; merge_block_columns() then needs those columns and
 * records where each file's passed fields sit. BlockRows::take() relies on both, and its readings
 * go to BlockLevels::add(), whose sums fit() turns into levels. A setup is known throughout by its
 * index in survey.setups, so the tables must keep that order.
 */
#include "survey/block_rows.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "io/fields.hpp"
#include "io/text.hpp"
#include "numbers/numbers.hpp"
#include "survey/layout_checks.hpp"

namespace rhofac::tools {

// The two labels fall back separately: a grid that gives a reference system but no length unit
// keeps its own system and takes shown's unit.
Placement labelled_placement(const SetupFrame& setup, const CrewGrid& grid,
                             const Placement& shown) {
  Placement placement = setup.placement();
  placement.crs = grid.crs.empty() ? shown.crs : grid.crs;
  placement.length_unit = grid.length_unit.empty() ? shown.length_unit : grid.length_unit;
  return placement;
}

// Each table points at its frame inside survey.setups, so survey must outlive out and its setups
// must not move. On a problem, out still holds the tables of the setups before the bad one.
std::string setup_tables(const SurveySetups& survey, std::int64_t max_values, bool exact_dipole,
                         const Placement& shown, std::vector<SetupTable>& out) {
  out.clear();
  for (const SetupFrame& setup : survey.setups) {
    SetupTable table;
    table.frame = &setup;
    // The check also fills table.shape, which the grid and the lookup below are built from, so it
    // has to come first.
    if (std::string problem = layout_problem(setup.layout(), max_values, table.shape);
        !problem.empty()) {
      return "setup " + printable(setup.plan().id) + ": " + problem;
    }
    table.grid = std::make_unique<Grid>(setup.layout(), table.shape,
                                        labelled_placement(setup, survey.grid, shown));
    table.lookup = std::make_unique<KLookup>(setup.layout(), table.shape, exact_dipole);
    out.push_back(std::move(table));
  }
  return {};
}

std::string block_columns(BlockFile& file, const std::vector<ColumnChoice>& choices,
                          const UnitGiven& voltage, const UnitGiven& current, char delimiter) {
  if (std::string problem = choose_reading_columns(file.names, choices, file.columns);
      !problem.empty()) {
    return problem;
  }
  // Works on the columns just chosen, so it cannot go before the choice; the two shifts it sets
  // are handed to the row readers later.
  if (std::string problem = reading_units(file.columns, file.names, voltage, current,
                                          file.voltage_shift, file.current_shift);
      !problem.empty()) {
    return problem;
  }
  // take() depends on this refusal: past it, a file without a setup column is sure to have a setup
  // of its own.
  if (!file.setup && file.columns.setup < 0) {
    return "no 'setup' column says which setup each reading is of; a file a setup does not "
           "name in the survey file needs one";
  }
  file.delimiter = delimiter;
  return {};
}

// master adds a name only together with decay. decay_flag is left out because it is not a number;
// block_own_columns() appends it itself.
std::vector<std::string> block_derived_numbers(bool derived, bool decay, bool master) {
  std::vector<std::string> names;
  if (derived) {
    names.emplace_back("m_normalised");
    names.emplace_back("metal_factor");
  }
  if (decay) {
    for (const char* name : {"m_windows", "decay_b", "decay_rms"}) names.emplace_back(name);
    if (master) names.emplace_back("decay_deviation");
  }
  return names;
}

// The three text names come first, as block_text_columns counts them. By resistance, with no
// origin and no options, the row is setup, station, line, x, y, k, resistance, rhoa: eight
// columns, or nine with voltage and current.
std::vector<std::string> block_own_columns(const SurveySetups& survey, bool by_resistance,
                                           bool level, bool derived, bool decay, bool master) {
  std::vector<std::string> names = {"setup", "station", "line", "x", "y"};
  if (survey.grid.has_origin) {
    names.emplace_back("easting");
    names.emplace_back("northing");
  }
  names.emplace_back("k");
  if (by_resistance) {
    names.emplace_back("resistance");
  } else {
    names.emplace_back("voltage");
    names.emplace_back("current");
  }
  names.emplace_back("rhoa");
  if (level) {
    for (const char* name :
         {"rhoa_levelled", "level_factor", "chargeability_levelled", "level_offset"}) {
      names.emplace_back(name);
    }
  }
  for (std::string& name : block_derived_numbers(derived, decay, master)) {
    names.push_back(std::move(name));
  }
  if (decay) names.emplace_back("decay_flag");
  return names;
}

namespace {

// Passed field j of a reading: after its own cells and rho_a.
std::string_view passed_text(const BlockFile& file, const BlockReading& r, std::size_t j) {
  // A resistance reading has one cell of its own and a voltage and current reading two, then
  // rho_a. Passed field 1 is therefore cell 3 in the first case and cell 4 in the second.
  return r.cell((file.columns.by_resistance ? 2 : 3) + j);
}

}  // namespace

// file.decay and file.passed_at come from merge_block_columns(); until it has run, decay is false
// and the result is empty. The batch r points to must still hold the row's texts.
DecayWindows block_windows(const BlockFile& file, const BlockReading& r) {
  if (!file.decay) return {};
  return passed_windows(file.columns, file.passed_at, file.delimiter,
                        [&](std::size_t j) { return passed_text(file, r, j); });
}

DecayFit block_decay(const BlockFile& file, const BlockReading& r) {
  if (!file.decay) return {};
  return passed_decay(file.columns, file.passed_at, file.delimiter,
                      [&](std::size_t j) { return passed_text(file, r, j); });
}

std::string merge_block_columns(std::vector<BlockFile>& files, std::vector<std::string>& passed) {
  passed.clear();
  for (BlockFile& file : files) {
    if (file.columns.by_resistance != files.front().columns.by_resistance) {
      return file.name + ": its readings are " +
             (file.columns.by_resistance ? "resistances" : "voltages and currents") +
             ", those of " + files.front().name + " are not; a survey's readings are given alike";
    }
    const ReadingColumns& c = file.columns;
    // The search covers all files, not just the first, since the first may have no chargeability.
    // With none, ms and mV/V in three files, the second is refused and the third named as the
    // other.
    const auto other = std::find_if(files.begin(), files.end(), [&](const BlockFile& f) {
      return f.columns.chargeability >= 0 && f.columns.chargeability_ms != c.chargeability_ms;
    });
    if (c.chargeability >= 0 && other != files.end()) {
      return file.name + ": its chargeability is in " + (c.chargeability_ms ? "ms" : "mV/V") +
             ", that of " + other->name + " in " + (c.chargeability_ms ? "mV/V" : "ms") +
             "; the two are never mixed";
    }
    file.merged.clear();
    file.passed_at.assign(file.names.size(), -1);
    // A window counts only when both its value and its length have a column; fewer than three such
    // windows and no decay is judged for the file.
    file.decay =
        std::count_if(c.windows.begin(), c.windows.end(), [](const ReadingColumns::Window& w) {
          return w.value >= 0 && w.length >= 0;
        }) >= 3;
    for (std::size_t j = 0; j < c.passed.size(); ++j) {
      const auto column = static_cast<std::ptrdiff_t>(c.passed[j]);
      // The inverse of c.passed: with columns 4 and 6 passed, passed_at[4] is 0, passed_at[6] is 1
      // and the rest stay -1.
      file.passed_at[c.passed[j]] = static_cast<std::ptrdiff_t>(j);
      if (column == c.setup) {
        // The -1 keeps merged in step with c.passed, one entry for each passed column, so that j
        // indexes both.
        file.merged.push_back(-1);
        continue;
      }
      if (column == c.chargeability) file.chargeability = static_cast<std::ptrdiff_t>(j);
      if (column == c.deviation) file.deviation = static_cast<std::ptrdiff_t>(j);
      if (column == c.deviation_m) file.deviation_m = static_cast<std::ptrdiff_t>(j);
      const auto at = std::find(passed.begin(), passed.end(), c.passed_names[j]);
      // For a new name, at is the end, so the difference is the place the push below will give it:
      // with two names kept, a third gets 2. It must be taken before the push, which may
      // invalidate at.
      file.merged.push_back(at - passed.begin());
      if (at == passed.end()) passed.push_back(c.passed_names[j]);
    }
  }
  return {};
}

// Row readers keep a pointer to table.whole, so this has to finish before any thread starts
// reading rows.
void keep_whole_tables(std::vector<SetupTable>& tables, bool exact_dipole) {
  for (SetupTable& table : tables) {
    table.whole = KLookup::whole_table(table.frame->layout(), table.shape, exact_dipole);
  }
}

// A row's setup, station and line, named as the crew names them, checked
// against that setup; then its reading, with the K of that setup's table.

bool BlockRows::take(const BlockFile& file, const std::vector<std::string_view>& fields,
                     std::int64_t number, RowFault& fault, BlockReading& out, ReadingBatch& batch) {
  const ReadingColumns& c = file.columns;
  // Checked first because the column numbers used below index fields directly. The -1 marks a
  // fault of the row as a whole, not of one column.
  if (fields.size() != file.names.size()) {
    fault = {-1, field_count_problem(fields.size(), file.names.size())};
    return false;
  }
  // The 0 is never used as a setup: a file without one has a setup column, which replaces it
  // below. Where a file has both, the row's own setup wins.
  std::size_t setup = file.setup.value_or(0);
  if (c.setup >= 0) {
    const std::string_view id = fields[static_cast<std::size_t>(c.setup)];
    const std::optional<std::size_t> found = find_setup(survey_, id);
    if (!found) {
      fault = {c.setup, "setup '" + printable(trimmed(id)) + "' is not one of " + survey_.path +
                            " (" + setup_ids(survey_) + ")"};
      return false;
    }
    setup = *found;
  }
  const SetupTable& table = tables_[setup];
  out.setup = setup;
  // Must come before the station and line are swapped below, since it writes their layout numbers
  // into converted_.
  if (!place(*table.frame, c, fields, fault, out)) return false;
  // Keyed by the file's address, so the BlockFile objects must stay where they are while this
  // reader is in use.
  std::unique_ptr<ReadingRows>& rows = rows_[{&file, setup}];
  if (!rows) {
    RowRules rules{
        c, file.names.size(), file.voltage_shift, file.current_shift, file.delimiter, strict_};
    rows = std::make_unique<ReadingRows>(std::move(rules), table.frame->layout(), table.shape,
                                         *table.grid, exact_dipole_, &table.whole);
  }
  // The row as the setup's layout numbers its station and line.
  numbered_.assign(fields.begin(), fields.end());
  // These are views into converted_, which the next row overwrites; the caller's fields stay as
  // they were.
  numbered_[static_cast<std::size_t>(c.station)] = {converted_[0].data(), converted_size_[0]};
  numbered_[static_cast<std::size_t>(c.line)] = {converted_[1].data(), converted_size_[1]};
  out.batch = &batch;
  // ends holds one entry more than there are cells, so after five cells it has six and this row
  // starts at cell 5. Both positions are taken before the reader appends to the batch.
  out.first_text = batch.ends.size() - 1;
  out.index = batch.readings.size();
  if (!rows->take(numbered_, number, batch, fault)) return false;
  // The passed fields follow the reading's own and rho_a.
  const auto passed = [&](std::ptrdiff_t j) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    if (j < 0) return none;
    const std::size_t at = (c.by_resistance ? 2 : 3) + static_cast<std::size_t>(j);
    // A passed field that does not read as a number becomes NaN, as a missing column does; it does
    // not make the row bad.
    return field_real(out.cell(at), file.delimiter).value_or(none);
  };
  out.m = passed(file.chargeability);
  out.deviation = passed(file.deviation);
  out.deviation_m = passed(file.deviation_m);
  return true;
}

bool BlockRows::place(const SetupFrame& frame, const ReadingColumns& c,
                      const std::vector<std::string_view>& fields, RowFault& fault,
                      BlockReading& out) {
  const CrewGrid& grid = survey_.grid;
  std::string problem;
  const auto x =
      name_value(fields[static_cast<std::size_t>(c.station)], grid.stations, "station", problem);
  // The line is looked up only once the station has been understood, so problem speaks of the
  // column that fault names.
  const auto y =
      x ? name_value(fields[static_cast<std::size_t>(c.line)], grid.lines, "line", problem)
        : std::nullopt;
  if (!x || !y) {
    fault = {x ? c.line : c.station, problem};
    return false;
  }
  // Names are resolved in two steps: first to a value on the crew's grid, then to this setup's own
  // number for it, which is missing when the setup does not read that value.
  const std::optional<std::int64_t> station = frame.station_of(*x), line = frame.line_of(*y);
  const SetupPlan& plan = frame.plan();
  if (!station) {
    fault = {c.station, "station " + name_text(*x, grid.stations) + " is not one setup " +
                            printable(plan.id) + " reads (" +
                            name_text(plan.station_from, grid.stations) + " to " +
                            name_text(plan.station_to, grid.stations) + " every " +
                            plain_string(grid.station_spacing) + ")"};
    return false;
  }
  if (!line) {
    fault = {c.line, "line " + name_text(*y, grid.lines) + " is not one setup " +
                         printable(plan.id) + " reads (" + name_text(plan.line_from, grid.lines) +
                         " to " + name_text(plan.line_to, grid.lines) + " every " +
                         plain_string(grid.line_spacing) + ")"};
    return false;
  }
  out.x = *x;
  out.y = *y;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::int64_t value = i == 0 ? *station : *line;
    // to_chars writes no terminator, hence the stored size. A 64-bit integer takes at most 20
    // characters with its sign, so 24 always suffice.
    converted_size_[i] = static_cast<std::size_t>(
        std::to_chars(converted_[i].data(), converted_[i].data() + 24, value).ptr -
        converted_[i].data());
  }
  return true;
}

// Only a place another setup's stations and lines reach can pair: the
// others are counted and not kept.
bool BlockLevels::shared(const BlockReading& r) const {
  for (std::size_t s = 0; s < survey_.setups.size(); ++s) {
    if (s == r.setup) continue;
    const SetupPlan& p = survey_.setups[s].plan();
    // A setup may run downwards: stations from 40 to 0 give the range 0 to 40. Only the range is
    // tested, ends included, so a place between the other setup's stations also counts as shared.
    const auto [x_lo, x_hi] = std::minmax(p.station_from, p.station_to);
    const auto [y_lo, y_hi] = std::minmax(p.line_from, p.line_to);
    if (r.x >= x_lo && r.x <= x_hi && r.y >= y_lo && r.y <= y_hi) return true;
  }
  return false;
}

void BlockLevels::add(const BlockReading& r) {
  // Counted before the shared test, because fit() passes on the number of all readings of each
  // setup, not just the kept ones.
  ++counts_[r.setup];
  if (!shared(r)) return;
  const auto [at, added] = places_.try_emplace(Key{r.setup, r.x, r.y});
  if (added) order_.push_back(at->first);
  Place& p = at->second;
  // The logarithm needs a positive rho_a. A reading without one can still add its chargeability,
  // which is why the two have separate counts.
  if (r.reading().has_rhoa && r.reading().rhoa > 0) {
    p.log_rhoa += std::log(r.reading().rhoa);
    ++p.rhoa_count;
  }
  if (is_finite(r.m)) {
    p.m += r.m;
    ++p.m_count;
  }
}

Levels BlockLevels::fit(std::optional<std::size_t> reference) const {
  OverlapPoints points;
  constexpr double none = std::numeric_limits<double>::quiet_NaN();
  // Goes by order_, not the hash map, so the points are added in the order first read whatever the
  // hashing.
  for (const Key& key : order_) {
    const Place& p = places_.at(key);
    // The exponential of the mean logarithm is the geometric mean: rho_a of 10 and 1000 give 100,
    // not 505. A quantity with no usable reading goes in as NaN.
    points.add(static_cast<std::uint32_t>(key.setup), static_cast<double>(key.x),
               static_cast<double>(key.y), survey_.setups[key.setup].plan().mn,
               p.rhoa_count > 0 ? std::exp(p.log_rhoa / static_cast<double>(p.rhoa_count)) : none,
               p.m_count > 0 ? p.m / static_cast<double>(p.m_count) : none);
  }
  // The caller's choice comes before the survey file's; if several setups are marked there, the
  // last one is taken.
  if (!reference) {
    for (std::size_t s = 0; s < survey_.setups.size(); ++s) {
      if (survey_.setups[s].plan().reference) reference = s;
    }
  }
  return fit_levels(counts_, points.pairs(), reference);
}

}  // namespace rhofac::tools
