// The coefficient table as text: list-style records, CSV, JSON or hex bit
// patterns.
#ifndef RHOFAC_TOOLS_TABLE_OUTPUT_HPP
#define RHOFAC_TOOLS_TABLE_OUTPUT_HPP

#include <string>

#include "rhofac/rhofac.hpp"

namespace rhofac::tools {

enum class Format { list, csv, json, hex };

// What the table's line fields hold.
enum class Values { point_dipole, exact_dipole, relative_difference };

// Appends the whole table in the format to out.
//   list: every record as one list statement, as the sample driver's file;
//   csv:  a header row, then station, position and one column per line,
//         each value in the shortest form that reads back to the same float;
//   json: the layout, line distances and records; non-finite values are
//         null and listed under "non_finite";
//   hex:  every value's bit pattern, one record a line.
void write_table(std::string& out, Format format, const Layout& layout, const Table& table,
                 Values values);

// The shortest decimal text that reads back to the same float; "inf",
// "-inf" or "nan" for the non-finite ones.
std::string shortest_text(float value);

}  // namespace rhofac::tools

#endif  // RHOFAC_TOOLS_TABLE_OUTPUT_HPP
