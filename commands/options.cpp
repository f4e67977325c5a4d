/*
 * Puts the options of three commands (table, plan and apparent readings) on a CLI11 App and turns
 * the typed text into fields of the caller's request. An option typically works in two steps: a
 * validator refuses bad text with a message, then a callback parses the same text again and
 * dereferences the result without testing it, so check and callback must accept the same texts.
 * The callbacks hold references or pointers into the request, which must therefore stay alive and
 * in place until parsing ends. add_table_options, add_plan_options and add_apparent_options
 * assemble the shared groups of options, each group setting the App's default heading and putting
 * "Options" back. Rules that span several options wait for check_gis_request, which runs once the
 * whole command line is read.
 */
#include "commands/options.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <tuple>

#include "gis/contours.hpp"
#include "gis/crs.hpp"
#include "io/cores.hpp"
#include "io/text.hpp"
#include "numbers/numbers.hpp"
#include "survey/readings.hpp"

namespace rhofac::tools {
namespace {

// The user's text in a message: short, whatever they typed.
std::string echoed(const std::string& text) { return "'" + printable(text, 24) + "'"; }

// A decimal real written in full, as a double; nullopt for anything else
// (empty, blanks, trailing characters, hexadecimal, which strtod alone
// would take). The words inf, infinity and nan read, so that their
// messages can say a finite number is wanted.
std::optional<double> parse_real(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // One leading sign is set aside so that "-inf" and "+nan" match the bare words below. The
  // conversion itself runs on text, sign included.
  std::string body = text.substr(text[0] == '+' || text[0] == '-' ? 1 : 0);
  for (char& c : body) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // This character test is what keeps out "0x1F" and " 5": strtod would read the first as
  // hexadecimal and skip the blank of the second. Order of characters is not judged here, so
  // "1e5-3" gets through to strtod.
  if (body != "inf" && body != "infinity" && body != "nan" &&
      body.find_first_not_of("0123456789.e+-") != std::string::npos) {
    return std::nullopt;
  }
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use. For "1e5-3" it stops at the second minus,
  // end falls short of the text's end, and the whole text is refused rather than read as 100000.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

// Whether the digits before the exponent hold one that is not zero: the
// text of a number that is not zero, whatever it reads as.
bool nonzero_digits(const std::string& text) {
  // Only the digits before the exponent count: "0e5" is a true zero though its exponent holds a 5,
  // while "1e-400" is not zero though it reads as 0.0. Without an exponent find_first_of gives
  // npos and substr takes the whole text.
  const std::size_t exponent = text.find_first_of("eE");
  return text.substr(0, exponent).find_first_of("123456789") != std::string::npos;
}

// One rule for every option: a number that is not zero but reads as zero
// (below the smallest double) is refused, never taken as zero. The
// message, or empty when text is no such number.
std::string underflow_problem(const std::string& text) {
  const std::optional<double> value = parse_real(text);
  // Text that is no number gives the empty result too, so a caller still has to test parse_real
  // itself, as check_limit and check_positive do after this call.
  if (!value || *value != 0.0 || !nonzero_digits(text)) return {};
  return echoed(text) + " rounds to zero";
}

// The parts of a comma-separated list, each without the blanks around it:
// "5e5 , 6e6" reads as "5e5,6e6".
std::vector<std::string> list_parts(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    // After the last comma find gives npos, which min brings down to text.size(). That value both
    // ends the last part and stops the loop, so an empty text yields one empty part and "1,"
    // yields two, the second empty. Callers rely on those empty parts being kept: parse_real then
    // refuses them.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    std::string part = text.substr(start, comma - start);
    // A part of blanks alone has no first character to keep and becomes empty. Taking the
    // substring from npos would throw.
    const std::size_t first = part.find_first_not_of(" \t");
    part = first == std::string::npos
               ? std::string()
               : part.substr(first, part.find_last_not_of(" \t") + 1 - first);
    parts.push_back(std::move(part));
    if (comma == text.size()) break;
    start = comma + 1;
  }
  return parts;
}

// Checks a single-precision length: a finite number that stays finite, and
// stays nonzero, when rounded to the float the library takes.
std::string check_real32(const std::string& text) {
  const std::optional<double> value = parse_real(text);
  if (!value) return echoed(text) + " is not a number";
  if (!is_finite(*value)) return "must be a finite number, not " + echoed(text);
  // The tests before this line look at the double, those after it at the float, because a value
  // can be fine in one and lost in the other: 1e39 is finite as a double but above the largest
  // float, about 3.4e38.
  const auto rounded = static_cast<float>(*value);
  if (!is_finite(rounded)) {
    return text + " is beyond the single-precision range (it rounds to infinity)";
  }
  // 1e-50 is a nonzero double that becomes 0 as a float and is refused here. A typed "0" or "0.0"
  // has no nonzero digit and passes, so this check alone does not keep a length from being zero.
  if (nonzero_digits(text) && is_zero(rounded)) return text + " rounds to zero in single precision";
  return {};
}

// Returns the message for a bad integer, or an empty string when the text fits both the option's
// own minimum and 32 bits. int32_option's callback narrows the value without looking again, so the
// range has to be settled here.
std::string check_int32(const std::string& text, std::int64_t minimum) {
  const std::optional<std::int64_t> value = parse_integer(text);
  if (!value) return echoed(text) + " is not an integer";
  // The option's own minimum is tested before the 32-bit range, so "-1" for --lines is answered
  // with "must be 0 or more".
  if (*value < minimum) {
    return minimum == 0 ? "must be 0 or more, not " + text
                        : "must be at least " + std::to_string(minimum) + ", not " + text;
  }
  // parse_integer holds an integer too long even for 64 bits at the nearest 64-bit limit, so a
  // twenty-digit number arrives here and is told it is out of range, not that it is no integer.
  if (*value > std::numeric_limits<std::int32_t>::max() ||
      *value < std::numeric_limits<std::int32_t>::min()) {
    return echoed(text) + " is outside the 32-bit integers the library takes";
  }
  return {};
}

// typed, when given, keeps the value as typed, before its rounding to float.
void real32_option(CLI::App& app, const std::string& name, float& target,
                   const std::string& description, std::optional<double>* typed = nullptr) {
  app.add_option_function<std::string>(
         name,
         [&target, typed](const std::string& text) {
           // The dereference relies on check_real32 having accepted this text, which CLI11 runs
           // before the callback. The text is parsed anew because a validator hands on only its
           // verdict, not the number.
           target = static_cast<float>(*parse_real(text));
           // For "0.1" target holds the nearest float while typed holds the nearest double, so
           // code that needs the length as the user wrote it can take the latter. When the option
           // is not given, typed is left as it was.
           if (typed != nullptr) *typed = *parse_real(text);
         },
         description)
      ->check(CLI::Validator([](std::string& text) { return check_real32(text); }, ""))
      ->type_name("FLOAT")
      ->default_str(shortest_text(target));
}

// The default shown in the help is read from target at this moment, so the caller's struct must
// already hold its defaults when the option is added. The same goes for real32_option.
void int32_option(CLI::App& app, const std::string& name, std::int32_t& target,
                  const std::string& description, std::int64_t minimum) {
  app.add_option_function<std::string>(
         name,
         [&target](const std::string& text) {
           target = static_cast<std::int32_t>(*parse_integer(text));
         },
         description)
      ->check(
          CLI::Validator([minimum](std::string& text) { return check_int32(text, minimum); }, ""))
      ->type_name("INT")
      ->default_str(std::to_string(target));
}

// "none" or a positive finite number.
std::string check_limit(const std::string& text) {
  if (text == "none") return {};
  // Tested first so that "1e-400" is told that it rounds to zero. Further down it would read as
  // 0.0 and get the general message, which would puzzle someone who did type a positive number.
  if (std::string problem = underflow_problem(text); !problem.empty()) return problem;
  const std::optional<double> value = parse_real(text);
  if (!value || !is_finite(*value) || !(*value > 0.0)) {
    return "must be a positive number or 'none', not " + echoed(text);
  }
  return {};
}

}  // namespace

// Reads a whole decimal text as a 64-bit integer, nullopt when it is none. A number beyond 64 bits
// is given as the nearest limit instead of being refused, which lets callers answer with a range
// message; a caller without an upper limit of its own, such as --max-values, simply takes the
// limit.
std::optional<std::int64_t> parse_integer(const std::string& text) {
  std::int64_t value = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // std::from_chars takes a minus sign but no plus, so a leading plus is stepped over by hand.
  if (begin != end && *begin == '+') ++begin;
  const auto result = std::from_chars(begin, end, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Digits all the same: an integer, just a huge one.
    return text.front() == '-' ? std::numeric_limits<std::int64_t>::min()
                               : std::numeric_limits<std::int64_t>::max();
  }
  // Three refusals in one: no digits at all ("abc"), characters left over after the digits ("12x"
  // or "3.5"), and nothing to read, as in an empty text or a lone "+".
  if (result.ec != std::errc() || result.ptr != end || begin == end) return std::nullopt;
  return value;
}

// Adds the electrode layout's options. AB, MN, the line spacing and the unit also keep their typed
// double in typed, while the station step keeps only its float. Layout must hold its defaults on
// entry, since they are shown in the help.
void add_layout_options(CLI::App& app, Layout& layout, TypedLengths& typed) {
  auto group = "Layout (lengths in one unit of your choice, metres for example)";
  // A default group stays in force for every option added to this App afterwards. That is why this
  // function and the others that set one end by putting "Options" back; without it the caller's
  // next options would appear under this heading.
  app.option_defaults()->group(group);
  real32_option(app, "--ab", layout.ab, "AB: distance from A to B; A at position 0", &typed.ab);
  real32_option(app, "--mn", layout.mn, "MN: length of the potential dipole", &typed.mn);
  // The smallest 32-bit value as minimum means no limit beyond the type's own, so station numbers
  // may be negative.
  int32_option(app, "--first", layout.first, "NFIRST: number of the first station",
               std::numeric_limits<std::int32_t>::min());
  int32_option(app, "--last", layout.last, "NLAST: number of the last station",
               std::numeric_limits<std::int32_t>::min());
  real32_option(app, "--step", layout.station_spacing,
                "DSTA: distance between stations (negative: descending); cut to whole "
                "station units");
  real32_option(app, "--line-spacing", layout.line_spacing,
                "DLINE: distance between parallel lines", &typed.line_spacing);
  int32_option(app, "--lines", layout.lines, "NLINE: number of parallel lines beside line 0", 0);
  int32_option(app, "--a-station", layout.a_station, "NA: station number at which A stands",
               std::numeric_limits<std::int32_t>::min());
  real32_option(app, "--unit", layout.unit, "DUNIT: length of one unit of station number",
                &typed.unit);
  app.option_defaults()->group("Options");
}

namespace {

const CLI::Validator file_name(
    [](std::string& text) {
      // Only an empty name is refused. Whether the file can be opened or written is not looked at
      // while options are read, and "-" passes like any other name.
      return text.empty() ? std::string("the file name is empty") : std::string();
    },
    "");

// Today's date, YYYY-MM-DD (UTC: the clock the standard library knows
// without a time zone database).
std::string today() {
  const std::chrono::year_month_day day{
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  auto padded = [](int value, std::size_t width) {
    std::string text = std::to_string(value);
    // Pads with zeros on the left: month 3 at width 2 becomes "03". The size is compared before
    // the subtraction because the difference is unsigned and would wrap to a huge count for a text
    // longer than width.
    return std::string(text.size() < width ? width - text.size() : 0, '0') + text;
  };
  return padded(static_cast<int>(day.year()), 4) + "-" +
         padded(static_cast<int>(static_cast<unsigned>(day.month())), 2) + "-" +
         padded(static_cast<int>(static_cast<unsigned>(day.day())), 2);
}

// A figure's file: SVG is what is written, so a name that promises a
// picture of another kind is refused rather than filled with SVG.
const CLI::Validator svg_name(
    [](std::string& text) {
      if (text.empty()) return std::string("the file name is empty");
      const std::size_t dot = text.rfind('.');
      // A dot followed by a slash belongs to a directory, not to the file: in "out.d/map" the last
      // dot is the one in "out.d", so the name has no extension and is accepted as it stands.
      if (dot == std::string::npos || text.find_first_of("/\\", dot) != std::string::npos) {
        return std::string();
      }
      std::string extension = text.substr(dot + 1);
      for (char& ch : extension)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      static const char* const pictures[] = {"png",  "jpg",  "jpeg", "gif", "bmp", "tif",
                                             "tiff", "webp", "pdf",  "eps", "ps"};
      // Only extensions of known picture kinds are refused. Others, "map.txt" for one, pass and
      // get SVG content under the name given. The comparison is on lower case, so "map.PNG" is
      // refused like "map.png".
      if (std::find(std::begin(pictures), std::end(pictures), extension) == std::end(pictures)) {
        return std::string();
      }
      // rsvg-convert writes PNG, PDF, PostScript and EPS; other pictures are
      // offered as PNG.
      const bool direct =
          extension == "png" || extension == "pdf" || extension == "ps" || extension == "eps";
      // For "map.jpg" the advice is to write 'map.svg' and convert it with -f png to 'map.png', as
      // the converter has no JPEG. For "map.pdf" it is -f pdf, and the output keeps the name the
      // user typed.
      const std::string svg = text.substr(0, dot) + ".svg";
      const std::string picture = direct ? text : text.substr(0, dot) + ".png";
      return echoed(text) + ": figures are written as SVG; give " + echoed(svg) +
             " and turn it into a picture with, for example, rsvg-convert -f " +
             (direct ? extension : std::string("png")) + " " + echoed(svg) + " -o " +
             echoed(picture);
    },
    "");

// A positive finite real, in double precision.
std::string check_positive(const std::string& text) {
  if (std::string problem = underflow_problem(text); !problem.empty()) return problem;
  const std::optional<double> value = parse_real(text);
  if (!value) return echoed(text) + " is not a number";
  if (!is_finite(*value) || !(*value > 0.0)) return "must be a positive number, not " + text;
  return {};
}

// Adds an option for a positive double and returns it, so the caller can chain required() or
// default_str(). Unlike real32_option it puts no default in the help by itself. A text given
// through default_str() is for display only and does not set target, so it has to be changed
// together with the value the struct starts with.
CLI::Option* positive_option(CLI::App& app, const std::string& name, double& target,
                             const std::string& description, const std::string& type) {
  return app
      .add_option_function<std::string>(
          name, [&target](const std::string& text) { target = *parse_real(text); }, description)
      ->check(CLI::Validator([](std::string& text) { return check_positive(text); }, ""))
      ->type_name(type);
}

// Adds an option that takes one of a fixed set of words, matched exactly and with case, and stores
// the value paired with the word. target is not written unless the option is typed: default_text
// only appears in the help and must name the value target already holds. The option is returned so
// that callers can add each() or a further check().
template <typename T>
CLI::Option* choice_option(CLI::App& app, const std::string& name, T& target,
                           std::vector<std::pair<std::string, T>> choices,
                           const std::string& description, const std::string& type,
                           const std::string& default_text) {
  std::string names;
  for (const auto& choice : choices) names += (names.empty() ? "" : ", ") + choice.first;
  // Both lambdas take their own copy of choices, because the parameter is gone when this function
  // returns while CLI11 calls them later, during parsing. target is taken by reference and must
  // outlive the parse.
  return app
      .add_option_function<std::string>(
          name,
          [&target, choices](const std::string& text) {
            for (const auto& choice : choices) {
              if (choice.first == text) target = choice.second;
            }
          },
          description)
      ->check(CLI::Validator(
          [choices, names](std::string& text) {
            for (const auto& choice : choices) {
              if (choice.first == text) return std::string();
            }
            return echoed(text) + " is not one of " + names;
          },
          ""))
      ->type_name(type)
      ->default_str(default_text);
}

// --format for the commands that write rows (plan, apparent): csv first.
void row_format_option(CLI::App& app, RowFormat& target) {
  std::vector<std::pair<std::string, RowFormat>> formats;
  // The entry's rows value is dereferenced untested, so a format listed in row_command_formats()
  // must have one. The first entry is the one the help shows as the default, and target should
  // hold that same format on entry.
  for (const FormatName& entry : row_command_formats())
    formats.push_back({entry.name, *entry.rows});
  choice_option<RowFormat>(app, "--format", target, formats, format_help(row_command_formats()),
                           "FORMAT", row_command_formats()[0].name);
}

void add_output_option(CLI::App& app, std::string& output, bool& force) {
  app.add_option("-o,--output", output,
                 "write to FILE, replaced whole at the end of a successful run; - is "
                 "standard output; devices and pipes are written in place")
      ->check(file_name)
      ->type_name("FILE")
      ->default_str("-");
  app.add_flag("--force", force, "replace output files that are write-protected too");
}

// Sets the cap on a table's size. The value is a full 64-bit count, not limited to 32 bits as the
// layout's integers are, and a longer number is taken as the largest 64-bit integer, in effect no
// limit. Zero and negative counts are refused.
void add_max_values_option(CLI::App& app, std::int64_t& max_values) {
  app.add_option_function<std::string>(
         "--max-values",
         [&max_values](const std::string& text) { max_values = *parse_integer(text); },
         "refuse tables of more values than this (records times fields)")
      ->check(CLI::Validator(
          [](std::string& text) {
            const std::optional<std::int64_t> value = parse_integer(text);
            if (!value) return echoed(text) + " is not an integer";
            if (*value < 1) return "must be 1 or more, not " + text;
            return std::string();
          },
          ""))
      ->type_name("INT")
      ->default_str(std::to_string(max_values));
}

// --map, --map-quantity, --plot, --plot-x, --report.
void add_figure_options(CLI::App& app, Figures& figures, const std::string& map_default,
                        const std::string& plot_what) {
  app.option_defaults()->group("Pictures and report");
  app.add_option("--map", figures.map,
                 "also draw a plan-view map of the grid, a cell per station and line, into "
                 "FILE.svg")
      ->check(svg_name)
      ->type_name("FILE.svg");
  // The column's name is stored unchecked, since which columns exist depends on the command and
  // its data, not on anything known while options are added.
  app.add_option("--map-quantity", figures.map_quantity,
                 "the column the map shows (default: " + map_default + ")")
      ->type_name("COLUMN");
  app.add_option("--plot", figures.plot,
                 "also draw " + plot_what + " against position along every line into FILE.svg")
      ->check(svg_name)
      ->type_name("FILE.svg");
  choice_option<PlotX>(
      app, "--plot-x", figures.plot_x, {{"position", PlotX::position}, {"station", PlotX::station}},
      "the profile plot's x axis: position from A or station number", "AXIS", "position");
  app.add_option("--report", figures.report,
                 "also write a survey report: one self-contained HTML page with the layout, "
                 "the summary, the map, the profiles and the warnings")
      ->check(file_name)
      ->type_name("FILE.html");
  // The report's title block; the date is today's unless given.
  figures.block.date = today();
  // Today's date is stored just above, before parsing starts, so a typed --date simply overwrites
  // it. target is a pointer into figures, and each option is bound to the field it points to, not
  // to the loop's own variable.
  for (const auto& [name, target, what] :
       {std::tuple{"--title", &figures.block.title, "the report's title (default: the run's)"},
        std::tuple{"--project", &figures.block.project, "the project, at the report's top"},
        std::tuple{"--client", &figures.block.client, "the client, at the report's top"},
        std::tuple{"--operator", &figures.block.operator_name,
                   "who took or planned the readings, at the report's top"},
        std::tuple{"--date", &figures.block.date,
                   "the date at the report's top (default: today's, UTC)"}}) {
    app.add_option(name, *target, what)->type_name("TEXT");
  }
  app.option_defaults()->group("Options");
}

// A GIS option's check: refused where the build has no GDAL, PROJ and GMT,
// else check's.
CLI::Validator gis_check(std::function<std::string(std::string&)> check) {
  return CLI::Validator(
      [check = std::move(check)](std::string& text) {
        // The build is tested before the text, so without the GIS libraries even a well-formed
        // value gets the gis_lacks message. A null check leaves this as the only test, for options
        // such as --grid-method whose words choice_option already checks. Validators run on typed
        // values, so the defaults of these options still work in such a build.
        if (!gis_built()) return std::string(gis_lacks);
        return check ? check(text) : std::string();
      },
      "");
}

// A file of the GIS whose name must end as its format's does.
std::function<std::string(std::string&)> ending(std::vector<std::string> endings,
                                                std::string what) {
  // The lambda outlives this call inside a validator, so it owns the endings and the wording
  // instead of referring to the parameters.
  return [endings = std::move(endings), what = std::move(what)](std::string& text) {
    if (text.empty()) return std::string("the file name is empty");
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& end : endings) {
      // The strict comparison asks for at least one character before the ending: ".tif" alone is
      // refused, while "Grid.TIF" passes because the comparison is on a lower-case copy.
      if (lower.size() > end.size() &&
          lower.compare(lower.size() - end.size(), end.size(), end) == 0)
        return std::string();
    }
    return echoed(text) + " is no " + what + " file's name";
  };
}

// Checks the text of --contours and, unlike the other checks, also stores the result. rule is
// written only where the text is accepted, so a refused text leaves it as it was. For example
// "count:12" gives kind count with value 12, "25" gives kind interval with value 25, and "auto"
// stores a ContourRule with its defaults.
std::string check_contours(const std::string& text, std::optional<ContourRule>& rule) {
  ContourRule s;
  if (text == "auto") {
    rule = s;
    return {};
  }
  // rfind with start 0 can match only at the beginning, so this is a test for the prefix. The 6
  // below is the length of "count:"; with nothing after it parse_integer gets an empty text and
  // the value is refused.
  if (text.rfind("count:", 0) == 0) {
    const std::optional<std::int64_t> count = parse_integer(text.substr(6));
    if (!count || *count < 1 || *count > static_cast<std::int64_t>(contour_levels_max)) {
      return "count:N wants a whole number of levels from 1 to " +
             std::to_string(contour_levels_max) + ", not " + echoed(text);
    }
    s.kind = ContourRule::Kind::count;
    s.value = static_cast<double>(*count);
    rule = s;
    return {};
  }
  // check_positive's own message is dropped for one that names all three forms the option takes.
  // Its acceptance is what allows parse_real to be dereferenced below.
  if (!check_positive(text).empty()) {
    return "must be auto, count:N or an interval above zero, not " + echoed(text);
  }
  s.kind = ContourRule::Kind::interval;
  s.value = *parse_real(text);
  rule = s;
  return {};
}

// The system --crs names, as PROJ gives it, once every option is read;
// with grid_only (the table, the plan), the origin it is of must be given
// too. --contours and --map-style grid draw on the map, which must be
// asked for.
void check_gis_request(Figures& figures, Placement& placement, bool grid_only) {
  GisRequest& gis = figures.gis;
  // This has to come first: it fills gis.crs, which the --kml test below reads. placement.crs then
  // changes from what the user typed to the name found for it, and later code sees that name.
  if (!placement.crs.empty()) {
    std::string reason;
    std::optional<Crs> crs = parse_crs(placement.crs, reason);
    if (!crs) throw CLI::ValidationError("--crs", echoed(placement.crs) + " " + reason);
    placement.crs = crs->name;
    gis.crs = std::move(crs);
    // In the commands that pass grid_only, positions on the ground come from --origin alone, so
    // without it there are no eastings and northings for the system to describe. The apparent
    // command passes false, as its readings can have surveyed positions of their own.
    if (grid_only && !placement.has_origin) {
      throw CLI::ValidationError(
          "--crs", "names the system of the eastings and northings --origin gives: give --origin");
    }
  }
  if (!gis.kml.empty() && !gis.crs) {
    throw CLI::ValidationError("--kml",
                               "a KML is in longitude and latitude, so it needs the survey's "
                               "coordinate reference system: give --crs");
  }
  const bool contours_shown = !gis.gpkg.empty() || !gis.kml.empty();
  // Contours can do without a map when a GeoPackage or KML takes them: "--contours auto --kml
  // a.kml" passes. "--map-style grid --gpkg a.gpkg" without contours does not, because the map
  // style shows only on a map or in the report. A report counts as a map here since it contains
  // one.
  if ((gis.contours || gis.map_grid) && figures.map.empty() && figures.report.empty() &&
      !(gis.contours && contours_shown)) {
    throw CLI::ValidationError(gis.contours ? "--contours" : "--map-style",
                               "draws on the map: give --map or --report (or --gpkg or --kml "
                               "for the contours alone)");
  }
}

void add_gis_options(CLI::App& app, Figures& figures, Placement& placement, bool grid_only) {
  // The callbacks below capture this reference by reference, which binds them to figures.gis
  // itself and not to a local variable. They stay valid for as long as figures does.
  GisRequest& gis = figures.gis;
  app.option_defaults()->group("Grids and GIS files");
  // take_all() collects the values when the option is repeated, so a GeoTIFF and a Surfer grid can
  // come from one run. The check on the ending is applied to each name.
  app.add_option("--grid", gis.grids,
                 "also grid the map's quantity into FILE.tif (GeoTIFF) or FILE.grd (Surfer 7, "
                 "with FILE.prj beside it where the survey has a --crs); may be given twice")
      ->check(gis_check(ending({".tif", ".tiff", ".grd"}, "GeoTIFF (.tif) or Surfer (.grd)")))
      ->type_name("FILE.tif|FILE.grd")
      ->take_all();
  app.add_option_function<std::string>(
         "--cell", [&gis](const std::string& text) { gis.cell = *parse_real(text); },
         "the grid's cell, in the layout's units (default: half the smaller of the station "
         "and line spacings, rounded down to 1, 2, 2.5 or 5 times a power of ten); nodes lie "
         "at its whole multiples")
      ->check(gis_check([](std::string& text) { return check_positive(text); }))
      ->type_name("SIZE");
  choice_option<GridMethod>(app, "--grid-method", gis.method,
                            {{"surface", GridMethod::surface},
                             {"inverse-distance", GridMethod::inverse_distance},
                             {"linear", GridMethod::linear}},
                            "surface: minimum curvature with tension 0.25; inverse-distance: "
                            "to the power 2, the 12 nearest readings; linear: on the readings' "
                            "triangles. rho_a is gridded in log10",
                            "METHOD", "surface")
      ->check(gis_check(nullptr));
  app.add_option_function<std::string>(
         "--blank", [&gis](const std::string& text) { gis.blank = *parse_real(text); },
         "no grid value farther than DISTANCE from every reading (default: the larger of the "
         "station and line spacings, rounded up to two significant figures)")
      ->check(gis_check([](std::string& text) { return check_positive(text); }))
      ->type_name("DISTANCE");
  // The callback is empty on purpose: check_contours has already stored the rule in gis.contours
  // while checking the text. Replacing that validator without moving the assignment here would
  // make the option do nothing.
  app.add_option_function<std::string>(
         "--contours", [](const std::string&) {},
         "contour the grid on the map and in the GeoPackage: auto, count:N (about N round "
         "levels, logarithmic for rho_a) or an INTERVAL of the quantity")
      ->check(gis_check([&gis](std::string& text) { return check_contours(text, gis.contours); }))
      ->type_name("auto|count:N|INTERVAL");
  choice_option<bool>(app, "--map-style", gis.map_grid, {{"cells", false}, {"grid", true}},
                      "cells: a cell per station and line; grid: the gridded quantity", "STYLE",
                      "cells")
      ->check(gis_check(nullptr));
  app.add_option("--gpkg", gis.gpkg,
                 "also write the survey as a GeoPackage: layers readings, current_electrodes, "
                 "useful_areas and contours, in the --crs")
      ->check(gis_check(ending({".gpkg"}, "GeoPackage (.gpkg)")))
      ->type_name("FILE.gpkg");
  app.add_option("--kml", gis.kml,
                 "also write the survey as KML, in WGS 84 longitude and latitude (needs --crs)")
      ->check(gis_check(ending({".kml"}, "KML (.kml)")))
      ->type_name("FILE.kml");
  // Runs after the options are stored, so the rules hold whatever order they were typed in. A
  // CLI11 App keeps a single parse-complete callback; setting another one on the same app later
  // would replace this one and drop the checks.
  app.parse_complete_callback(
      [&figures, &placement, grid_only] { check_gis_request(figures, placement, grid_only); });
  app.option_defaults()->group("Options");
}

// Options shared by the table and the plan: warnings, limits, dipole.
void add_check_options(CLI::App& app, TableRequest& request) {
  add_output_option(app, request.output, request.force);
  app.add_flag("--quiet", request.quiet, "no warnings and no progress line on standard error");
  app.add_flag("--verbose", request.verbose, "name every station behind each warning");
  app.add_option_function<std::string>(
         "--max-k",
         [&request](const std::string& text) {
           // given is set for "none" as well as for a number, and value only for a number. That
           // keeps three cases apart: option absent, limit switched off, and limit typed.
           request.max_k.given = true;
           if (text != "none") request.max_k.value = *parse_real(text);
         },
         "warn where |K| exceeds this, or none (default: 10 times K at the midpoint of "
         "line 0)")
      ->check(CLI::Validator([](std::string& text) { return check_limit(text); }, ""))
      ->type_name("FLOAT|none");
  app.add_option_function<std::string>(
         "--max-dipole-error",
         [&request](const std::string& text) {
           // Typed in percent, kept as a fraction: "2" becomes 0.02. "none" is kept as 0.0, which
           // a typed "0" cannot be mistaken for because check_limit refuses it.
           request.max_dipole_error = text == "none" ? 0.0 : *parse_real(text) / 100.0;
         },
         "warn where the point-dipole K of a parallel line differs from the exact-dipole K "
         "by more than this many percent, or none")
      ->check(CLI::Validator([](std::string& text) { return check_limit(text); }, ""))
      ->type_name("PERCENT|none")
      ->default_str("1");
  add_max_values_option(app, request.max_values);
  app.add_flag("--exact-dipole", request.exact_dipole,
               "parallel lines with M and N at their true positions instead of a point dipole");
}

}  // namespace

namespace {

// Which side of A->B the lines lie on, and the frame of udf's electrodes.
void add_side_options(CLI::App& app, Placement& placement) {
  choice_option<bool>(
      app, "--udf-coordinates", placement.udf_global, {{"local", false}, {"global", true}},
      "the electrodes of --format udf and protocol at x and y from A (local), or at their "
      "eastings and northings (global, with --origin)",
      "WHICH", "local");
  // choice_option's callback stores only the side, so each() records that the user typed one.
  // "--side left" thus counts as a placement given, although left is also the default.
  // --udf-coordinates above sets no such mark.
  choice_option<Side>(app, "--side", placement.side,
                      {{"left", Side::left}, {"right", Side::right}, {"both", Side::both}},
                      "where the parallel lines lie, looking from A to B: left (positive y), "
                      "right, or both (lines -NLINE ... NLINE)",
                      "SIDE", "left")
      ->each([&placement](const std::string&) { placement.given = true; });
}

// Where the grid stands on the ground: A's easting and northing, and the
// azimuth of A->B.
void add_ground_options(CLI::App& app, Placement& placement) {
  app.add_option_function<std::string>(
         "--origin",
         [&placement](const std::string& text) {
           // The validator below lets through exactly two finite numbers, which is why parts[0]
           // and parts[1] are read without a test. "5e5 , 6e6" gives easting 500000 and northing
           // 6000000.
           const std::vector<std::string> parts = list_parts(text);
           placement.has_origin = true;
           placement.given = true;
           placement.easting0 = *parse_real(parts[0]);
           placement.northing0 = *parse_real(parts[1]);
         },
         "the easting and northing of A: every row then has its easting and northing")
      ->check(CLI::Validator(
          [](std::string& text) {
            const std::vector<std::string> parts = list_parts(text);
            // Counting parts comes before reading them: "500000" has one part and "1,2,3" three,
            // and both are refused. An empty half, as in "500000,", has the right count and is
            // caught by parse_real below.
            if (parts.size() != 2) return "must be EASTING,NORTHING, not " + echoed(text);
            for (const std::string& part : parts) {
              if (std::string problem = underflow_problem(part); !problem.empty()) return problem;
              const std::optional<double> value = parse_real(part);
              if (!value || !is_finite(*value)) {
                return "must be EASTING,NORTHING (two finite numbers), not " + echoed(text);
              }
            }
            return std::string();
          },
          ""))
      ->type_name("EASTING,NORTHING");
  app.add_option_function<std::string>(
         "--azimuth",
         [&placement](const std::string& text) {
           // Any finite angle is stored as typed, with no reduction to 0 to 360 here: -90 and 270
           // stay different numbers. Code that reads azimuth must cope with values outside one
           // turn.
           placement.azimuth = *parse_real(text);
           placement.given = true;
         },
         "direction from A to B in degrees clockwise from grid north")
      ->check(CLI::Validator(
          [](std::string& text) {
            if (std::string problem = underflow_problem(text); !problem.empty()) return problem;
            const std::optional<double> value = parse_real(text);
            if (!value || !is_finite(*value))
              return "must be a number of degrees, not " + echoed(text);
            return std::string();
          },
          ""))
      ->type_name("DEGREES")
      ->default_str("0");
}

// What the ground's coordinates and lengths are called in the pictures.
void add_naming_options(CLI::App& app, Placement& placement) {
  app.add_option("--crs", placement.crs,
                 "the coordinate reference system of the eastings and northings: an EPSG code "
                 "(EPSG:32735), a WKT or a PROJ string, named under the maps and written into "
                 "the GIS files")
      ->type_name("CRS")
      ->check(CLI::Validator(
          [](std::string& text) {
            if (text.find_first_not_of(" \t") == std::string::npos) {
              return std::string("the name is empty");
            }
            // A name typed in another encoding is read as Windows-1252,
            // so the picture stays valid UTF-8.
            text = to_utf8(text);
            for (const char c : text) {
              // The cast to unsigned char matters where char is signed: the bytes of a non-ASCII
              // letter in UTF-8 are 0x80 or more and would otherwise be negative, below 0x20, and
              // be taken for control characters.
              if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                return "the name holds a control character: " + echoed(text);
              }
            }
            return std::string();
          },
          ""));
  app.add_option("--length-unit", placement.length_unit,
                 "the unit of the layout's lengths, for the labels of rows, maps and reports "
                 "(m for metres); without it lengths are labelled as the layout's units")
      ->type_name("UNIT")
      ->check(CLI::Validator(
          [](std::string& text) {
            return text.empty() ? std::string("the unit is empty") : std::string();
          },
          ""));
}

}  // namespace

// Gathers the side, ground and naming options under one heading. The three helpers set no group of
// their own and rely on the one set here.
void add_placement_options(CLI::App& app, Placement& placement) {
  app.option_defaults()->group("Placement on the ground (rows of one station and line)");
  add_side_options(app, placement);
  add_ground_options(app, placement);
  add_naming_options(app, placement);
  app.option_defaults()->group("Options");
}

// Adds the options of the table command. request must come with its defaults filled in, and
// request.format must point to an entry, because its name is read here for the help.
void add_table_options(CLI::App& app, TableRequest& request) {
  add_layout_options(app, request.layout, request.placement.typed);
  add_placement_options(app, request.placement);
  std::vector<std::pair<std::string, const FormatName*>> formats;
  // Pointers to the entries are kept in the option and end up in request.format, so
  // table_command_formats() has to give the same lasting table on each call, not a temporary one.
  for (const FormatName& entry : table_command_formats()) formats.push_back({entry.name, &entry});
  choice_option<const FormatName*>(app, "--format", request.format, formats,
                                   format_help(table_command_formats()), "FORMAT",
                                   request.format->name)
      ->each([&request](const std::string& text) {
        for (const FormatName& entry : table_command_formats()) {
          if (text == entry.name) request.rows = entry.rows;
        }
      });
  add_check_options(app, request);
  app.add_flag("--compare", request.compare,
               "output (point - exact) / exact per station and line instead of K");
  add_figure_options(app, request.figures, "K (dk with --compare)", "K");
  // The true asks for --origin whenever --crs is given, since the table's positions come from the
  // layout alone. The plan passes the same.
  add_gis_options(app, request.figures, request.placement, true);
}

// Adds the options of the plan command, which fills a TableRequest like the table command but
// creates its PlanSettings as well. Settings stored in request.plan before this call are replaced.
void add_plan_options(CLI::App& app, TableRequest& request) {
  add_layout_options(app, request.layout, request.placement.typed);
  add_placement_options(app, request.placement);
  // Must come before row_format_option, which binds the option to the value inside the optional;
  // dereferencing an empty one is undefined. Since that binding lasts until parsing ends,
  // request.rows must not be reset or emplaced in between. csv is the default the help is meant to
  // show.
  request.rows = RowFormat::csv;
  // The callbacks below write through this reference into request.plan, so emptying or re-creating
  // the optional before parsing is over would leave them pointing at a destroyed object.
  PlanSettings& plan = request.plan.emplace();
  row_format_option(app, *request.rows);
  add_check_options(app, request);
  app.option_defaults()->group("Survey");
  positive_option(app, "--current", plan.current, "current sent through A and B, in amperes",
                  "AMPERES")
      ->required();
  positive_option(app, "--rho", plan.rho,
                  "resistivity of the ground, taken as a uniform half-space, in \u03a9\u00b7m",
                  "OHM_METRES")
      ->required();
  positive_option(app, "--min-voltage", plan.min_voltage,
                  "the smallest |dV| the receiver reads, in volts", "VOLTS")
      ->default_str("0.0001");
  // The 1/3 is wording for the help only. A typed fraction has to be a decimal such as 0.3333,
  // because parse_real takes no slash.
  positive_option(app, "--useful-length", plan.useful_length,
                  "the useful area's length along the lines, as a fraction of AB centred "
                  "between A and B",
                  "FRACTION")
      ->default_str("1/3");
  // Has its own callback and no default text: the field is left alone unless the option is typed,
  // and the help states what its absence means. --chargeability below works in the same way.
  app.add_option_function<std::string>(
         "--useful-width",
         [&plan](const std::string& text) { plan.useful_width = *parse_real(text); },
         "the useful area's half-width across the lines (default: every line)")
      ->check(CLI::Validator([](std::string& text) { return check_positive(text); }, ""))
      ->type_name("DISTANCE");
  app.add_option_function<std::string>(
         "--chargeability",
         [&plan](const std::string& text) { plan.chargeability = *parse_real(text); },
         "the ground's chargeability in mV/V: the IP voltage, that times |dV|, of every station "
         "and line too, and whether the receiver reads it (dv_ip, ip_readable; hatched on the "
         "map)")
      ->check(CLI::Validator([](std::string& text) { return check_positive(text); }, ""))
      ->type_name("MV_PER_V");
  app.option_defaults()->group("Options");
  add_figure_options(app, request.figures, "dv; or k", "K");
  add_gis_options(app, request.figures, request.placement, true);
}

namespace {

// Readings at surveyed positions: A and B where the file has none, the
// snap to a layout, the kind of distance K takes, the K warned of.
void add_position_options(CLI::App& app, ApparentRequest& request) {
  for (auto [name, position, electrode] : {std::tuple{"--a-position", &request.a_position, "A"},
                                           std::tuple{"--b-position", &request.b_position, "B"}}) {
    // The pointer is copied into the lambda, so each of the two options keeps its own target after
    // the loop has moved on. Capturing a loop variable by reference would leave both options with
    // something that no longer exists when parsing starts.
    std::optional<std::array<double, 3>>* target = position;  // a lambda captures no binding
    app.add_option_function<std::string>(
           name,
           [target](const std::string& text) {
             // Starting from zeros makes the height optional: "10,20" gives {10, 20, 0} and
             // "10,20,5" gives {10, 20, 5}. The array is assigned as a whole, so target has either
             // no position or a complete one.
             std::array<double, 3> at{0.0, 0.0, 0.0};
             const std::vector<std::string> parts = list_parts(text);
             for (std::size_t i = 0; i < 3 && i < parts.size(); ++i) at[i] = *parse_real(parts[i]);
             *target = at;
           },
           std::string("where ") + electrode +
               " stands, for readings with the positions of M and N but not of " + electrode +
               ": X,Y or X,Y,Z")
        ->check(CLI::Validator(
            [](std::string& text) {
              const std::vector<std::string> parts = list_parts(text);
              for (const std::string& part : parts) {
                if (std::string problem = underflow_problem(part); !problem.empty()) return problem;
                const std::optional<double> value = parse_real(part);
                // Too many parts are refused here, at the first part, so four good numbers fail as
                // well. Too few cannot be seen in the loop: "10" passes it and is refused by the
                // count after it.
                if (!value || !is_finite(*value) || parts.size() > 3) {
                  return "must be X,Y or X,Y,Z (finite numbers), not " + echoed(text);
                }
              }
              return parts.size() >= 2 ? std::string()
                                       : "must be X,Y or X,Y,Z, not " + echoed(text);
            },
            ""))
        ->type_name("X,Y[,Z]");
  }
  app.add_flag("--snap", request.snap,
               "readings at surveyed positions: also place each on the layout's nearest station "
               "and line (x along A->B from A, y across), with the table's K beside its own");
  app.add_flag("--level", request.level,
               "readings at surveyed positions of several setups (a 'setup' column): level "
               "each setup's rho_a by a factor and its chargeability by an offset, fitted on "
               "the readings two setups share; rhoa_levelled and level_factor beside rhoa");
  app.add_option("--reference-setup", request.reference_setup,
                 "--level: the setup left as it is, the others levelled on it (default: the one "
                 "with most readings)")
      ->type_name("ID");
  choice_option<bool>(app, "--k-distances", request.k_distances_3d, {{"2d", false}, {"3d", true}},
                      "K of readings at surveyed positions from horizontal distances (2d, the "
                      "flat half-space the inversion packages assume) or from distances in "
                      "three dimensions, elevations included (3d)",
                      "WHICH", "2d");
  // This limit is for readings at surveyed positions and takes a number only. The --max-k of the
  // table and the plan, added by add_check_options, also takes "none".
  app.add_option_function<std::string>(
         "--max-k", [&request](const std::string& text) { request.max_k = *parse_real(text); },
         "warn of readings at surveyed positions whose |K| is above this")
      ->check(CLI::Validator(
          [](std::string& text) {
            if (std::string problem = underflow_problem(text); !problem.empty()) return problem;
            const std::optional<double> value = parse_real(text);
            return value && is_finite(*value) && *value > 0
                       ? std::string()
                       : "must be a positive number, not " + echoed(text);
          },
          ""))
      ->type_name("K");
}

// The units of the reading's columns, and the columns of the roles named.
void add_column_options(CLI::App& app, ApparentRequest& request) {
  // The number beside each unit is the power of ten by which it is smaller than a volt: a
  // millivolt is 10^-3 V, hence 3. The current's units below follow the same rule with the ampere.
  choice_option<int>(app, "--voltage-unit", request.voltage_shift, {{"V", 0}, {"mV", 3}, {"uV", 6}},
                     "unit of the voltage column: V, mV or uV (default: the header's, as in "
                     "'VMN (mV)', else V)",
                     "UNIT", "V")
      ->each([&request](const std::string&) { request.voltage_unit_given = true; });
  choice_option<int>(app, "--current-unit", request.current_shift, {{"A", 0}, {"mA", 3}},
                     "unit of the current column: A or mA (default: the header's, else A)", "UNIT",
                     "A")
      ->each([&request](const std::string&) { request.current_unit_given = true; });
  app.add_option_function<std::vector<std::string>>(
         "--column",
         [&request](const std::vector<std::string>& texts) {
           for (const std::string& text : texts) {
             const std::size_t equals = text.find('=');
             // The text is cut at its first equals sign, so "voltage=Vp" gives the role voltage
             // and the column Vp, and a column name may itself contain "=". Entries are appended
             // in the order typed, and a role named twice is kept twice.
             request.columns.push_back({text.substr(0, equals), text.substr(equals + 1)});
           }
         },
         "the column of a role, by its name in the header: " + reading_roles_text() +
             " (for example --column voltage=Vp); may be given for each role")
      ->check(CLI::Validator(
          [](std::string& text) {
            const std::size_t equals = text.find('=');
            const std::string role = text.substr(0, equals);
            const std::vector<std::string>& roles = reading_roles();
            // The missing sign has to be refused here. In the callback equals would be npos, npos
            // + 1 wraps to 0, and the whole text would be taken as both role and column name. The
            // second test refuses an empty column name, as in "voltage=".
            if (equals == std::string::npos || equals + 1 == text.size() ||
                std::find(roles.begin(), roles.end(), role) == roles.end()) {
              return "must be ROLE=NAME, the role one of " + reading_roles_text() + ", not " +
                     echoed(text);
            }
            return std::string();
          },
          ""))
      ->type_name("ROLE=NAME");
}

}  // namespace

// Gives the number of threads to use. A typed --threads is always 1 or more, its check being a
// range from 1, so zero or less in the request stands for an option not given. The usable cores
// then decide, with threads_max as the ceiling.
std::size_t reading_threads(const ApparentRequest& request) {
  if (request.threads > 0) return static_cast<std::size_t>(request.threads);
  return std::min(usable_cores(), static_cast<std::size_t>(threads_max));
}

// Packs the errors and the phase factor from the options into the form used for the readings. The
// resistance error changes from percent to a fraction, 3 becoming 0.03, while the chargeability
// error stays in mV/V. The two texts record which option each number came from and must be kept in
// step with the options' names.
DataErrors stated_errors(const ApparentRequest& request) {
  DataErrors errors;
  errors.rho = request.default_error / 100.0;
  errors.ip = request.default_ip_error;
  errors.rho_from = "as --default-error states";
  errors.ip_from = "as --default-ip-error states";
  errors.phase_factor = request.phase_factor;
  return errors;
}

// Adds the options of the command that works on field readings. It shares the layout, placement,
// output and figure options with the other two commands but has its own --max-k, --quiet and
// --verbose, so add_check_options must not be called here as well: CLI11 throws when a name is
// added twice.
void add_apparent_options(CLI::App& app, ApparentRequest& request) {
  add_layout_options(app, request.layout, request.placement.typed);
  add_placement_options(app, request.placement);
  app.add_option("--readings", request.readings,
                 "the field readings: CSV with station, line, and voltage and current (or "
                 "resistance) columns; - is standard input")
      ->check(file_name)
      ->type_name("FILE");
  app.add_flag("--strict", request.strict,
               "refuse empty or NA voltage, current and resistance cells (otherwise readings "
               "not taken, kept without rho_a)");
  add_position_options(app, request);
  app.add_flag("--skip-bad-rows", request.skip_bad_rows,
               "write the good rows and say the bad ones as warnings (otherwise every bad row "
               "is listed and nothing is written)");
  // Bound straight to request.format, which must hold the first row format already, because that
  // is the one shown as the default.
  row_format_option(app, request.format);
  add_column_options(app, request);
  add_output_option(app, request.output, request.force);
  app.add_flag("--quiet", request.quiet, "no warnings on standard error");
  app.add_flag("--verbose", request.verbose, "name every reading behind each warning");
  app.add_flag("--exact-dipole", request.exact_dipole,
               "parallel lines with M and N at their true positions instead of a point dipole");
  add_max_values_option(app, request.max_values);
  // The default texts of this and the following options ("5", "1", "3", "1.2") are written by hand
  // and set nothing. The numbers actually used are those request starts with, so a changed default
  // has to be changed in both places.
  positive_option(app, "--max-dev-rho", request.deviation_limits.rho,
                  "say the readings whose stacking deviation of rho_a (a deviation column, "
                  "Dev. Rho (%)) is above this percent",
                  "PERCENT")
      ->default_str("5");
  positive_option(app, "--max-dev-m", request.deviation_limits.m,
                  "say the readings whose stacking deviation of the chargeability (a "
                  "deviation_m column, Dev. M) is above this, in mV/V",
                  "MV_PER_V")
      ->default_str("1");
  app.add_flag("--master-decay", request.master_decay,
               "read the readings twice: first for each setup's master decay (the file's, "
               "without setups), then each reading's deviation from it (decay_deviation), "
               "flagged off_master above 0.1");
  positive_option(app, "--default-error", request.default_error,
                  "udf and protocol: the error of R, in percent, of a reading without a stacking "
                  "deviation of its own where the repeated readings give none",
                  "PERCENT")
      ->default_str("3");
  positive_option(app, "--default-ip-error", request.default_ip_error,
                  "udf and protocol: the error of the chargeability, in mV/V, of a reading "
                  "without a Dev. M of its own where the repeated readings give none",
                  "MV_PER_V")
      ->default_str("1");
  positive_option(app, "--phase-factor", request.phase_factor,
                  "protocol: the phase written for a chargeability, -F mrad a mV/V", "F")
      ->default_str("1.2");
  // The range check keeps zero and negative counts out, which leaves them free to mean "not given"
  // in reading_threads.
  app.add_option("--threads", request.threads,
                 "threads that each work out a part of the readings, the rows written in the "
                 "file's order and the same whatever N (default: one a core, at most " +
                     std::to_string(threads_max) + "); 1 for a machine busy with other runs")
      ->check(CLI::Range(1, threads_max))
      ->type_name("N");
  add_figure_options(app, request.figures,
                     "rhoa; or k, or any numeric column of the readings, chargeability for example",
                     "apparent resistivity");
  // The false lets --crs be given without --origin, since surveyed readings can have eastings and
  // northings of their own.
  add_gis_options(app, request.figures, request.placement, false);
}

}  // namespace rhofac::tools
