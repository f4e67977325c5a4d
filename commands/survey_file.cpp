/*
 * Turns a survey's TOML file into command-line words, so that its values go in as options just as
 * typed ones do. One table of keys drives both reading and template: survey_arguments looks each
 * entry up there, checks its kind and appends the option and its text, and survey_template prints
 * the same rows with their examples. The grid and setup tables have no rows there;
 * survey_arguments passes over them and read_setups_file hands the file's text to read_setups.
 * Problems come back as text, an empty string means success, and nothing is kept between calls.
 */
#include "commands/survey_file.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "io/output_files.hpp"
#include "io/text.hpp"
#include "numbers/numbers.hpp"
#include "survey/setups_file.hpp"

namespace rhofac::tools {
namespace {

// What a key's value must be.
enum class Kind { text, number, whole, pair };

// One row is enough for a key to be read and to appear in the template. The option's name leaves
// the table out, so a key's name must be unique across all tables, not just within its own.
struct Key {
  const char* table;
  const char* name;  // the option is --name, with - for _
  Kind kind;
  const char* about;  // the template's comment
  // Copied into the template as it stands, so it must be valid TOML of the row's kind: a text
  // carries its own quotes.
  const char* example;
};

// Every key a survey file may have, in the template's order.
constexpr std::array keys = {
    Key{"survey", "title", Kind::text, "the report's title", "\"Gradient block 7\""},
    Key{"survey", "project", Kind::text, "the project, at the report's top", "\"Hill 412\""},
    Key{"survey", "client", Kind::text, "the client", "\"Example Mining\""},
    Key{"survey", "operator", Kind::text, "who ran the survey", "\"Field crew 2\""},
    Key{"survey", "date", Kind::text, "the report's date (default: today, UTC)", "\"2026-12-18\""},
    Key{"layout", "ab", Kind::number, "AB: distance from A to B; A at position 0", "2400"},
    Key{"layout", "mn", Kind::number, "MN: length of the potential dipole", "40"},
    Key{"layout", "first", Kind::whole, "number of the first station", "-2"},
    Key{"layout", "last", Kind::whole, "number of the last station", "194"},
    Key{"layout", "step", Kind::number, "distance between stations (negative: descending)", "40"},
    Key{"layout", "line_spacing", Kind::number, "distance between parallel lines", "200"},
    Key{"layout", "lines", Kind::whole, "number of parallel lines beside line 0", "2"},
    Key{"layout", "a_station", Kind::whole, "station number at which A stands", "-25"},
    Key{"layout", "unit", Kind::number, "length of one unit of station number", "20"},
    Key{"ground", "side", Kind::text, "left, right or both: where the lines lie, from A to B",
        "\"left\""},
    Key{"ground", "origin", Kind::pair, "the easting and northing of A", "[500000.0, 6000000.0]"},
    Key{"ground", "azimuth", Kind::number, "A to B in degrees clockwise from grid north", "30"},
    Key{"ground", "crs", Kind::text, "the coordinate reference system of the origin",
        "\"EPSG:32633\""},
    Key{"ground", "length_unit", Kind::text, "the unit of the lengths, for labels", "\"m\""},
    Key{"ground", "udf_coordinates", Kind::text, "local or global: udf's electrode frame",
        "\"local\""},
    Key{"plan", "current", Kind::number, "current through A and B, in amperes", "2"},
    Key{"plan", "rho", Kind::number, "resistivity of the ground as a half-space, in ohm-m", "100"},
    Key{"plan", "min_voltage", Kind::number, "the smallest |dV| the receiver reads, in volts",
        "0.002"},
    Key{"plan", "useful_length", Kind::number, "the useful area along the lines, of AB",
        "0.3333333333333333"},
    Key{"plan", "useful_width", Kind::number, "the useful area's half-width across the lines",
        "400"},
    Key{"readings", "readings", Kind::text, "the field readings (rhofac apparent)", "\"day1.csv\""},
    Key{"readings", "voltage_unit", Kind::text, "V, mV or uV (default: the header's, else V)",
        "\"mV\""},
    Key{"readings", "current_unit", Kind::text, "A or mA (default: the header's, else A)",
        "\"mA\""},

};

std::string option_of(const Key& key) {
  std::string option = std::string("--") + key.name;
  std::replace(option.begin(), option.end(), '_', '-');
  return option;
}

// Gives a prefix such as "survey.toml:12:5: ", whose last space lets the message follow directly.
std::string where(const std::string& path, const toml::source_region& at) {
  return path + ":" + std::to_string(at.begin.line) + ":" + std::to_string(at.begin.column) + ": ";
}

// double_text fills the buffer and returns the length, so the string is built from that count and
// needs no closing null.
std::string number_text(double value) {
  char text[64];
  return std::string(text, static_cast<std::size_t>(double_text(value, text)));
}

// The command-line text of a value of key, or empty with problem set.
std::string value_text(const Key& key, const toml::node& value, std::string& problem) {
  const std::string name = std::string(key.table) + "." + key.name;
  switch (key.kind) {
    case Kind::text:
      // An empty text in quotes is valid and gives an empty result too, so a caller must test
      // problem, not the returned text.
      if (const auto* text = value.as_string()) return text->get();
      problem = name + " must be a text in quotes";
      return {};
    case Kind::whole:
      // A TOML integer is required: 2 passes, while 2.0 is a floating-point value and is refused.
      if (const auto* whole = value.as_integer()) return std::to_string(whole->get());
      problem = name + " must be a whole number";
      return {};
    case Kind::number:
      // Integers are tried first and keep their digits: 2400 becomes "2400" without a trip through
      // double.
      if (const auto* whole = value.as_integer()) return std::to_string(whole->get());
      if (const auto* real = value.as_floating_point()) return number_text(real->get());
      problem = name + " must be a number";
      return {};
    case Kind::pair: {
      const auto* pair = value.as_array();
      std::string out;
      // An array of another length, or a value that is no array, leaves out empty and ends in the
      // message below.
      if (pair != nullptr && pair->size() == 2) {
        for (const toml::node& part : *pair) {
          if (const auto* whole = part.as_integer()) {
            // The comma goes in before the second part: [500000, 6000000] becomes
            // "500000,6000000".
            out += (out.empty() ? "" : ",") + std::to_string(whole->get());
          } else if (const auto* real = part.as_floating_point()) {
            out += (out.empty() ? "" : ",") + number_text(real->get());
          } else {
            // Drops a first number already written, so that [500000, "x"] cannot pass as half a
            // pair.
            out.clear();
            break;
          }
        }
      }
      if (!out.empty() && out.find(',') != std::string::npos) return out;
      problem = name + " must be two numbers, [easting, northing]";
      return {};
    }
  }
  return {};
}

// "unknown key 'layout.abb'; did you mean layout.ab?"
std::string unknown(const std::string& name) {
  std::vector<std::string> known;
  for (const Key& key : keys) known.push_back(std::string(key.table) + "." + key.name);
  // These two have no rows in keys, so they are added by hand to be among the suggestions.
  for (const char* table : {"grid", "setup"}) known.emplace_back(table);
  const std::string nearest = nearest_name(name, known);
  return "a survey file has no key '" + printable(name) + "'" +
         (nearest.empty() ? std::string("; rhofac survey init writes one with every key")
                          : "; did you mean " + nearest + "?");
}

}  // namespace

// Stops at the first problem and returns it. words is appended to, not cleared, and keeps what was
// found before the problem, so a caller should use it only when the result is empty.
std::string survey_arguments(const std::string& path,
                             const std::function<bool(const std::string&)>& has,
                             const std::function<bool(const std::string&)>& given,
                             std::vector<std::string>& words) {
  std::error_code failed;
  // The error_code form does not throw: a path that cannot be examined counts as no directory here
  // and goes on to parse_file.
  if (std::filesystem::is_directory(path, failed)) {
    return "--survey " + printable(path) + ": is a directory";
  }
  toml::table file;
  try {
    file = toml::parse_file(path);
  } catch (const toml::parse_error& error) {
    const std::string what(error.description());
    if (error.source().begin.line == 0) return "--survey " + printable(path) + ": " + what;
    return where(path, error.source()) + what;
  }
  for (const auto& [table_name, table_node] : file) {
    const std::string table(table_name.str());
    // The crew's grid and the setups are read as a whole (read_setups).
    if (table == "grid" || table == "setup") continue;
    std::vector<std::string> tables = {"grid", "setup"};
    for (const Key& key : keys) {
      if (std::find(tables.begin(), tables.end(), key.table) == tables.end()) {
        tables.emplace_back(key.table);
      }
    }
    // Only a real table is refused here. A bare key at the top, such as ab = 2400, goes on to the
    // test below and is reported as an unknown key.
    if (table_node.is_table() && std::find(tables.begin(), tables.end(), table) == tables.end()) {
      const std::string nearest = nearest_name(table, tables);
      return where(path, table_name.source()) + "a survey file has no table [" + printable(table) +
             "]" + (nearest.empty() ? "" : "; did you mean [" + nearest + "]?");
    }
    const toml::table* entries = table_node.as_table();
    if (entries == nullptr) return where(path, table_name.source()) + unknown(table);
    for (const auto& [key_name, value] : *entries) {
      const std::string name = table + "." + std::string(key_name.str());
      // (A structured binding, which a lambda of C++20 may not take in
      // every compiler here, is named again.)
      const std::string_view bare = key_name.str();
      const auto key = std::find_if(keys.begin(), keys.end(), [&](const Key& k) {
        return table == k.table && bare == k.name;
      });
      if (key == keys.end()) return where(path, key_name.source()) + unknown(name);
      std::string problem;
      // The value is checked before the option is looked at, so a wrong kind is refused even where
      // this command has no use for the key.
      const std::string text = value_text(*key, value, problem);
      if (!problem.empty()) return where(path, value.source()) + problem;
      const std::string option = option_of(*key);
      if (!has(option) || given(option)) continue;
      words.push_back(option);
      // The readings key names a file, so its text goes through beside_survey_file with the
      // survey's path; other values are passed on unchanged.
      words.push_back(key->kind == Kind::text && std::string_view(key->name) == "readings"
                          ? beside_survey_file(path, text)
                          : text);
    }
  }
  return {};
}

std::string read_setups_file(const std::string& path, SurveySetups& out) {
  std::string text, error;
  if (!read_whole_file(path, text, error)) return "--survey " + error;
  return read_setups(text, path, out);
}

std::string survey_template() {
  std::string out =
      "# A rhofac survey file: rhofac plan --survey FILE, rhofac apparent --survey FILE\n"
      "# and rhofac --survey FILE take every key below for the option of its name\n"
      "# (--line-spacing for line_spacing); an option on the command line wins.\n"
      "# Lengths are in the layout's one unit (metres, for example). Delete what a\n"
      "# survey has not: a command takes only the keys of its own options.\n";
  std::string table;
  for (const Key& key : keys) {
    // A heading is written when the table differs from the row before, so rows of one table must
    // stay together in keys: a second [layout] heading would make the template invalid TOML. The
    // empty start gives the first row its heading.
    if (table != key.table) {
      table = key.table;
      out += "\n[" + table + "]\n";
    }
    out += "# " + std::string(key.about) + "\n" + key.name + " = " + key.example + "\n";
  }
  return out + setups_template();
}

}  // namespace rhofac::tools
