#include "survey/readings.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "io/text.hpp"

namespace rhofac::tools {
namespace {

// A column's name or unit in a message: a field's worth, printable.
std::string shown(std::string_view text) { return printable(text, 40); }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A header name split into its words and its unit: "VMN (mV)" is vmn and
// mV, "In_mA" in and mA, "Station" station.
struct HeaderName {
  std::string base;  // lower case, blanks and underscores dropped
  std::string unit;  // as written, or empty
};

HeaderName split_name(std::string_view name) {
  HeaderName out;
  std::string_view base = name;
  const std::size_t open = name.find_first_of("([");
  if (open != std::string_view::npos && (name.back() == ')' || name.back() == ']')) {
    out.unit = std::string(name.substr(open + 1, name.size() - open - 2));
    base = name.substr(0, open);
  } else if (const std::size_t cut = name.find_last_of(" _"); cut != std::string_view::npos) {
    static const char* const units[] = {"V",   "mV",  "uV",   "\u00b5V", "A", "mA",
                                        "Ohm", "ohm", "mV/V", "ms",      "%"};
    const std::string_view last = name.substr(cut + 1);
    if (std::find(std::begin(units), std::end(units), last) != std::end(units)) {
      out.unit = std::string(last);
      base = name.substr(0, cut);
    }
  }
  for (char c : base) {
    if (c != ' ' && c != '_' && c != '\t') {
      out.base += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

struct Role {
  const char* name;
  std::ptrdiff_t ReadingColumns::*column;
  std::vector<const char*> aliases;
  // A role the readings need: two columns of it are an error. A column of
  // a role they do not need passes through anyway, and where several take
  // it by name none does.
  bool needed = true;
};

const std::vector<Role>& roles() {
  static const std::vector<Role> all = {
      {"station", &ReadingColumns::station, {"station", "stn", "st"}},
      {"line", &ReadingColumns::line, {"line", "ln", "profile", "lineid"}},
      {"voltage", &ReadingColumns::voltage, {"voltage", "v", "u", "vp", "vmn", "dv"}},
      {"current", &ReadingColumns::current, {"current", "i", "in", "iab"}},
      {"resistance", &ReadingColumns::resistance, {"resistance", "r", "res", "v/i"}},
      {"chargeability",
       &ReadingColumns::chargeability,
       {"chargeability", "charg.", "charg", "chg", "m", "ma", "mx", "ip"},
       false},
      {"deviation",
       &ReadingColumns::deviation,
       {"deviation", "dev", "dev.", "dev.rho", "stdev", "std.dev."},
       false},
      {"deviation_m",
       &ReadingColumns::deviation_m,
       {"deviationm", "dev.m", "devm", "dev.ip", "devip", "dev.charg."},
       false},
      {"setup", &ReadingColumns::setup, {"setup", "setupid"}, false},
  };
  return all;
}

// The window number of an IP window's name ("m12": 12 after "m"), or 0.
int window_number(const std::string& base, std::string_view prefix) {
  if (base.size() <= prefix.size() || base.size() > prefix.size() + 3 ||
      base.compare(0, prefix.size(), prefix) != 0) {
    return 0;
  }
  int n = 0;
  for (std::size_t i = prefix.size(); i < base.size(); ++i) {
    if (base[i] < '0' || base[i] > '9') return 0;
    n = n * 10 + (base[i] - '0');
  }
  return n;
}

// The power of ten below the volt (or ampere) of a unit; -1 for a unit of
// another quantity, -2 for none.
int shift_of(const std::string& unit, bool current) {
  if (unit.empty()) return -2;
  if (current) return unit == "A" ? 0 : unit == "mA" ? 3 : -1;
  return unit == "V" ? 0 : unit == "mV" ? 3 : unit == "uV" || unit == "\u00b5V" ? 6 : -1;
}

}  // namespace

const std::vector<std::string>& reading_roles() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const Role& role : roles()) out.emplace_back(role.name);
    return out;
  }();
  return names;
}

std::string reading_roles_text() {
  std::string text;
  const std::vector<std::string>& names = reading_roles();
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  }
  return text;
}

bool PositionColumns::has(std::size_t column) const {
  const auto at = static_cast<std::ptrdiff_t>(column);
  if (at == file_k || at == file_rhoa) return true;
  for (const auto& electrode : local) {
    if (std::find(electrode.begin(), electrode.end(), at) != electrode.end()) return true;
  }
  for (const auto& electrode : global) {
    if (std::find(electrode.begin(), electrode.end(), at) != electrode.end()) return true;
  }
  return false;
}

PositionColumns find_position_columns(const std::vector<std::string>& names) {
  PositionColumns p;
  static const char electrodes[] = "abmn";
  static const char axes[] = "xyz";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string base = split_name(names[i]).base;
    const auto at = static_cast<std::ptrdiff_t>(i);
    const bool global = base.rfind("global", 0) == 0;
    const std::string_view name = std::string_view(base).substr(global ? 6 : 0);
    if (name.size() == 2) {
      const char* axis = std::strchr(axes, name[0]);
      const char* electrode = std::strchr(electrodes, name[1]);
      if (axis != nullptr && electrode != nullptr && name[0] != '\0' && name[1] != '\0') {
        const auto e = static_cast<std::size_t>(electrode - electrodes);
        const auto a = static_cast<std::size_t>(axis - axes);
        if (!global && p.local[e][a] < 0) p.local[e][a] = at;
        if (global && a < 2 && p.global[e][a] < 0) p.global[e][a] = at;
        continue;
      }
    }
    if (!global && (base == "coef.k" || base == "coefk" || base == "file_k") && p.file_k < 0) {
      p.file_k = at;
    }
    if (!global && (base == "rho" || base == "file_rhoa") && p.file_rhoa < 0) p.file_rhoa = at;
  }
  return p;
}

namespace {

// Chargeability and the IP windows in mV/V, the windows' lengths in ms: a
// column in another unit is some other quantity under a like name.
std::string unit_problem(const std::vector<std::string>& names,
                         const std::vector<HeaderName>& split, std::size_t column, const char* what,
                         const char* unit) {
  const std::string& given = split[column].unit;
  if (given.empty() || given == unit) return std::string();
  return "the " + std::string(what) + " column '" + shown(names[column]) + "' is in " +
         shown(given) + ", not " + unit + "; --column " + what + "=NAME names another";
}

// Whether the column named name (base: its name split from its unit)
// takes role: the column chosen for it, else one of the role's names.
bool takes_role(const Role& role, const ColumnChoice* chosen, const std::string& name,
                const HeaderName& base) {
  if (chosen != nullptr) return lower(name) == lower(chosen->name);
  return std::find(role.aliases.begin(), role.aliases.end(), base.base) != role.aliases.end();
}

const ColumnChoice* choice_of(const std::vector<ColumnChoice>& choices, const Role& role) {
  const auto chosen = std::find_if(choices.begin(), choices.end(),
                                   [&](const ColumnChoice& x) { return x.role == role.name; });
  return chosen == choices.end() ? nullptr : &*chosen;
}

std::string no_such_column(const ColumnChoice& chosen) {
  return "--column " + chosen.role + "=" + shown(chosen.name) + ": the header has no such column";
}

// Each role's column, by name or as chosen; with positions, the line
// role's column as the line id.
std::string take_roles(const std::vector<std::string>& names, const std::vector<HeaderName>& split,
                       const std::vector<ColumnChoice>& choices, bool placed, ReadingColumns& c) {
  for (const Role& role : roles()) {
    const bool line = role.column == &ReadingColumns::line;
    if (placed && (role.column == &ReadingColumns::station || line)) {
      if (!line) continue;
      // Readings at positions need no line, but a column the line role
      // would take names each reading's survey line: the first such, or
      // the one chosen, passed through like any other.
      const ColumnChoice* chosen = choice_of(choices, role);
      for (std::size_t i = 0; i < names.size() && c.line_id < 0; ++i) {
        if (takes_role(role, chosen, names[i], split[i]))
          c.line_id = static_cast<std::ptrdiff_t>(i);
      }
      if (chosen != nullptr && c.line_id < 0) return no_such_column(*chosen);
      continue;
    }
    std::ptrdiff_t& at = c.*role.column;
    const ColumnChoice* chosen = choice_of(choices, role);
    bool several = false;
    for (std::size_t i = 0; i < names.size() && !several; ++i) {
      if (!takes_role(role, chosen, names[i], split[i])) continue;
      if (at >= 0 && !role.needed && chosen == nullptr) {
        several = true;
        at = -1;
      } else if (at >= 0) {
        return "two '" + std::string(role.name) + "' columns (" + std::to_string(at + 1) + ", " +
               shown(names[static_cast<std::size_t>(at)]) + ", and " + std::to_string(i + 1) +
               ", " + shown(names[i]) + "); --column " + role.name + "=NAME says which";
      } else {
        at = static_cast<std::ptrdiff_t>(i);
      }
    }
    if (chosen != nullptr && at < 0) return no_such_column(*chosen);
  }
  return {};
}

// The units of the reading's columns, and of the chargeability and the
// deviation.
std::string unit_problems(const std::vector<std::string>& names,
                          const std::vector<HeaderName>& split, ReadingColumns& c) {
  for (const auto& [column, current, shift] : {std::tuple{c.voltage, false, &c.voltage_shift},
                                               std::tuple{c.current, true, &c.current_shift}}) {
    if (column < 0) continue;
    const std::string& unit = split[static_cast<std::size_t>(column)].unit;
    *shift = shift_of(unit, current);
    if (*shift == -1) {
      return "the " + std::string(current ? "current" : "voltage") + " column '" +
             shown(names[static_cast<std::size_t>(column)]) + "' is in " + shown(unit) +
             ", not a unit of " + (current ? "current (A, mA)" : "voltage (V, mV, uV)");
    }
    if (*shift == -2) *shift = -1;
  }
  c.chargeability_ms =
      c.chargeability >= 0 && split[static_cast<std::size_t>(c.chargeability)].unit == "ms";
  for (const auto& [column, what, unit] :
       {std::tuple{c.chargeability_ms ? -1 : c.chargeability, "chargeability", "mV/V"},
        std::tuple{c.deviation, "deviation", "%"},
        std::tuple{c.deviation_m, "deviation_m", "mV/V"}}) {
    if (column < 0) continue;
    const std::string problem =
        unit_problem(names, split, static_cast<std::size_t>(column), what, unit);
    if (!problem.empty()) return problem;
  }
  return {};
}

// The IP windows Mn with their lengths TMn, in the windows' order.
void find_windows(const std::vector<std::string>& names, const std::vector<HeaderName>& split,
                  ReadingColumns& c) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The delay, whatever unit the header gives it (one instrument's export
    // labels it mV/V), unless that is seconds.
    const std::string& base = split[i].base;
    if (c.window_delay < 0 && split[i].unit != "s" &&
        (base == "mdly" || base == "tdly" || base == "mdelay" || base == "ipdelay" ||
         base == "delay")) {
      c.window_delay = static_cast<std::ptrdiff_t>(i);
    }
    for (const auto& [prefix, length] : {std::pair{"m", false}, std::pair{"tm", true}}) {
      const int number = window_number(split[i].base, prefix);
      if (number == 0 || !unit_problem(names, split, i, "window", length ? "ms" : "mV/V").empty())
        continue;
      auto window =
          std::find_if(c.windows.begin(), c.windows.end(),
                       [&](const ReadingColumns::Window& w) { return w.number == number; });
      if (window == c.windows.end()) {
        c.windows.push_back({number, -1, -1});
        window = c.windows.end() - 1;
      }
      std::ptrdiff_t& at = length ? window->length : window->value;
      if (at < 0) at = static_cast<std::ptrdiff_t>(i);
    }
  }
  std::sort(c.windows.begin(), c.windows.end(),
            [](const ReadingColumns::Window& a, const ReadingColumns::Window& b) {
              return a.number < b.number;
            });
}

// What the readings need and the header lacks; the reading as a resistance
// where voltage or current is missing.
std::string missing_problem(const std::vector<std::string>& names, bool placed, ReadingColumns& c) {
  std::string header_names;
  for (const std::string& name : names) header_names += (header_names.empty() ? "" : ", ") + name;
  auto missing = [&](const std::string& what) {
    const bool whole = what.find(" column") != std::string::npos;
    return "no " + what + (whole ? "" : " column") + "; the header has " + printable(header_names);
  };
  if (!placed && c.station < 0)
    return missing("'station' column, nor positions of M and N (xm, xn)");
  if (!placed && c.line < 0) return missing("'line'");
  c.by_resistance = c.voltage < 0 || c.current < 0;
  if (c.by_resistance && c.resistance < 0) {
    if (c.voltage >= 0) return missing("'current'");
    if (c.current >= 0) return missing("'voltage'");
    return missing("'voltage' and 'current' (or 'resistance')");
  }
  // The columns not taken for the computation are passed through like any
  // other: a voltage column beside the resistance one is kept, not lost.
  if (c.by_resistance) {
    c.voltage = c.current = -1;
  } else {
    c.resistance = -1;
  }
  return {};
}

// The columns passed through, each name in the output once.
void name_passed(const std::vector<std::string>& names, const PositionColumns* positions,
                 bool placed, ReadingColumns& c) {
  // Every name in the output once, whatever the case: a name the output
  // has of its own is kept apart as input_NAME, and a name that is still
  // taken gets _2, _3, ... in the order of the columns.
  static const char* const own[] = {"station",
                                    "line",
                                    "x",
                                    "y",
                                    "easting",
                                    "northing",
                                    "k",
                                    "voltage",
                                    "current",
                                    "resistance",
                                    "rhoa",
                                    "rhoa_levelled",
                                    "level_factor",
                                    "chargeability_levelled",
                                    "level_offset",
                                    "m_normalised",
                                    "metal_factor",
                                    "m_windows",
                                    "decay_b",
                                    "decay_rms",
                                    "decay_flag"};
  std::unordered_set<std::string> used(std::begin(own), std::end(own));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto at = static_cast<std::ptrdiff_t>(i);
    if (at == c.station || at == c.line || at == c.voltage || at == c.current ||
        at == c.resistance || (placed && positions->has(i))) {
      continue;
    }
    const bool own_name =
        std::find(std::begin(own), std::end(own), lower(names[i])) != std::end(own);
    const std::string base = own_name ? "input_" + names[i] : names[i];
    std::string name = base;
    for (int n = 2; used.count(lower(name)) != 0; ++n) name = base + "_" + std::to_string(n);
    used.insert(lower(name));
    c.passed.push_back(i);
    c.passed_names.push_back(std::move(name));
  }
}

}  // namespace

std::string choose_reading_columns(const std::vector<std::string>& names,
                                   const std::vector<ColumnChoice>& choices,
                                   ReadingColumns& columns, const PositionColumns* positions) {
  const bool placed = positions != nullptr && positions->any();
  std::vector<HeaderName> split;
  for (const std::string& name : names) split.push_back(split_name(name));
  if (std::string problem = take_roles(names, split, choices, placed, columns); !problem.empty()) {
    return problem;
  }
  if (std::string problem = unit_problems(names, split, columns); !problem.empty()) {
    return problem;
  }
  find_windows(names, split, columns);
  if (std::string problem = missing_problem(names, placed, columns); !problem.empty()) {
    return problem;
  }
  name_passed(names, positions, placed, columns);
  return {};
}

std::string reading_units(const ReadingColumns& columns, const std::vector<std::string>& names,
                          const UnitGiven& voltage, const UnitGiven& current, int& voltage_shift,
                          int& current_shift) {
  voltage_shift = voltage.shift;
  current_shift = current.shift;
  for (const auto& [from_header, given, shift, column, is_voltage] :
       {std::tuple{columns.voltage_shift, &voltage, &voltage_shift, columns.voltage, true},
        std::tuple{columns.current_shift, &current, &current_shift, columns.current, false}}) {
    if (from_header < 0) continue;
    if (given->given && *shift != from_header) {
      const char* unit = *shift == 6   ? "uV"
                         : *shift == 3 ? (is_voltage ? "mV" : "mA")
                                       : (is_voltage ? "V" : "A");
      return std::string(given->option) + " " + unit + " and the header's '" +
             shown(names[static_cast<std::size_t>(column)]) +
             "' disagree; give the option the header's unit, or none";
    }
    *shift = from_header;
  }
  return {};
}

std::int64_t reading_record(const Grid& grid, const Layout& layout, const TableShape& shape,
                            std::int64_t station, std::string& problem) {
  const std::int64_t record = grid.record_of(station);
  if (record >= 0) return record;
  const std::int64_t last = grid.station(grid.stations());
  problem = "station " + std::to_string(station) + " is not a station of the layout (" +
            std::to_string(layout.first) + " to " + std::to_string(last) + " in steps of " +
            std::to_string(shape.step) + ")";
  // Hints for the usual slips: a station just past either end, or one
  // between two of the layout's.
  const std::int64_t step = shape.step;
  const std::int64_t first = layout.first;
  const std::int64_t low = std::min(first, last), high = std::max(first, last);
  if (grid.stations() >= 1 && station == last + step) {
    problem += "; did the layout end early? --last " + std::to_string(station) + " takes it in";
  } else if (grid.stations() >= 1 && station == first - step) {
    problem += "; did the layout start late? --first " + std::to_string(station) + " takes it in";
  } else if (grid.stations() >= 2 && station > low && station < high) {
    const std::int64_t before = first + (station - first) / step * step;
    problem += "; the nearest are " + std::to_string(std::min(before, before + step)) + " and " +
               std::to_string(std::max(before, before + step));
  }
  return record;
}

std::string reading_line_problem(const Grid& grid, const Layout& layout, std::int64_t line) {
  if (grid.has_line(line)) return {};
  if (line < 0 && grid.placement().side != Side::both && line >= -std::int64_t{layout.lines}) {
    return "line " + std::to_string(line) +
           " is on the other side of line 0; the layout has lines 0 to " +
           std::to_string(layout.lines) + " (--side both gives lines on both sides)";
  }
  return "line " + std::to_string(line) + " is not a line of the layout (" +
         std::to_string(grid.first_line()) + " to " + std::to_string(grid.last_line()) + ")";
}

}  // namespace rhofac::tools
