// The readings of a block of setups, row by row, as the tool and the
// bindings read them: each file's columns, each row's setup, station and
// line by the crew's names, the reading with the K of its own setup's
// table, and the levels of the setups from the places two of them read.
// Where the rows come from and where they go are the caller's.
#ifndef RHOFAC_SURVEY_BLOCK_ROWS_HPP
#define RHOFAC_SURVEY_BLOCK_ROWS_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "survey/decay.hpp"
#include "survey/k_lookup.hpp"
#include "survey/levelling.hpp"
#include "survey/placement.hpp"
#include "survey/position_rows.hpp"
#include "survey/reading_rows.hpp"
#include "survey/readings.hpp"
#include "survey/setups_file.hpp"

namespace rhofac::tools {

// A setup's table as the readings use it: its shape, grid and K.
struct SetupTable {
  const SetupFrame* frame = nullptr;
  TableShape shape{};
  std::unique_ptr<Grid> grid;
  std::unique_ptr<KLookup> lookup;
  // The whole table where it is small and keep_whole_tables() made it:
  // shared by the readers of rows on every thread.
  std::vector<float> whole;
};

// Computes each table's whole, for readers on several threads to share.
void keep_whole_tables(std::vector<SetupTable>& tables, bool exact_dipole);

// A setup's placement labelled with the grid's coordinate reference system
// and length unit, or where the grid gives none, shown's.
Placement labelled_placement(const SetupFrame& setup, const CrewGrid& grid, const Placement& shown);

// Every setup's table, labelled as shown says (its coordinate reference
// system and length unit, where the grid gives none); empty, or why a
// setup has no table.
std::string setup_tables(const SurveySetups& survey, std::int64_t max_values, bool exact_dipole,
                         const Placement& shown, std::vector<SetupTable>& out);

// A readings file of the block: its header's columns, and the setup it is
// of (none: each row names its own in a setup column).
struct BlockFile {
  std::string path, name;
  std::optional<std::size_t> setup;
  std::vector<std::string> names;
  ReadingColumns columns;
  int voltage_shift = 0, current_shift = 0;
  char delimiter = ',';
  std::ptrdiff_t chargeability = -1;                // among the file's passed columns
  std::ptrdiff_t deviation = -1, deviation_m = -1;  // the stacking deviations, likewise
  // Each of the file's columns' place among its passed ones (-1: not
  // passed), and whether it has IP windows enough to judge a decay by.
  std::vector<std::ptrdiff_t> passed_at;
  bool decay = false;
  // Each passed column's place among the rows' passed ones (-1: the setup
  // column, which is the rows' own).
  std::vector<std::ptrdiff_t> merged;
};

// The columns of a file's header (names), with the units given; empty, or
// what is wrong with them.
std::string block_columns(BlockFile& file, const std::vector<ColumnChoice>& choices,
                          const UnitGiven& voltage, const UnitGiven& current, char delimiter);

// The files' passed columns merged by name, each once, into passed (the
// rows' own setup column left out); empty, or what is wrong (files whose
// readings are not given alike).
std::string merge_block_columns(std::vector<BlockFile>& files, std::vector<std::string>& passed);

// The rows' own columns, before the files' passed ones: setup, station and
// line (the crew's names, text), then numbers: x, y, [easting, northing],
// k, voltage and current or resistance, rhoa, and with level the levelled
// rhoa and chargeability with their corrections.
// With derived, the figures derived from the chargeability in mV/V
// (m_normalised, metal_factor), and with decay, each reading's decay
// (m_windows, decay_b, decay_rms, with master decay_deviation, then
// decay_flag), after those.
std::vector<std::string> block_own_columns(const SurveySetups& survey, bool by_resistance,
                                           bool level, bool derived = false, bool decay = false,
                                           bool master = false);
// The numbers among the derived and decay columns, as map quantities.
std::vector<std::string> block_derived_numbers(bool derived, bool decay, bool master);
// How many of them are text, first.
constexpr std::size_t block_text_columns = 3;

// One reading: its setup and grid point, the reading and its texts in a
// batch (its cells from first_text: the reading's own, rho_a, the file's
// passed fields), and its chargeability.
struct BlockReading {
  std::size_t setup = 0;
  std::int64_t x = 0, y = 0;
  const ReadingBatch* batch = nullptr;
  std::size_t index = 0, first_text = 0;
  double m = 0;  // NaN: none
  // The stacking deviations of rho_a (percent) and of m (mV/V); NaN: none.
  double deviation = 0, deviation_m = 0;
  DecayFit decay;  // where the caller judged it (block_decay)
  const Reading& reading() const { return batch->readings[index]; }
  std::string_view cell(std::size_t c) const { return batch->cell(first_text + c); }
};

// A reading's IP windows and its decay, judged against its chargeability,
// from its file's windows (none where the file has too few).
DecayWindows block_windows(const BlockFile& file, const BlockReading& r);
DecayFit block_decay(const BlockFile& file, const BlockReading& r);

// The rows of a block's files as one reader (one thread) reads them: each
// file's rows of each setup with a reader of their own, made when first met.
class BlockRows {
 public:
  BlockRows(const SurveySetups& survey, const std::vector<SetupTable>& tables, bool strict,
            bool exact_dipole)
      : survey_(survey), tables_(tables), strict_(strict), exact_dipole_(exact_dipole) {}
  // Reads a row of file into the end of batch and out; false, with the
  // fault, when the row is bad.
  bool take(const BlockFile& file, const std::vector<std::string_view>& fields, std::int64_t number,
            RowFault& fault, BlockReading& out, ReadingBatch& batch);

 private:
  bool place(const SetupFrame& frame, const ReadingColumns& c,
             const std::vector<std::string_view>& fields, RowFault& fault, BlockReading& out);
  const SurveySetups& survey_;
  const std::vector<SetupTable>& tables_;
  bool strict_, exact_dipole_;
  // A row's station and line as the layout numbers them, and the row with
  // them: made once.
  std::array<std::array<char, 24>, 2> converted_{};
  std::array<std::size_t, 2> converted_size_{};
  std::vector<std::string_view> numbered_;
  std::map<std::pair<const BlockFile*, std::size_t>, std::unique_ptr<ReadingRows>> rows_;
};

// The levels of a block's setups: a setup's repeated readings of one
// station and line are one place (the geometric mean of their rho_a, the
// mean of their chargeability), and only places another setup reaches are
// kept, so that what is kept grows with the places setups share, not with
// the readings.
class BlockLevels {
 public:
  explicit BlockLevels(const SurveySetups& survey)
      : survey_(survey), counts_(survey.setups.size(), 0) {}
  void add(const BlockReading& r);
  // reference: the setup kept as it is; none: the survey file's, else the
  // one of most readings.
  Levels fit(std::optional<std::size_t> reference) const;

 private:
  bool shared(const BlockReading& r) const;
  struct Place {
    double log_rhoa = 0, m = 0;
    std::int64_t rhoa_count = 0, m_count = 0;
  };
  struct Key {
    std::size_t setup;
    std::int64_t x, y;
    bool operator==(const Key&) const = default;
  };
  struct Hash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::int64_t>()(k.x * 1000003 + k.y) ^
             static_cast<std::size_t>(k.setup * 0x9E3779B97F4A7C15ULL);
    }
  };
  const SurveySetups& survey_;
  std::vector<std::int64_t> counts_;
  std::unordered_map<Key, Place, Hash> places_;
  std::vector<Key> order_;  // the places in the order first read
};

}  // namespace rhofac::tools

#endif  // RHOFAC_SURVEY_BLOCK_ROWS_HPP
