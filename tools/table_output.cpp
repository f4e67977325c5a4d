/*
 * Renders a coefficient table as text in one of four formats, always appending to the caller's
 * string. write_table picks the writer; the list and hex writers put out the header record like
 * any other, while the CSV and JSON writers turn it into column names or line distances.
 * shortest_text supplies the decimal text for CSV and for the non-finite values named in JSON, and
 * is shared with the plot.
 */
#include "table_output.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "driver/list_statement.hpp"

namespace rhofac::tools {
namespace {

const char* values_name(Values values) {
  switch (values) {
    case Values::point_dipole:
      return "point_dipole";
    case Values::exact_dipole:
      return "exact_dipole";
    case Values::relative_difference:
      return "relative_difference";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

void write_list(std::string& out, const Table& table) {
  driver::MemorySink sink;
  driver::ListStatement statement;
  for (std::int64_t r = 0; r < table.shape.records; ++r) {
    // Each record gets its own begin and end, so it forms a separate list statement; the sink
    // gathers them all before out is touched.
    statement.list_begin(sink);
    for (std::int64_t f = 0; f < table.shape.fields; ++f) statement.list_real32(table.at(r, f));
    statement.list_end();
  }
  out += sink.bytes();
}

void write_csv(std::string& out, const Table& table, Values values) {
  const char* name = values == Values::relative_difference ? "dK" : "K";
  out += "station,position";
  // Column names take the distance from record 0, as in K(y=5), so the data rows start at record
  // 1.
  for (std::int64_t f = 2; f < table.shape.fields; ++f) {
    out += ',';
    out += name;
    out += "(y=" + shortest_text(table.at(0, f)) + ")";
  }
  out += "\r\n";
  for (std::int64_t r = 1; r < table.shape.records; ++r) {
    for (std::int64_t f = 0; f < table.shape.fields; ++f) {
      if (f > 0) out += ',';
      out += shortest_text(table.at(r, f));
    }
    out += "\r\n";
  }
}

void write_json(std::string& out, const Layout& layout, const Table& table, Values values) {
  using nlohmann::json;
  // Filled by number as a side effect, so it must go into the document after the last call to
  // number.
  json non_finite = json::array();
  // A float's exact value as a JSON number: doubles print in their shortest
  // round-trip form, so the float comes back bit for bit.
  auto number = [&](std::int64_t record, std::int64_t field) -> json {
    const float v = table.at(record, field);
    if (std::isfinite(v)) return static_cast<double>(v);
    // The indices are those of the table, header included: record 3, field 4 is found in the
    // output at records[2], k[2]. Record 0 means a line distance.
    non_finite.push_back({{"record", record}, {"field", field}, {"value", shortest_text(v)}});
    return nullptr;
  };
  json document;
  document["layout"] = {{"ab", layout.ab},
                        {"mn", layout.mn},
                        {"first", layout.first},
                        {"last", layout.last},
                        {"station_spacing", layout.station_spacing},
                        {"line_spacing", layout.line_spacing},
                        {"lines", layout.lines},
                        {"a_station", layout.a_station},
                        {"unit", layout.unit}};
  document["station_step"] = table.shape.step;
  document["values"] = values_name(values);
  json distances = json::array();
  for (std::int64_t f = 2; f < table.shape.fields; ++f) distances.push_back(number(0, f));
  document["line_distances"] = distances;
  json records = json::array();
  for (std::int64_t r = 1; r < table.shape.records; ++r) {
    // Made an array explicitly, so a table without lines gives an empty list and not null.
    json k = json::array();
    for (std::int64_t f = 2; f < table.shape.fields; ++f) k.push_back(number(r, f));
    records.push_back({{"station", number(r, 0)}, {"position", number(r, 1)}, {"k", k}});
  }
  document["records"] = records;
  document["non_finite"] = non_finite;
  out += document.dump(1);
  out += '\n';
}

void write_hex(std::string& out, const Table& table) {
  for (std::int64_t r = 0; r < table.shape.records; ++r) {
    for (std::int64_t f = 0; f < table.shape.fields; ++f) {
      // Exactly fits a space, eight digits and the terminator.
      char text[10];
      // Shows the raw bits, so 1.0 reads 3F800000, and negative zero and NaN payloads stay
      // distinct.
      std::snprintf(text, sizeof text, f == 0 ? "%08X" : " %08X",
                    static_cast<unsigned>(std::bit_cast<std::uint32_t>(table.at(r, f))));
      out += text;
    }
    out += '\n';
  }
}

}  // namespace

std::string shortest_text(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char text[32];
  // The float overload matters: 0.1f gives 0.1, where a double would print the digits of its
  // widened value. to_chars writes no terminator, so the string ends at result.ptr.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

void write_table(std::string& out, Format format, const Layout& layout, const Table& table,
                 Values values) {
  switch (format) {
    case Format::list:
      write_list(out, table);
      break;
    case Format::csv:
      write_csv(out, table, values);
      break;
    case Format::json:
      write_json(out, layout, table, values);
      break;
    case Format::hex:
      write_hex(out, table);
      break;
  }
}

}  // namespace rhofac::tools
