/*
 * Keeps the output formats in two constant tables and answers from them: spans over the tables, a
 * help phrase joined from a span, and a name looked up by its table format. The spans point at
 * static storage, so they stay valid for the whole run.
 */
#include "formats/format_names.hpp"

#include <iterator>

namespace rhofac::tools {
namespace {

constexpr FormatName table_formats[] = {
    {"list", "the sample driver's records", TableFormat::list, std::nullopt},
    {"csv", "", TableFormat::csv, std::nullopt},
    {"json", "", TableFormat::json, std::nullopt},
    {"hex", "bit patterns", TableFormat::hex, std::nullopt},
    {"long", "a CSV row per station and line", std::nullopt, RowFormat::csv},
    {"udf", "exchange format", std::nullopt, RowFormat::udf},
    {"xyz", "exchange format", std::nullopt, RowFormat::xyz},
};

constexpr FormatName row_formats[] = {
    {"csv", "", std::nullopt, RowFormat::csv},
    {"json", "", std::nullopt, RowFormat::json},
    {"udf", "", std::nullopt, RowFormat::udf},
    {"xyz", "", std::nullopt, RowFormat::xyz},
    {"protocol", "3-D protocol and electrode files", std::nullopt, RowFormat::protocol},
};

}  // namespace

std::span<const FormatName> table_command_formats() { return table_formats; }
std::span<const FormatName> row_command_formats() { return row_formats; }

// Three names come out as "a, b or c", one as itself and none as an empty string.
std::string format_help(std::span<const FormatName> formats) {
  std::string help;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (i > 0) help += i + 1 == formats.size() ? " or " : ", ";
    help += formats[i].name;
    if (*formats[i].what != '\0') help += std::string(" (") + formats[i].what + ")";
  }
  return help;
}

// An entry whose table is nullopt compares unequal to every format, so long, udf and xyz can't
// match.
const char* format_name(TableFormat format) {
  for (const FormatName& entry : table_formats) {
    if (entry.table == format) return entry.name;
  }
  return "";
}

}  // namespace rhofac::tools
