// The coefficient table as text, written record block by record block:
// memory does not grow with the table.
#ifndef RHOFAC_FORMATS_TABLE_HPP
#define RHOFAC_FORMATS_TABLE_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/format_names.hpp"
#include "io/output_files.hpp"
#include "rhofac/rhofac.hpp"
#include "survey/blocks.hpp"

namespace rhofac::tools {

// Receives a table in order: the header record, then the station records in
// blocks. Formats:
//   list: every record as one list statement, as the sample driver's file;
//   csv:  a header row, then station, position and one column per line,
//         each value in the shortest form that reads back to the same float;
//   json: the layout, line distances and records; non-finite values are
//         null and listed under "non_finite" (a second pass over the table);
//   hex:  every value's bit pattern, one record a line.
// Station numbers in csv and json are the exact integers, not the table's
// float field, which cannot hold every number above 2^24.
class TableWriter {
 public:
  virtual ~TableWriter() = default;
  virtual void begin(const float* header) = 0;
  // count records, the first of them record first_record (>= 1).
  virtual void records(std::int64_t first_record, const float* values, std::int64_t count) = 0;
  // Asked after each pass over the station records: whether the writer needs
  // them once more, through replay().
  virtual bool needs_replay() { return false; }
  virtual void replay(std::int64_t /*first_record*/, const float* /*values*/,
                      std::int64_t /*count*/) {}
  virtual void end() = 0;
  // What went wrong in end(), other than writing; empty when nothing did.
  virtual std::string error() const { return {}; }
  // What the format left out, after end(): one warning a kind.
  virtual std::vector<std::string> left_out() const { return {}; }
};

// value in decimal digits.
void put_integer(OutputStream& out, std::int64_t value);

// The layout as a JSON object, its fields named as in Layout.
std::string layout_json(const Layout& layout);

std::unique_ptr<TableWriter> make_table_writer(TableFormat format, OutputStream& out,
                                               const Layout& layout, const TableShape& shape,
                                               Values values);

}  // namespace rhofac::tools

#endif  // RHOFAC_FORMATS_TABLE_HPP
