/*
 * Two readers go over a readings file ahead of the reading that writes rows, and a third function
 * turns the first one's result into report tables. level_pass walks the rows one by one, gathers
 * points per setup and hands their pairs to the fit. master_pass splits the file into batches,
 * works each one out on its own and merges the results in file order. Setups are known by the
 * index SetupIds gives them, and the per-setup vectors run parallel to it. Both passes return an
 * empty string on success, else the message, and on a message the results may be partly filled.
 */
#include "commands/level_pass.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "io/fields.hpp"
#include "io/output_files.hpp"
#include "io/pipeline.hpp"
#include "io/readings.hpp"
#include "io/text.hpp"
#include "numbers/numbers.hpp"
#include "survey/reading_loop.hpp"

namespace rhofac::tools {

namespace {

// A readings file opened again, past its header.
struct ReadAgain {
  InputFile input;
  // Emplaced only once input is open; declared after input, so it is destroyed before it.
  std::optional<CsvReader> reader;
  // Empty, or why it could not be.
  std::string open(const std::string& path, const std::string& file) {
    std::string error;
    if (!input.open(path, error)) return "--readings " + error;
    reader.emplace(input, file);
    std::vector<std::string> names;
    if (!reader->header(names, error)) return error;
    return {};
  }
};

}  // namespace

std::string level_pass(const LevelPassInput& in, LevelPassFound& found) {
  // An alias, so setups numbered during the pass land straight in found and its other vectors can
  // be indexed by the same numbers.
  SetupIds& ids = found.ids;
  ReadAgain again;
  if (std::string problem = again.open(in.path, in.file); !problem.empty()) return problem;
  CsvReader& reader = *again.reader;
  std::string error;
  OverlapPoints points;
  std::vector<std::int64_t> readings;
  std::vector<std::string_view> fields;
  // One record reused for every row: take fills it and keep reads it, together with fields, so
  // keep is only meaningful right after take has accepted that row.
  PositionReading r;
  BadRows bad;                 // said by the second reading, which writes the rows
  std::optional<bool> ground;  // the frame the setups meet in, from the first reading
  auto take = [&](const std::vector<std::string_view>& row, std::int64_t number, RowFault& fault) {
    return in.rows.take(row, number, r, fault);
  };
  auto keep = [&] {
    if (in.setup_column >= fields.size()) return;
    const std::size_t setup = ids.index(fields[in.setup_column]);
    // A setup index seen for the first time grows readings and adds one A and B entry. The two
    // stay in step only while each new setup gets the next free number.
    if (readings.size() <= setup) {
      readings.resize(setup + 1, 0);
      found.ab.push_back({r.at[0].x, r.at[0].y, r.at[1].x, r.at[1].y});
    }
    ++readings[setup];
    // Tests whether the optional is set, not its value. The first kept reading decides for the
    // whole pass, since middles taken in different frames could not be compared.
    if (!ground) ground = has_ground_position(r);
    const std::array<double, 2> at =
        *ground ? ground_middle(r)
                : std::array<double, 2>{(r.at[2].x + r.at[3].x) / 2, (r.at[2].y + r.at[3].y) / 2};
    // Entries 2 and 3 of at are the dipole's ends. With x of 20 and 30 and equal y, the length is
    // 10 and the plain middle above is at x 25.
    const double mn = std::hypot(r.at[3].x - r.at[2].x, r.at[3].y - r.at[2].y);
    // Stays NaN when there is no chargeability column, the row is too short or the field does not
    // parse; the point is still added for its resistivity.
    double m = std::numeric_limits<double>::quiet_NaN();
    if (in.chargeability_column >= 0 &&
        static_cast<std::size_t>(in.chargeability_column) < fields.size()) {
      m = field_real(fields[static_cast<std::size_t>(in.chargeability_column)], in.delimiter)
              .value_or(m);
    }
    points.add(static_cast<std::uint32_t>(setup), at[0], at[1], mn, r.rhoa, m);
  };
  take_readings(reader, fields, error, bad, take, keep, [] { return false; });
  // A fault that ends the file is said by the second reading too.
  std::optional<std::size_t> reference;
  if (!in.reference.empty()) {
    // Looked up only after the whole file is read, because ids learns the setups from the rows.
    reference = ids.find(in.reference);
    if (!reference) {
      std::string known;
      // Lists at most 20 setups, to keep the message short in a file of many.
      for (std::size_t s = 0; s < ids.size() && s < 20; ++s) {
        known += (s == 0 ? "" : ", ") + printable(ids.id(s));
      }
      return "--reference-setup " + printable(in.reference) + ": no reading of " + in.file +
             " is of that setup" + (known.empty() ? std::string() : "; its setups are " + known);
    }
  }
  // An unset reference leaves the choice to the fit.
  found.levels = fit_levels(readings, points.pairs(), reference);
  return {};
}

namespace {

// A run of the file's lines for the master decays' first reading: worked
// out into masters of the batch's own, by the setups in the order the
// batch first names them, and merged in the file's order.
struct MasterBatch {
  // A batch is limited both by lines and by bytes, 4096 and 1,048,576, so long rows do not make it
  // grow with the line count alone.
  static constexpr std::size_t lines_max = 4096;
  static constexpr std::size_t bytes_max = std::size_t{1} << 20;
  TakenLines taken;
  std::vector<std::string_view> fields;
  MasterDecays masters;
  SetupIds setups;
};

}  // namespace

std::string master_pass(const MasterPassInput& in, SetupIds& ids, MasterDecays& masters) {
  ReadAgain again;
  if (std::string problem = again.open(in.path, in.file); !problem.empty()) return problem;
  CsvReader& reader = *again.reader;
  std::string error;
  // Clamped so that -1 does not wrap to a huge index; with no group column the value is never
  // used, as each use checks group_column first.
  const auto setup = static_cast<std::size_t>(std::max<std::ptrdiff_t>(in.group_column, 0));
  auto take = [&](MasterBatch& batch) {
    return batch.taken.take(reader, MasterBatch::lines_max, MasterBatch::bytes_max);
  };
  // Changes nothing but its own batch, so batches can be worked on at the same time without a
  // lock. The shared ids and masters are touched in commit alone.
  auto work = [&](MasterBatch& batch) {
    // Emptied first, so that a batch object used again does not count its earlier rows twice.
    batch.masters.clear();
    batch.setups = SetupIds{};
    TakenRows rows(batch.taken);
    std::string bad;  // a row that cannot be split is said by the second reading
    std::array<double, decay_windows_max> centres{};
    for (int got; (got = rows.row(batch.fields, bad)) != 0;) {
      // A negative result is a row that could not be split, which is skipped; zero ends the batch.
      if (got < 0) continue;
      const std::vector<std::string_view>& fields = batch.fields;
      const auto field = [&](std::ptrdiff_t column) {
        // A column of -1 becomes the largest size_t here, so it fails the bounds check and reads
        // as an empty field, like a column past the end of a short row.
        const auto c = static_cast<std::size_t>(column);
        return c < fields.size() ? fields[c] : std::string_view();
      };
      const DecayWindows w = decay_windows(in.columns, in.delimiter, field);
      const double m_windows = windows_mean(w.values(), w.lengths());
      // Written as a negation so that a NaN mean is dropped along with zero and negative ones.
      if (!(m_windows > 0.0)) continue;
      decay_centres(w.lengths(), w.delay, std::span<double>(centres.data(), w.count));
      if (in.group_column >= 0 && setup >= fields.size()) continue;  // a bad row
      const std::size_t group = in.group_column >= 0 ? batch.setups.index(fields[setup]) : 0;
      batch.masters.add(group, w.values(), std::span<const double>(centres.data(), w.count),
                        m_windows);
    }
  };
  auto commit = [&](MasterBatch& batch) {
    // A batch with a read error is not merged, and returning false reports the failure to the
    // runner; the message is returned after the run.
    if (!batch.taken.error.empty()) {
      error = batch.taken.error;
      return false;
    }
    for (std::size_t g = 0; g < batch.masters.groups(); ++g) {
      // Translates the batch's own group number into the file's. If a batch names S2 then S1 while
      // ids already has S1 as 0 and S2 as 1, its group 0 merges into 1 and its group 1 into 0.
      masters.merge(in.group_column >= 0 ? ids.index(batch.setups.id(g)) : 0, batch.masters, g);
    }
    return true;
  };
  run_ordered<MasterBatch>(in.threads, take, work, commit);
  if (!error.empty()) return error;
  // Runs once, after the last merge, and is skipped when an error ended the pass.
  masters.settle();
  return {};
}

namespace {

const char* how_text(LevelHow how) {
  switch (how) {
    case LevelHow::reference:
      return "reference";
    case LevelHow::levelled:
      return "levelled";
    case LevelHow::no_overlap:
      return "no overlap";
    case LevelHow::own_reference:
      return "reference of its own group";
  }
  // Reached only by a value that is none of the enumerators above.
  return "";
}

}  // namespace

ReportSection levelling_section(const LevelPassFound& found) {
  const Levels& levels = found.levels;
  ReportSection section;
  section.heading = "Setups and levelling";
  section.text =
      "Each setup's \u03c1a multiplied by its factor and its chargeability shifted by its "
      "offset, fitted over the overlap pairs of every setup at once (readings of two setups "
      "within half the shorter dipole of each other), setup " +
      found.ids.id(levels.reference) +
      " left as it is. Ratios and differences are medians; the spread is 1.4826 times the "
      "median absolute deviation of the levelled pairs.";
  ReportTable setups{"Setups",
                     {"setup", "A", "B", "readings", "overlap pairs", "\u03c1a factor",
                      "chargeability offset", "how"},
                     {}};
  for (std::size_t s = 0; s < levels.setups.size(); ++s) {
    const SetupLevel& level = levels.setups[s];
    const std::array<double, 4>& ab = found.ab[s];
    // ab_names may be empty or shorter than the setups; a setup without names shows its
    // coordinates instead.
    const bool named = s < found.ab_names.size();
    setups.rows.push_back(
        {found.ids.id(s),
         named ? found.ab_names[s][0] : rounded_text(ab[0], 8) + ", " + rounded_text(ab[1], 8),
         named ? found.ab_names[s][1] : rounded_text(ab[2], 8) + ", " + rounded_text(ab[3], 8),
         grouped(level.readings), grouped(level.pairs), rounded_text(level.factor),
         level.m_how == LevelHow::no_overlap ? std::string("\u2013") : rounded_text(level.offset),
         how_text(level.how)});
  }
  ReportTable overlaps{"Overlaps",
                       {"setups", "pairs", "\u03c1a ratio", "levelled", "spread",
                        "chargeability difference", "levelled", "spread"},
                       {}};
  for (const OverlapStats& o : levels.overlaps) {
    // Resistivity and chargeability pairs are counted apart, so either half of a row can be
    // dashes. With 0 and 9 pairs the row shows 9 pairs, dashes for resistivity and figures for
    // chargeability.
    const bool rho = o.pairs > 0, m = o.m_pairs > 0;
    const std::string none = "\u2013";
    overlaps.rows.push_back(
        {found.ids.id(o.a) + " / " + found.ids.id(o.b), grouped(std::max(o.pairs, o.m_pairs)),
         rho ? rounded_text(o.ratio) : none, rho ? rounded_text(o.ratio_levelled) : none,
         rho ? rounded_text(o.spread_percent, 2) + " %" : none, m ? rounded_text(o.offset) : none,
         m ? rounded_text(o.offset_levelled) : none, m ? rounded_text(o.m_spread, 2) : none});
  }
  section.tables.push_back(std::move(setups));
  if (!overlaps.rows.empty()) section.tables.push_back(std::move(overlaps));
  return section;
}

}  // namespace rhofac::tools
