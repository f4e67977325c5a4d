/*
 * Turns the text of a survey file into the crew's grid and a list of laid-out setups, and answers
 * with a message, empty when all went well. read_setups drives it: it parses the text, reads
 * [grid], then takes the [[setup]] tables in file order through read_setup and
 * SetupFrame::lay_out. The grid has to come first, since a setup's points and ranges are read by
 * its naming rules and its place on the ground. Each table is read through a Values object, which
 * keeps the first fault met with its line and column, so the readers can return early or carry on
 * and still report that fault. The remaining functions resolve reading files against the survey
 * file's folder, look setups up by id and list their ids, and give a commented sample to start
 * from.
 */
#include "survey/setups_file.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "io/fields.hpp"
#include "io/text.hpp"
#include "numbers/numbers.hpp"

namespace rhofac::tools {
namespace {

// A key that read_grid reads must stand here too: keys() runs first and refuses a table with a key
// not listed.
const std::vector<std::string> grid_keys = {"stations",     "lines",  "station_spacing",
                                            "line_spacing", "origin", "azimuth",
                                            "points",       "crs",    "length_unit"};
// Of these, current, min_voltage, readings and reference may be left out; read_setup reports the
// others as missing.
const std::vector<std::string> setup_keys = {
    "id", "a", "b", "mn", "stations", "lines", "readings", "current", "min_voltage", "reference"};

// Gives the place as path:line:column and a blank, as in "block.toml:12:3: ", ready to stand
// before a message.
std::string where(const std::string& path, const toml::source_region& at) {
  return path + ":" + std::to_string(at.begin.line) + ":" + std::to_string(at.begin.column) + ": ";
}

// Reads one table's values, every fault said where it is.
class Values {
 public:
  // Keeps references to path and table, so both must outlive this object; read_setups holds them
  // until it returns.
  Values(const std::string& path, const toml::table& table, std::string name)
      : path_(path), table_(table), name_(std::move(name)) {}
  const std::string& problem() const { return problem_; }

  // Every key one of known, else the nearest named.
  bool keys(const std::vector<std::string>& known) {
    for (const auto& [key, value] : table_) {
      const std::string name(key.str());
      // Stops at the first unknown key, so one misspelling is reported at a time, with a
      // suggestion when nearest_name finds one.
      if (std::find(known.begin(), known.end(), name) != known.end()) continue;
      const std::string nearest = nearest_name(name, known);
      return fail(key.source(), "a survey file's " + name_ + " has no key '" + printable(name) +
                                    "'" +
                                    (nearest.empty() ? "" : "; did you mean " + nearest + "?"));
    }
    return true;
  }
  // Null when the table lacks the key. Code that reports a fault through node(key)->source() does
  // so after a value of that key has been read or the node tested.
  const toml::node* node(const char* key) const { return table_.get(key); }
  // A missing key has no place of its own, so the message points at the table it should be in.
  bool missing(const char* key) { return fail(table_.source(), name_ + " needs '" + key + "'"); }
  // None means either that the key is absent or that its value is wrong; problem() tells the two
  // apart. Callers with a required key check it before calling missing().
  std::optional<double> number(const char* key) {
    const toml::node* n = node(key);
    if (n == nullptr) return std::nullopt;
    // TOML keeps 25 and 25.0 as different types; both are taken. It also allows inf and nan, which
    // is_finite turns into a fault.
    if (const auto* whole = n->as_integer()) return static_cast<double>(whole->get());
    if (const auto* real = n->as_floating_point(); real != nullptr && is_finite(real->get())) {
      return real->get();
    }
    fail(n->source(), name_ + "." + key + " must be a number");
    return std::nullopt;
  }
  std::optional<std::string> text(const char* key) {
    const toml::node* n = node(key);
    if (n == nullptr) return std::nullopt;
    if (const auto* t = n->as_string()) return t->get();
    fail(n->source(), name_ + "." + key + " must be a text in quotes");
    return std::nullopt;
  }
  // A text, or an array of texts.
  std::optional<std::vector<std::string>> texts(const char* key) {
    const toml::node* n = node(key);
    if (n == nullptr) return std::nullopt;
    if (const auto* t = n->as_string()) return std::vector<std::string>{t->get()};
    std::vector<std::string> out;
    if (const auto* list = n->as_array()) {
      for (const toml::node& item : *list) {
        const auto* t = item.as_string();
        if (t == nullptr) break;
        out.push_back(t->get());
      }
      // A list item that is no text ends the loop early and leaves out shorter than the list, so
      // ["a", 5] fails here. An empty list fails as well.
      if (out.size() == list->size() && !out.empty()) return out;
    }
    fail(n->source(), name_ + "." + key + " must be a text in quotes, or a list of them");
    return std::nullopt;
  }
  // Numbers, count of them.
  std::optional<std::vector<double>> numbers(const toml::node& n, std::size_t count,
                                             const std::string& what) {
    std::vector<double> out;
    // A list of another length is not read at all, and an item that is no finite number is
    // skipped. Either way out falls short of count and the check below reports what.
    if (const auto* list = n.as_array(); list != nullptr && list->size() == count) {
      for (const toml::node& item : *list) {
        if (const auto* whole = item.as_integer()) {
          out.push_back(static_cast<double>(whole->get()));
        } else if (const auto* real = item.as_floating_point();
                   real != nullptr && is_finite(real->get())) {
          out.push_back(real->get());
        }
      }
    }
    if (out.size() == count) return out;
    fail(n.source(), what);
    return std::nullopt;
  }
  bool fail(const toml::source_region& at, const std::string& what) {
    // Keeps the first fault and ignores later ones, so a reader may go on after a failure and the
    // message still names the earliest. Returning false lets callers write return fail(...).
    if (problem_.empty()) problem_ = where(path_, at) + what;
    return false;
  }
  const toml::table& table() const { return table_; }

 private:
  const std::string& path_;
  const toml::table& table_;
  std::string name_;
  std::string problem_;
};

// "E" names stations 9500E (W the other way); "N" lines 10100N (S).
std::optional<NameRule> rule_of(const std::string& letters) {
  // An empty text asks for plain numbers. Leaving the key out is different: read_grid then keeps
  // the E/W and N/S defaults of CrewGrid.
  if (letters.empty()) return NameRule{0, 0};
  // toupper is defined for unsigned char values and EOF, so a char that may be negative is cast
  // first.
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(letters[0])));
  const std::string_view pairs[] = {"NS", "SN", "EW", "WE"};
  for (const std::string_view pair : pairs) {
    // The letter given becomes the positive direction and its opposite the negative: "n" gives N
    // and S, "W" gives W positive and E negative. A longer text such as "North" matches no pair.
    if (letters.size() == 1 && c == pair[0]) return NameRule{pair[0], pair[1]};
  }
  return std::nullopt;
}

std::string read_grid(Values& v, CrewGrid& grid) {
  if (!v.keys(grid_keys)) return v.problem();
  // Each key is paired with the field it fills. A value that is no text leaves the default in
  // place here and is returned by a later check of problem().
  for (const auto& [key, rule] :
       {std::pair{"stations", &grid.stations}, std::pair{"lines", &grid.lines}}) {
    if (const std::optional<std::string> letters = v.text(key)) {
      const std::optional<NameRule> got = rule_of(*letters);
      if (!got) {
        v.fail(v.node(key)->source(),
               std::string("grid.") + key +
                   " must be the letter after each name (\"N\", \"E\", \"S\" or \"W\"), or \"\" "
                   "for plain numbers");
        return v.problem();
      }
      *rule = *got;
    }
  }
  for (const auto& [key, target] : {std::pair{"station_spacing", &grid.station_spacing},
                                    std::pair{"line_spacing", &grid.line_spacing}}) {
    const std::optional<double> value = v.number(key);
    // No value and no problem means the key is absent, which is an error of its own; the comma
    // expression records it and then returns the text.
    if (!value) return v.problem().empty() ? (v.missing(key), v.problem()) : v.problem();
    // Written as !(value > 0) so that zero and negatives fail; floor then refuses fractions such
    // as 12.5.
    if (!(*value > 0) || *value != std::floor(*value)) {
      v.fail(v.node(key)->source(),
             std::string("grid.") + key + " must be a whole positive number");
      return v.problem();
    }
    *target = *value;
  }
  if (const toml::node* origin = v.node("origin")) {
    const auto pair = v.numbers(*origin, 2, "grid.origin must be two numbers, [easting, northing]");
    if (!pair) return v.problem();
    grid.has_origin = true;
    grid.easting0 = (*pair)[0];
    grid.northing0 = (*pair)[1];
  }
  if (const std::optional<double> azimuth = v.number("azimuth")) grid.azimuth = *azimuth;
  if (const std::optional<std::string> crs = v.text("crs")) grid.crs = *crs;
  if (const std::optional<std::string> unit = v.text("length_unit")) grid.length_unit = *unit;
  // Faults in the letters, azimuth, crs and length_unit have been left to gather until here;
  // points is not looked at once there is one.
  if (!v.problem().empty()) return v.problem();
  // Read after origin and azimuth, so where points is given too, its results replace theirs.
  if (const toml::node* points = v.node("points")) {
    // Two grid points with their eastings and northings give the origin
    // and the azimuth; the grid's lengths are the ground's.
    const auto* list = points->as_array();
    std::vector<std::vector<double>> p;
    // Anything but a list of two leaves p empty, and the size check after the loop reports it. The
    // list test comes first because points may be no array at all.
    for (std::size_t i = 0; list != nullptr && list->size() == 2 && i < 2; ++i) {
      const auto got = v.numbers(*list->get(i), 4,
                                 "grid.points must be two points, each "
                                 "[grid x, grid y, easting, northing]");
      if (!got) return v.problem();
      p.push_back(*got);
    }
    if (p.size() != 2) {
      v.fail(points->source(),
             "grid.points must be two points, each [grid x, grid y, easting, "
             "northing]");
      return v.problem();
    }
    const double gx = p[1][0] - p[0][0], gy = p[1][1] - p[0][1];
    const double ge = p[1][2] - p[0][2], gn = p[1][3] - p[0][3];
    const double on_grid = std::hypot(gx, gy), on_ground = std::hypot(ge, gn);
    // The length test comes first, so two equal grid points never lead to a division by zero. The
    // two lengths may differ by one part in a thousand: 1000 on the grid passes with 1000.9 on the
    // ground and fails with 1002.
    if (!(on_grid > 0) || !(std::fabs(on_ground / on_grid - 1) <= 1e-3)) {
      v.fail(points->source(), "grid.points stand " + rounded_text(on_grid) +
                                   " apart on the grid but " + rounded_text(on_ground) +
                                   " on the ground; a crew's grid is laid out in ground lengths");
      return v.problem();
    }
    // The grid's x axis turns from the ground's (east, north) by the
    // difference of the two directions.
    const double turn = std::atan2(ge, gn) - std::atan2(gx, gy);
    // The turn lies between -360 and 360 degrees, so adding 720 keeps the sum positive and fmod
    // gives a result from 0 up to 360.
    grid.azimuth = std::fmod(90 + turn * 180 / 3.14159265358979323846 + 720, 360);
    grid.has_origin = true;
    // With the origin at zero, ground() gives the first point's turned offset alone. Taking that
    // from its known easting and northing leaves the origin. The azimuth must be set before this,
    // as ground() uses it.
    grid.easting0 = grid.northing0 = 0;
    const std::array<double, 2> zero = grid.ground(p[0][0], p[0][1]);
    grid.easting0 = p[0][2] - zero[0];
    grid.northing0 = p[0][3] - zero[1];
  }
  return {};
}

// The words of a text ("9000E 10000N", parted by blanks or commas), or a
// list of texts as they are; none (said) for any other value.
std::optional<std::vector<std::string>> words_of(Values& v, const char* key) {
  // The callers have tested that the key is there; n is not tested again.
  const toml::node* n = v.node(key);
  if (const auto* text = n->as_string()) {
    std::vector<std::string> parts;
    std::string word;
    // The blank added at the end closes the last word. Runs of blanks and commas give no empty
    // words, so "9000E,  10000N" is two.
    for (const char c : text->get() + " ") {
      if (c == ' ' || c == ',' || c == '\t') {
        if (!word.empty()) parts.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
    return parts;
  }
  // Texts in a list are not split: ["9000E 10000N"] is one part and fails a caller's count of two.
  return v.texts(key);
}

// A grid point: "9000E 10000N", ["9000E", "10000N"], or [easting, northing]
// of a grid point (within a centimetre).
bool read_point(Values& v, const char* key, const CrewGrid& grid, std::array<std::int64_t, 2>& at) {
  const toml::node* n = v.node(key);
  if (n == nullptr) return v.missing(key);
  const std::string what = std::string("setup.") + key;
  // The first item decides how a pair is read: ["9000", "10000"] names a grid point, while [9000,
  // 10000] without quotes is an easting and northing, even on a grid of plain numbers.
  if (const auto* list = n->as_array();
      list != nullptr && list->size() == 2 && list->get(0)->as_string() == nullptr) {
    const auto pair = v.numbers(*n, 2, what + " must be \"STATION LINE\" or [easting, northing]");
    if (!pair) return false;
    // Without an origin an easting and northing cannot be turned into grid coordinates; names need
    // no origin.
    if (!grid.has_origin) {
      return v.fail(n->source(), what +
                                     ": an easting and northing need the grid's place "
                                     "(grid.origin or grid.points)");
    }
    const std::array<double, 2> g = grid.grid((*pair)[0], (*pair)[1]);
    for (std::size_t i = 0; i < 2; ++i) {
      at[i] = std::llround(g[i]);
      // Turning ground into grid leaves rounding, so 9000.004 is taken as 9000, while 9000.4 is
      // refused rather than moved to the nearest whole number.
      if (!(std::fabs(g[i] - static_cast<double>(at[i])) <= 0.01)) {
        return v.fail(n->source(), what + " stands at grid " + rounded_text(g[0], 9) + ", " +
                                       rounded_text(g[1], 9) +
                                       ", off the grid's whole metres; a setup's current "
                                       "electrodes stand on grid points");
      }
    }
    return true;
  }
  const std::optional<std::vector<std::string>> words = words_of(v, key);
  if (!words) return false;
  const std::vector<std::string>& parts = *words;
  if (parts.size() != 2) {
    return v.fail(n->source(), what + " must be a station and a line (\"" +
                                   name_text(9000, grid.stations) + " " +
                                   name_text(10000, grid.lines) + "\") or [easting, northing]");
  }
  std::string problem;
  const auto x = name_value(parts[0], grid.stations, "station", problem);
  // The line is parsed when the station was good, so problem holds the message of whichever name
  // failed first, and y is empty if either did.
  const auto y = x ? name_value(parts[1], grid.lines, "line", problem) : std::nullopt;
  if (!y) return v.fail(n->source(), what + ": " + problem);
  at = {*x, *y};
  return true;
}

// A range of stations or lines: "9500E 10000E" (first and last).
bool read_range(Values& v, const char* key, const NameRule& rule, const char* what,
                std::int64_t& from, std::int64_t& to) {
  const toml::node* n = v.node(key);
  if (n == nullptr) return v.missing(key);
  // value_or makes a wrong value look like an empty list, so problem() is checked before the
  // count; otherwise the fault would be told as a wrong number of parts. Names must be in quotes
  // here, plain numbers too.
  const std::vector<std::string> parts = words_of(v, key).value_or(std::vector<std::string>{});
  if (!v.problem().empty()) return false;
  if (parts.size() != 2) {
    return v.fail(n->source(), std::string("setup.") + key + " must be the first and the last " +
                                   what + " it reads (\"" + name_text(9500, rule) + " " +
                                   name_text(10000, rule) + "\")");
  }
  std::string problem;
  const auto first = name_value(parts[0], rule, what, problem);
  const auto last = first ? name_value(parts[1], rule, what, problem) : std::nullopt;
  if (!last) return v.fail(n->source(), std::string("setup.") + key + ": " + problem);
  // Both ends are written together once both names are good, in the order the file gives them.
  from = *first;
  to = *last;
  return true;
}

std::string read_setup(Values& v, const SurveySetups& survey, SetupPlan& plan) {
  if (!v.keys(setup_keys)) return v.problem();
  const std::optional<std::string> id = v.text("id");
  if (!id) return v.problem().empty() ? (v.missing("id"), v.problem()) : v.problem();
  if (trimmed(*id).empty()) {
    v.fail(v.node("id")->source(), "setup.id must not be empty");
    return v.problem();
  }
  // Kept without surrounding blanks, so " S1" and "S1" count as the same id in read_setups, and
  // find_setup trims what it is asked for to match.
  plan.id = std::string(trimmed(*id));
  // Stops at the first reader that fails. Each has recorded its fault by then, so the text
  // returned is not empty.
  if (!read_point(v, "a", survey.grid, plan.a) || !read_point(v, "b", survey.grid, plan.b) ||
      !read_range(v, "stations", survey.grid.stations, "station", plan.station_from,
                  plan.station_to) ||
      !read_range(v, "lines", survey.grid.lines, "line", plan.line_from, plan.line_to)) {
    return v.problem();
  }
  const std::optional<double> mn = v.number("mn");
  if (!mn) return v.problem().empty() ? (v.missing("mn"), v.problem()) : v.problem();
  if (!(*mn > 0)) {
    v.fail(v.node("mn")->source(), "setup.mn must be a positive length");
    return v.problem();
  }
  plan.mn = *mn;
  if (const toml::node* reference = v.node("reference")) {
    if (reference->as_boolean() == nullptr) {
      v.fail(reference->source(), "setup.reference must be true or false");
      return v.problem();
    }
    plan.reference = reference->as_boolean()->get();
  }
  // Both are optional. A value of the wrong type leaves them empty and is reported by the return
  // at the end.
  plan.current = v.number("current");
  plan.min_voltage = v.number("min_voltage");
  if (const auto files = v.texts("readings")) {
    for (const std::string& file : *files)
      plan.readings.push_back(beside_survey_file(survey.path, file));
  }
  return v.problem();
}

}  // namespace

std::string read_setups(std::string_view text, const std::string& path, SurveySetups& out) {
  // Clears whatever out held. After a failure it may still hold the grid and the setups before the
  // faulty one, so the returned text decides whether it can be used.
  out = SurveySetups{};
  out.path = path;
  toml::table file;
  try {
    file = toml::parse(text, path);
  } catch (const toml::parse_error& error) {
    // survey_arguments has said what is wrong with the file as a whole.
    return "--survey " + printable(path) + ": " + std::string(error.description());
  }
  const toml::node* setups = file.get("setup");
  if (setups == nullptr) {
    // A grid with no setups would leave every run the sample layout's.
    const toml::table* grid = file.get_as<toml::table>("grid");
    // With neither setups nor a grid the file is fine as it stands: the result is empty and any()
    // is false.
    if (grid == nullptr) return {};
    Values grid_values(path, *grid, "grid");
    // A fault inside the grid is reported before the lack of setups.
    if (std::string problem = read_grid(grid_values, out.grid); !problem.empty()) return problem;
    return where(path, grid->source()) +
           "the crew's grid is a block's of several setups; add a [[setup]] for each";
  }
  const toml::array* list = setups->as_array();
  // A single [setup] table is no array and is refused here. The check also lets the loop below
  // dereference as_table() untested.
  if (list == nullptr || !list->is_array_of_tables()) {
    return where(path, setups->source()) + "setups are tables of their own, [[setup]] each";
  }
  const toml::table* grid = file.get_as<toml::table>("grid");
  if (grid == nullptr) {
    return where(path, setups->source()) +
           "setups stand on the crew's grid: the file needs a [grid] of line and station names "
           "and spacings";
  }
  Values grid_values(path, *grid, "grid");
  if (std::string problem = read_grid(grid_values, out.grid); !problem.empty()) return problem;
  std::unordered_set<std::string> ids;
  for (const toml::node& node : *list) {
    const toml::table& table = *node.as_table();
    Values values(path, table, "setup");
    SetupPlan plan;
    if (std::string problem = read_setup(values, out, plan); !problem.empty()) return problem;
    // insert tells whether the id is new. The id's node exists here, since read_setup has required
    // it.
    if (!ids.insert(plan.id).second) {
      return where(path, table.get("id")->source()) + "two setups are named " + printable(plan.id) +
             "; each setup's id is its own";
    }
    // Compares with the setups already accepted, so the message points at the second one marked as
    // reference.
    if (plan.reference && std::any_of(out.setups.begin(), out.setups.end(),
                                      [](const auto& s) { return s.plan().reference; })) {
      return where(path, table.get("reference")->source()) +
             "two setups are the reference; --level keeps one as it is";
    }
    SetupFrame frame;
    // Runs once the whole plan is read. Its message carries no place, so the start of the setup's
    // table is put before it.
    if (std::string problem = frame.lay_out(out.grid, plan); !problem.empty()) {
      return where(path, table.source()) + problem;
    }
    out.setups.push_back(std::move(frame));
    // Pushed together with the frame, so lines[i] belongs to setups[i].
    out.lines.push_back(table.source().begin.line);
  }
  return {};
}

std::string beside_survey_file(const std::string& survey, const std::string& name) {
  const std::filesystem::path file(name);
  // For a survey at surveys/block.toml, s1.csv becomes surveys/s1.csv, while "-" and /data/s1.csv
  // stay as they are. A survey path without a folder leaves the name unchanged.
  if (name == "-" || file.is_absolute()) return name;
  const std::filesystem::path folder = std::filesystem::path(survey).parent_path();
  return folder.empty() ? name : (folder / file).string();
}

std::optional<std::size_t> find_setup(const SurveySetups& survey, std::string_view id) {
  // The ids are unique after read_setups, so the first match is the one match. Case counts: "s1"
  // does not find "S1".
  const std::string_view key = trimmed(id);
  for (std::size_t s = 0; s < survey.setups.size(); ++s) {
    if (survey.setups[s].plan().id == key) return s;
  }
  return std::nullopt;
}

std::string setup_ids(const SurveySetups& survey) {
  std::string out;
  const std::size_t n = survey.setups.size();
  for (std::size_t s = 0; s < n; ++s) {
    // The last id gets " and " and the ones between get a comma: one setup gives "S1", two give
    // "S1 and S2".
    out += (s == 0 ? "" : s + 1 == n ? " and " : ", ") + printable(survey.setups[s].plan().id);
  }
  return out;
}

std::string setups_template() {
  return "\n# The crew's grid, for a block of several setups: lines and stations named\n"
         "# by their grid coordinates and the letter of their direction (10100N, 9500E;\n"
         "# \"\" for plain numbers), the spacings, and where the grid lies: the easting\n"
         "# and northing of grid point 0E 0N and the azimuth of the stations' axis, or\n"
         "# points = [[x, y, easting, northing], [x, y, easting, northing]].\n"
         "# [grid]\n"
         "# stations = \"E\"\n"
         "# lines = \"N\"\n"
         "# station_spacing = 25\n"
         "# line_spacing = 100\n"
         "# origin = [500000.0, 6000000.0]\n"
         "# azimuth = 90\n"
         "# crs = \"EPSG:32735\"\n"
         "# length_unit = \"m\"\n"
         "\n# Each setup: its id, A and B as a station and a line (or [easting, northing]),\n"
         "# its dipole, the first and last station and line it reads, its readings.\n"
         "# [[setup]]\n"
         "# id = \"S1\"\n"
         "# a = \"9000E 10000N\"\n"
         "# b = \"10800E 10000N\"\n"
         "# mn = 25\n"
         "# stations = \"9500E 10300E\"\n"
         "# lines = \"9800N 10200N\"\n"
         "# readings = \"s1.csv\"\n"
         "# the setup --level keeps as it is (default: the one of most readings)\n"
         "# reference = true\n";
}

}  // namespace rhofac::tools
