// The C face of a block of setups: a survey file's setups and their
// readings, read with the survey library's own rows and levels, into a
// table of named columns as the tool writes them.
#include <array>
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
#include "numbers/numbers.hpp"
#include "rhofac/survey.h"
#include "survey/block_rows.hpp"
#include "survey/levelling.hpp"
#include "survey/reading_loop.hpp"
#include "survey/setups_file.hpp"

// Reads a block's survey file and readings into named columns, then hands them out through plain C
// calls. rhofac_survey_read_block drives a BlockRead: open() checks the survey file and the
// readings' headers, and read() goes through the rows, twice when levels are wanted. The finished
// block belongs to the caller, who reads columns by index and frees it; the pointers the accessors
// return point into the block and last no longer than it does.
struct rhofac_survey_block {
  // One column, either numbers or text. A numeric one has a value a row in numbers. A text one has
  // its cells joined in text, cell i running from ends[i] to ends[i + 1]: the cells L1, an empty
  // one and AB give the text L1AB and the ends 0, 2, 2, 4.
  struct Column {
    std::string name;
    bool numeric = true;
    std::vector<double> numbers;
    std::string text;
    std::vector<std::uint64_t> ends{0};
  };
  std::vector<Column> columns;
  std::size_t rows = 0;
  std::vector<std::string> notes;
};

namespace {

using namespace rhofac;
using namespace rhofac::tools;

// The block as it is read: its setups, tables, files and rows.
class BlockRead {
 public:
  // Keeps references to the block and the reason buffer, which must both outlive this object.
  BlockRead(rhofac_survey_block& out, char* reason, std::size_t size)
      : out_(out), reason_(reason), size_(size) {}
  // Must return 0 before read() is called, which needs the files, tables and rows set up here.
  int open(const char* path, const char* readings);
  int read(bool level, const char* reference);

 private:
  // Every file's rows, each reading to take; bad rows gathered.
  template <typename Take>
  int each_reading(Take&& take);
  void columns(bool level);
  // Appends one row, a value to each column; columns() must have made them first.
  void add(const BlockReading& r, const BlockFile& file, const Levels* levels);
  SurveySetups survey_;
  std::vector<SetupTable> tables_;
  std::vector<BlockFile> files_;
  // Names of the readings files' other columns, merged over the files and written last as text.
  std::vector<std::string> passed_;
  bool derived_ = false, decay_ = false;  // the figures derived and the decays (block_own_columns)
  // Empty until the end of open(), because it is built from the setups and tables read there.
  std::optional<BlockRows> rows_;
  BadRows bad_;
  rhofac_survey_block& out_;
  char* reason_;
  std::size_t size_;
};

// Checks everything that can be known before the first row: the survey file, its setups and
// tables, then each readings file's header and columns. Any problem ends it with
// RHOFAC_SURVEY_BAD_FILE and the reason in the caller's buffer.
int BlockRead::open(const char* path, const char* readings) {
  std::string text, error;
  if (!read_whole_file(path, text, error)) {
    return refuse(RHOFAC_SURVEY_BAD_FILE, "survey file " + error, reason_, size_);
  }
  if (std::string problem = read_setups(text, path, survey_); !problem.empty()) {
    return refuse(RHOFAC_SURVEY_BAD_FILE, problem, reason_, size_);
  }
  if (!survey_.any()) {
    return refuse(RHOFAC_SURVEY_BAD_FILE,
                  printable(path) + ": no [[setup]]; a block's survey file lists its setups",
                  reason_, size_);
  }
  if (std::string problem =
          setup_tables(survey_, std::int64_t{100'000'000}, false, Placement{}, tables_);
      !problem.empty()) {
    return refuse(RHOFAC_SURVEY_BAD_FILE, problem, reason_, size_);
  }
  // Files listed under a setup carry that setup's index; the separate readings file carries none.
  auto file_of = [&](const std::string& name, std::optional<std::size_t> setup) {
    BlockFile file;
    file.path = file.name = name;
    file.setup = setup;
    files_.push_back(std::move(file));
  };
  for (std::size_t s = 0; s < survey_.setups.size(); ++s) {
    for (const std::string& file : survey_.setups[s].plan().readings) file_of(file, s);
  }
  if (readings != nullptr) file_of(readings, std::nullopt);
  // Reads the headers only. each_reading() opens the files again for their rows, so a bad header
  // in the last file is found before any row is read.
  for (BlockFile& file : files_) {
    InputFile input;
    if (!input.open(file.path, error)) {
      return refuse(RHOFAC_SURVEY_BAD_FILE, "readings " + error, reason_, size_);
    }
    CsvReader reader(input, file.name);
    if (!reader.header(file.names, error))
      return refuse(RHOFAC_SURVEY_BAD_FILE, error, reason_, size_);
    if (std::string problem =
            block_columns(file, {}, UnitGiven{0, false, "voltage unit"},
                          UnitGiven{0, false, "current unit"}, reader.delimiter());
        !problem.empty()) {
      return refuse(RHOFAC_SURVEY_BAD_FILE, reader.where() + problem, reason_, size_);
    }
  }
  // columns() takes files_.front(), so an empty list has to stop here.
  if (files_.empty()) {
    return refuse(RHOFAC_SURVEY_BAD_FILE, printable(path) + ": no readings", reason_, size_);
  }
  // Fills passed_ and, through it, the meaning of each file's merged list: the index in passed_ of
  // each of its other columns, negative for one that is not carried over.
  if (std::string problem = merge_block_columns(files_, passed_); !problem.empty()) {
    return refuse(RHOFAC_SURVEY_BAD_FILE, problem, reason_, size_);
  }
  rows_.emplace(survey_, tables_, false, false);
  return 0;
}

// Reads the files in order and calls take for each good row. An unreadable file ends the pass at
// once, while bad rows are gathered over all the files and refused together at the end. By then
// take has seen the good rows, so the caller must drop what it built when the status is not 0.
template <typename Take>
int BlockRead::each_reading(Take&& take) {
  // Levelling makes two passes; without this the second would start with the first one's count.
  bad_ = BadRows{};
  for (BlockFile& file : files_) {
    InputFile input;
    std::string error;
    if (!input.open(file.path, error)) {
      return refuse(RHOFAC_SURVEY_BAD_FILE, "readings " + error, reason_, size_);
    }
    CsvReader reader(input, file.name);
    std::vector<std::string> names;
    // Steps past the header; the names were already dealt with in open().
    if (!reader.header(names, error)) return refuse(RHOFAC_SURVEY_BAD_FILE, error, reason_, size_);
    std::vector<std::string_view> fields;
    ReadingBatch batch;
    BlockReading reading;
    // The batch is emptied and the one BlockReading refilled for each row, so take has to copy
    // what it wants to keep.
    auto row = [&](const std::vector<std::string_view>& f, std::int64_t number, RowFault& fault) {
      batch.clear();
      return rows_->take(file, f, number, fault, reading, batch);
    };
    // The last function says the batch is never full, so one call reads the file to its end.
    take_readings(
        reader, fields, error, bad_, row, [&] { take(reading, file); }, [] { return false; });
    if (!error.empty()) return refuse(RHOFAC_SURVEY_BAD_FILE, error, reason_, size_);
  }
  if (bad_.count > 0) {
    std::string text;
    for (const std::string& line : bad_.said()) text += line + "\n";
    text += bad_rows_total(bad_, survey_.path + "'s readings");
    return refuse(RHOFAC_SURVEY_BAD_ROWS, text, reason_, size_);
  }
  return 0;
}

// Lays out the columns and sets derived_ and decay_, which add() goes by. It runs once, before the
// pass that adds rows.
void BlockRead::columns(bool level) {
  auto column = [&](const std::string& name, bool numeric) {
    rhofac_survey_block::Column c;
    c.name = name;
    c.numeric = numeric;
    out_.columns.push_back(std::move(c));
  };
  derived_ = std::any_of(files_.begin(), files_.end(), [](const BlockFile& f) {
    return f.chargeability >= 0 && !f.columns.chargeability_ms;
  });
  decay_ = std::any_of(files_.begin(), files_.end(), [](const BlockFile& f) { return f.decay; });
  // The first file decides whether readings are by resistance, while add() asks each reading's own
  // file, so the files have to agree.
  const std::vector<std::string> own =
      block_own_columns(survey_, files_.front().columns.by_resistance, level, derived_, decay_);
  for (std::size_t i = 0; i < own.size(); ++i) {
    // The leading block_text_columns are text and the rest numbers, except decay_flag, which holds
    // a name.
    column(own[i], i >= block_text_columns && own[i] != "decay_flag");
  }
  for (const std::string& name : passed_) column(name, false);
}

// Values go to the columns by position, through the cursor c, so the order and the conditions here
// must match block_own_columns and then passed_. A value left out or added would put the rest of
// the row in the wrong columns.
void BlockRead::add(const BlockReading& r, const BlockFile& file, const Levels* levels) {
  const Reading& reading = r.reading();
  std::size_t c = 0;
  auto text = [&](std::string_view value) {
    rhofac_survey_block::Column& column = out_.columns[c++];
    column.text += value;
    column.ends.push_back(column.text.size());
  };
  auto number = [&](double value) { out_.columns[c++].numbers.push_back(value); };
  // Stands for a missing number, so that each numeric column still gets a value for this row.
  constexpr double none = std::numeric_limits<double>::quiet_NaN();
  text(survey_.setups[r.setup].plan().id);
  text(name_text(r.x, survey_.grid.stations));
  text(name_text(r.y, survey_.grid.lines));
  number(static_cast<double>(r.x));
  number(static_cast<double>(r.y));
  if (survey_.grid.has_origin) {
    const std::array<double, 2> g =
        survey_.grid.ground(static_cast<double>(r.x), static_cast<double>(r.y));
    number(g[0]);
    number(g[1]);
  }
  number(is_finite(reading.k) ? static_cast<double>(reading.k) : none);
  number(reading.taken ? reading.first : none);
  if (!file.columns.by_resistance) number(reading.taken ? reading.second : none);
  number(reading.has_rhoa ? reading.rhoa : none);
  if (levels != nullptr) {
    // Resistivity is levelled by a factor and chargeability by an offset: 120 with a factor of 1.1
    // becomes 132, and 8 with an offset of -0.5 becomes 7.5.
    const SetupLevel& level = levels->setups[r.setup];
    number(reading.has_rhoa ? reading.rhoa * level.factor : none);
    number(level.factor);
    number(is_finite(r.m) ? r.m + level.offset : none);
    number(file.chargeability >= 0 ? level.offset : none);
  }
  if (derived_) {
    // Chargeability over resistivity, written as it is and times 1000: 10 over 200 gives 0.05 and
    // 50.
    const double normalised = reading.has_rhoa ? r.m / reading.rhoa : none;
    number(normalised);
    number(1000.0 * normalised);
  }
  if (decay_) {
    // The decay columns exist as soon as one file has decays, so this runs for rows of the other
    // files too.
    const DecayFit fit = block_decay(file, r);
    number(fit.m_windows);
    number(fit.b);
    number(fit.rms);
    text(decay_flag_name(fit.flag));
  }
  // The file's other columns where the rows have them, by name.
  const std::size_t own_texts = file.columns.by_resistance ? 2 : 3;
  // Starts as empty views, so a merged column this file lacks gets an empty cell and its ends stay
  // in step with the rows.
  std::vector<std::string_view> passed(passed_.size());
  for (std::size_t j = 0; j < file.merged.size(); ++j) {
    if (file.merged[j] >= 0)
      passed[static_cast<std::size_t>(file.merged[j])] = r.cell(own_texts + j);
  }
  for (const std::string_view value : passed) text(value);
  ++out_.rows;
}

// Finds the reference setup, fits the levels if asked, then makes the columns and fills them. An
// unknown reference is refused, with the setups' ids, even when level is false.
int BlockRead::read(bool level, const char* reference) {
  std::optional<std::size_t> kept;
  if (reference != nullptr) {
    kept = find_setup(survey_, reference);
    if (!kept) {
      return refuse(RHOFAC_SURVEY_BAD_FILE,
                    "reference setup " + printable(reference) + ": " + survey_.path +
                        " has no such setup (" + setup_ids(survey_) + ")",
                    reason_, size_);
    }
  }
  std::optional<Levels> levels;
  // The levels depend on the readings of the whole block, so a full pass gathers them before the
  // first row can be written. That pass also refuses bad rows, before any column exists.
  if (level) {
    BlockLevels gathered(survey_);
    if (const int status =
            each_reading([&](const BlockReading& r, const BlockFile&) { gathered.add(r); });
        status != 0) {
      return status;
    }
    levels = gathered.fit(kept);
    SetupIds ids;
    for (const SetupFrame& setup : survey_.setups) ids.index(setup.plan().id);
    out_.notes = level_lines(*levels, ids);
    for (std::string& line : overlap_lines(*levels, ids)) out_.notes.push_back(std::move(line));
  }
  columns(level);
  return each_reading([&](const BlockReading& r, const BlockFile& file) {
    add(r, file, levels ? &*levels : nullptr);
  });
}

}  // namespace

// The path and block pointers must not be null; readings and reference may be. On success the
// caller owns *block and frees it with rhofac_survey_block_free; on failure *block is null and the
// partly filled block is deleted here.
int rhofac_survey_read_block(const char* path, const char* readings, int32_t level,
                             const char* reference, rhofac_survey_block** block, char* reason,
                             size_t reason_size) {
  *block = nullptr;
  // An exception must not reach a C caller, so it becomes a status.
  try {
    auto out = std::make_unique<rhofac_survey_block>();
    BlockRead read(*out, reason, reason_size);
    if (const int status = read.open(path, readings); status != 0) return status;
    if (const int status = read.read(level != 0, reference); status != 0) return status;
    *block = out.release();
    return 0;
  } catch (const std::bad_alloc&) {
    return refuse(RHOFAC_SURVEY_NO_MEMORY, "out of memory", reason, reason_size);
  } catch (...) {
    // Any other exception shares the no-memory status, and the reason text tells the two apart.
    return refuse(RHOFAC_SURVEY_NO_MEMORY, "an unexpected failure", reason, reason_size);
  }
}

// Takes null too, as delete does.
void rhofac_survey_block_free(rhofac_survey_block* block) { delete block; }

size_t rhofac_survey_block_rows(const rhofac_survey_block* block) { return block->rows; }

size_t rhofac_survey_block_columns(const rhofac_survey_block* block) {
  return block->columns.size();
}

// Null for an index past the last column. The numeric flag tells the caller whether to ask for
// numbers or for texts.
const char* rhofac_survey_block_column(const rhofac_survey_block* block, size_t column,
                                       int32_t* numeric) {
  if (column >= block->columns.size()) return nullptr;
  if (numeric != nullptr) *numeric = block->columns[column].numeric ? 1 : 0;
  return block->columns[column].name.c_str();
}

// The caller's array needs room for as many doubles as the block has rows. Nothing is written for
// a text column or an index out of range.
void rhofac_survey_block_numbers(const rhofac_survey_block* block, size_t column, double* values) {
  if (column >= block->columns.size() || !block->columns[column].numeric) return;
  const std::vector<double>& numbers = block->columns[column].numbers;
  std::copy(numbers.begin(), numbers.end(), values);
}

// Returns the joined cells and points *ends at rows + 1 offsets, the first of them 0. For a
// numeric column or a bad index it returns null and leaves *ends as it was.
const char* rhofac_survey_block_texts(const rhofac_survey_block* block, size_t column,
                                      const uint64_t** ends) {
  if (column >= block->columns.size() || block->columns[column].numeric) return nullptr;
  *ends = block->columns[column].ends.data();
  return block->columns[column].text.c_str();
}

size_t rhofac_survey_block_note_count(const rhofac_survey_block* block) {
  return block->notes.size();
}

const char* rhofac_survey_block_note(const rhofac_survey_block* block, size_t index) {
  return index < block->notes.size() ? block->notes[index].c_str() : nullptr;
}
