/*
 * Registers the command-line options with CLI11 and turns their text into fields of Layout and
 * TableRequest. Numeric options are taken as strings in two passes over the same text: a check
 * parses it and returns a message, empty when the text is good, and then a callback parses it
 * again and stores the value. The callbacks dereference the parsed optional without testing it, so
 * a check must refuse whatever its parser refuses. They also hold references into the caller's
 * structures, which must outlive the parse. status_text works the other way, from a library status
 * back to the options that may have caused it.
 */
#include "options.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

#include "numbers.hpp"

namespace rhofac::tools {
namespace {

// The user's text in a message: short, whatever they typed.
std::string echoed(const std::string& text) {
  // A text of 25 bytes is already cut: its first 20 are shown, followed by the full size, so the
  // message still tells how much was typed.
  if (text.size() <= 24) return "'" + text + "'";
  return "'" + text.substr(0, 20) + "...' (" + std::to_string(text.size()) + " characters)";
}

// A decimal or hexadecimal real written in full, as a double; nullopt for
// anything else (empty, blanks, trailing characters).
std::optional<double> parse_real(const std::string& text) {
  // strtod skips leading blanks, and on an empty text it would stop at once with 0 and look like a
  // full match, so both are refused first.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // "1.5m" stops at the m and is refused. "inf", "nan" and an overflow such as 1e999 do get
  // through as non-finite values, so callers test is_finite themselves.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

// Checks a single-precision length: a finite number that stays finite, and
// stays nonzero, when rounded to the float the library takes.
std::string check_real32(const std::string& text) {
  const std::optional<double> value = parse_real(text);
  if (!value) return echoed(text) + " is not a number";
  if (!is_finite(*value)) return "must be a finite number, not " + echoed(text);
  const auto rounded = static_cast<float>(*value);
  // 1e39 is a fine double, but the largest float is about 3.4e38, so it turns into infinity here.
  if (!is_finite(rounded)) {
    return text + " is beyond the single-precision range (it rounds to infinity)";
  }
  // 1e-50 is nonzero as a double but lies below the smallest float, about 1.4e-45; a typed 0 is
  // let through.
  if (*value != 0.0 && is_zero(rounded)) return text + " rounds to zero in single precision";
  return {};
}

// Works in 64 bits, so that 3000000000 can be parsed and then refused for its size instead of
// wrapping. The option's own minimum is tested first and so decides the message when a value
// breaks both rules.
std::string check_int32(const std::string& text, std::int64_t minimum) {
  const std::optional<std::int64_t> value = parse_integer(text);
  if (!value) return echoed(text) + " is not an integer";
  if (*value < minimum) {
    return minimum == 0 ? "must be 0 or more, not " + text
                        : "must be at least " + std::to_string(minimum) + ", not " + text;
  }
  if (*value > std::numeric_limits<std::int32_t>::max() ||
      *value < std::numeric_limits<std::int32_t>::min()) {
    return echoed(text) + " is outside the 32-bit integers the library takes";
  }
  return {};
}

// The default shown in the help is read from target as it stands at registration, so the field
// must hold its default before this is called. The text alone is set; target is not written unless
// the option is given.
void real32_option(CLI::App& app, const std::string& name, float& target,
                   const std::string& description) {
  app.add_option_function<std::string>(
         name,
         [&target](const std::string& text) {
           // The same conversion that check_real32 tried, so the stored float is finite, and zero
           // only if the value parsed as zero.
           target = static_cast<float>(*parse_real(text));
         },
         description)
      ->check(CLI::Validator(
          [](std::string& text) { return check_real32(text); }, ""))
      ->type_name("FLOAT")
      ->default_str(shortest_text(target));
}

// The integer twin of real32_option. minimum is captured by value because the check runs during
// the parse, long after this call has returned; target is captured by reference and has to live
// until then.
void int32_option(CLI::App& app, const std::string& name, std::int32_t& target,
                  const std::string& description, std::int64_t minimum) {
  app.add_option_function<std::string>(
         name,
         [&target](const std::string& text) {
           target = static_cast<std::int32_t>(*parse_integer(text));
         },
         description)
      ->check(CLI::Validator(
          [minimum](std::string& text) { return check_int32(text, minimum); }, ""))
      ->type_name("INT")
      ->default_str(std::to_string(target));
}

// "none" or a positive finite number.
std::string check_limit(const std::string& text) {
  // NaN and infinity fail is_finite and 0 fails the comparison, so "none" is the one way to ask
  // for no limit.
  if (text == "none") return {};
  const std::optional<double> value = parse_real(text);
  if (!value || !is_finite(*value) || !(*value > 0.0)) {
    return "must be a positive number or 'none', not " + echoed(text);
  }
  return {};
}

}  // namespace

// Reads a whole decimal integer with an optional sign. Integers too large for 64 bits are clamped
// to the nearest end of the range rather than refused, so callers can report them as too large and
// not as malformed.
std::optional<std::int64_t> parse_integer(const std::string& text) {
  std::int64_t value = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars accepts a minus sign but no plus, so a leading plus is stepped over here.
  if (begin != end && *begin == '+') ++begin;
  const auto result = std::from_chars(begin, end, value);
  // 99999999999999999999 becomes the largest int64, which check_int32 then calls outside the
  // 32-bit integers. This result implies that digits were found, so text is not empty and front()
  // is valid.
  if (result.ec == std::errc::result_out_of_range) {
    // Digits all the same: an integer, just a huge one.
    return text.front() == '-' ? std::numeric_limits<std::int64_t>::min()
                               : std::numeric_limits<std::int64_t>::max();
  }
  // "12abc" and "1.5" leave result.ptr short of end; an empty text or a lone "+" has no digits at
  // all.
  if (result.ec != std::errc() || result.ptr != end || begin == end) return std::nullopt;
  return value;
}

void add_layout_options(CLI::App& app, Layout& layout) {
  auto group = "Layout (lengths in one unit of your choice, metres for example)";
  // Options added after this inherit the group, until the last line of the function sets it back;
  // without that, later options would be listed under the layout too.
  app.option_defaults()->group(group);
  real32_option(app, "--ab", layout.ab, "AB: distance from A to B; A at position 0");
  real32_option(app, "--mn", layout.mn, "MN: length of the potential dipole");
  // The lowest int32 as minimum means no limit beyond the type's own, so negative station numbers
  // are accepted.
  int32_option(app, "--first", layout.first, "NFIRST: number of the first station",
               std::numeric_limits<std::int32_t>::min());
  int32_option(app, "--last", layout.last, "NLAST: number of the last station",
               std::numeric_limits<std::int32_t>::min());
  real32_option(app, "--step", layout.station_spacing,
                "DSTA: distance between stations (negative: descending); cut to whole "
                "station units");
  real32_option(app, "--line-spacing", layout.line_spacing,
                "DLINE: distance between parallel lines");
  int32_option(app, "--lines", layout.lines, "NLINE: number of parallel lines beside line 0", 0);
  int32_option(app, "--a-station", layout.a_station, "NA: station number at which A stands",
               std::numeric_limits<std::int32_t>::min());
  real32_option(app, "--unit", layout.unit, "DUNIT: length of one unit of station number");
  app.option_defaults()->group("Options");
}

// The layout options come first, so that they get their own group before the defaults return to
// "Options".
void add_table_options(CLI::App& app, TableRequest& request) {
  add_layout_options(app, request.layout);
  const CLI::Validator file_name(
      [](std::string& text) {
        return text.empty() ? std::string("the file name is empty") : std::string();
      },
      "");
  // Static because the callback and the check below use it during the parse, after this function
  // has returned; being static, it needs no capture either.
  static const std::map<std::string, Format> formats{
      {"list", Format::list}, {"csv", Format::csv}, {"json", Format::json}, {"hex", Format::hex}};
  // at() would throw for an unknown name, but the check has refused those by then. The default
  // text is written by hand and must be kept equal to the initial value of request.format.
  app.add_option_function<std::string>(
         "--format", [&request](const std::string& text) { request.format = formats.at(text); },
         "list (the sample driver's records), csv, json, or hex (bit patterns)")
      ->check(CLI::Validator(
          [](std::string& text) {
            return formats.count(text) ? std::string()
                                       : echoed(text) + " is not one of list, csv, json, hex";
          },
          ""))
      ->type_name("FORMAT")
      ->default_str("list");
  app.add_option("-o,--output", request.output,
                 "write to FILE, replaced whole at the end of a successful run; - is "
                 "standard output; devices and pipes are written in place")
      ->check(file_name)
      ->type_name("FILE")
      ->default_str("-");
  app.add_option("--plot", request.plot, "also draw K against position into FILE.svg")
      ->check(file_name)
      ->type_name("FILE.svg");
  app.add_flag("--quiet", request.quiet, "no warnings and no progress line on standard error");
  app.add_flag("--verbose", request.verbose, "name every station behind each warning");
  app.add_option_function<std::string>(
         "--max-k",
         [&request](const std::string& text) {
           // Set for "none" as well, with value left as it was, so that an explicit none can be
           // told from an option that was not given.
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
           // Typed as a percentage and stored as a fraction: 2.5 becomes 0.025. "none" is stored
           // as 0.0, which cannot clash with a typed 0 because check_limit refuses that.
           request.max_dipole_error = text == "none" ? 0.0 : *parse_real(text) / 100.0;
         },
         "warn where the point-dipole K of a parallel line differs from the exact-dipole K "
         "by more than this many percent, or none")
      ->check(CLI::Validator([](std::string& text) { return check_limit(text); }, ""))
      ->type_name("PERCENT|none")
      ->default_str("1");
  // This count is 64-bit, so it has its own check instead of check_int32. A number too large for
  // 64 bits is clamped by parse_integer and acts as the largest possible limit.
  app.add_option_function<std::string>(
         "--max-values",
         [&request](const std::string& text) { request.max_values = *parse_integer(text); },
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
      ->default_str(std::to_string(request.max_values));
  app.add_flag("--exact-dipole", request.exact_dipole,
               "parallel lines with M and N at their true positions instead of a point dipole");
  app.add_flag("--compare", request.compare,
               "output (point - exact) / exact per station and line instead of K");
}

// Puts the names of the options at fault before the library's message. There is no default case,
// so a compiler can warn when a new status is not handled here.
std::string status_text(Status status) {
  const char* options = "";
  switch (status) {
    case Status::zero_unit:
      options = "--unit: ";
      break;
    case Status::zero_dipole:
      options = "--mn: ";
      break;
    case Status::zero_step:
    case Status::step_overflow:
      options = "--step/--unit: ";
      break;
    case Status::range_overflow:
      options = "--first/--last: ";
      break;
    case Status::sqrt_domain:
      options = "--ab/--line-spacing: ";
      break;
    case Status::ok:
    case Status::table_too_large:
    case Status::record_range:
      break;
  }
  // options is a bare pointer, so the right-hand side has to be a std::string for + to join the
  // two texts.
  return options + std::string(status_message(status));
}

}  // namespace rhofac::tools
