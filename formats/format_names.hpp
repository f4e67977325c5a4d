// Every output format the tool writes, in one table: its name as --format
// takes it, what it is, and which writer writes it. The commands' choices,
// their --help text, the error for a name that is not among them and the
// writer chosen all come from here.
#ifndef RHOFAC_FORMATS_FORMAT_NAMES_HPP
#define RHOFAC_FORMATS_FORMAT_NAMES_HPP

#include <optional>
#include <span>
#include <string>

namespace rhofac::tools {

// The coefficient table's own record formats (rhofac table).
enum class TableFormat { list, csv, json, hex };
// A row per station and line (table, plan) or per reading (apparent).
enum class RowFormat { csv, json, udf, xyz, protocol };

struct FormatName {
  const char* name;  // as --format takes it
  const char* what;  // for --help; empty where the name says it
  std::optional<TableFormat> table;
  std::optional<RowFormat> rows;
};

// The formats of rhofac table, and of plan and apparent (rows only).
std::span<const FormatName> table_command_formats();
std::span<const FormatName> row_command_formats();

// "list (the sample driver's records), csv, ... or xyz (exchange format)"
std::string format_help(std::span<const FormatName> formats);

const char* format_name(TableFormat format);

}  // namespace rhofac::tools

#endif  // RHOFAC_FORMATS_FORMAT_NAMES_HPP
