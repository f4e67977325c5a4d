/*
 * Builds the survey report as one HTML string, from a Report whose texts and pictures the caller
 * has already filled in. report_html() adds the parts from top to bottom, from title block to
 * warnings, handing lists, extra sections and quality control to the helpers above it. Helpers
 * return finished markup, so plain text is escaped once, where it enters the page, and must not be
 * escaped again. command_line() and repeated_readings_section() prepare unescaped content for a
 * Report beforehand.
 */
#include "figures/report.hpp"

#include <string_view>

#include "figures/svg_histogram.hpp"
#include "figures/svg_parts.hpp"
#include "numbers/numbers.hpp"
#include "survey/units.hpp"

namespace rhofac::tools {
namespace {

// A4 with 15 mm margins; the figures scale to the page's width and are not
// split across pages.
constexpr const char* style = R"(
@page { size: A4; margin: 15mm; }
body { font-family: "DejaVu Sans", Helvetica, Arial, sans-serif; font-size: 10.5pt;
       color: #111; max-width: 180mm; margin: 1.5em auto; padding: 0 1em; }
h1 { font-size: 17pt; margin-bottom: 0.2em; }
h2 { font-size: 12.5pt; margin-top: 1.4em; border-bottom: 1px solid #999;
     break-after: avoid; page-break-after: avoid; }
table { border-collapse: collapse; }
th, td { text-align: left; padding: 2px 14px 2px 0; vertical-align: top; }
th { font-weight: normal; color: #444; }
code { font-size: 9pt; white-space: pre-wrap; word-break: normal; overflow-wrap: normal; }
figure { margin: 0.8em 0; break-inside: avoid; }
figure svg { width: 100%; height: auto; }
ul { padding-left: 1.2em; }
.meta { color: #444; }
.title-block { border-bottom: 2px solid #111; padding-bottom: 0.6em; margin-bottom: 1em; }
.subtitle { font-size: 12pt; color: #333; margin-top: 0; }
.facts th { width: 7em; }
table.pairs td, table.pairs th { text-align: right; }
h3 { font-size: 11pt; break-after: avoid; page-break-after: avoid; }
)";

// Text from outside, such as titles, file names and warnings, has to pass through here before it
// joins the page. Finished markup must not, or its tags would show as text.
std::string cell(std::string_view text) { return svg::escape(text); }

// To three decimals (the millimetre, where lengths are in metres), which is
// more than any survey is pegged to.
std::string millimetres(double value) { return svg::num(value, 3); }

// Returns plain text; the row helper in report_html() escapes it together with the rest of the
// cell.
std::string length(double value, const Placement& placement) {
  return with_length_unit(millimetres(value), placement);
}

std::string inline_svg(const std::string& document) {
  // The XML declaration has no place inside HTML.
  const std::size_t at = document.find("<svg");
  // Everything before the first "<svg" is dropped. A string without that tag, such as an empty
  // picture, is returned unchanged.
  return at == std::string::npos ? document : document.substr(at);
}

// The lines are escaped but none is inserted as it stands, so it should be a literal free of
// markup characters.
std::string items(const std::vector<std::string>& lines, const char* none) {
  if (lines.empty()) return std::string("<p>") + none + "</p>\n";
  std::string out = "<ul>\n";
  for (const std::string& line : lines) out += "<li>" + cell(line) + "</li>\n";
  return out + "</ul>\n";
}

// The readings' quality: how many were usable, their spread, and how
// well repeated readings agree.
std::string quality_section(const Report& report) {
  // Dereferenced without a test: report_html() calls this section only when quality is not null.
  const ReadingQuality& q = *report.quality;
  std::string html = "<h2>Quality control</h2>\n<table>\n";
  auto row = [&](const std::string& name, std::int64_t n) {
    html += "<tr><th>" + cell(name) + "</th><td>" + grouped(n) + "</td></tr>\n";
  };
  const ReadingFindings::Counts& n = report.counts;
  row("readings", n.readings);
  row("not taken (an empty or NA cell)", n.not_taken);
  row("without \u03c1a (K zero or not finite there)", n.no_rhoa);
  row("with a negative \u03c1a", n.negative);
  row("bad rows skipped (--skip-bad-rows)", report.skipped);
  html += "</table>\n";
  html += "<figure>\n" +
          inline_svg(histogram_svg(q.rhoa().bars(30), true, "Apparent resistivity, positive values",
                                   std::string("\u03c1a (") + resistivity_unit + ")")) +
          "</figure>\n";
  // The chargeability name does double duty: empty means the readings have none and the figure is
  // left out, otherwise it is passed to the histogram as text.
  if (!report.chargeability.empty()) {
    html += "<figure>\n" +
            inline_svg(histogram_svg(q.chargeability().bars(30), false, "Chargeability",
                                     report.chargeability)) +
            "</figure>\n";
  }
  html += "<h3>Repeated readings</h3>\n";
  // Without pairing there is nothing to list, so the section ends here with the counts and
  // histograms already in it.
  if (!q.paired()) {
    html += "<p>The layout has too many stations and lines to pair repeated readings.</p>\n";
    return html;
  }
  if (q.pair_count() == 0) return html + "<p>No station and line was read twice.</p>\n";
  // The largest and median differences are dereferenced from here on, which relies on the return
  // above for a count of zero.
  const RepeatPair& worst = *q.largest();
  // Taken against the mean, readings of 100 and 110 differ by 10 in 105, about 9.5 %, whichever
  // came first. The file lines let the user find both rows in the input.
  html += "<p>" + grouped(q.pair_count()) +
          " repeated readings, each against the first reading of its station and line; the "
          "difference is against the mean of the two. Median " +
          rounded_text(*q.median_difference()) + " %, largest " + rounded_text(worst.difference) +
          " % (station " + std::to_string(worst.station) + ", line " + std::to_string(worst.line) +
          ", file lines " + std::to_string(worst.first_source_line) + " and " +
          std::to_string(worst.source_line) + ").</p>\n";
  html +=
      "<table class=\"pairs\">\n<tr><th>station</th><th>line</th><th>file lines</th>"
      "<th>first \u03c1a</th><th>repeat \u03c1a</th><th>difference</th></tr>\n";
  for (const RepeatPair& p : q.pairs()) {
    html += "<tr><td>" + std::to_string(p.station) + "</td><td>" + std::to_string(p.line) +
            "</td><td>" + std::to_string(p.first_source_line) + ", " +
            std::to_string(p.source_line) + "</td><td>" + rounded_text(p.first) + "</td><td>" +
            rounded_text(p.repeat) + "</td><td>" + rounded_text(p.difference) + " %</td></tr>\n";
  }
  html += "</table>\n";
  // Chargeability has its own pair count, since repeated readings need not both carry one; the
  // test guards the dereferences below. Its differences are given in mV/V, not in percent.
  if (q.m_pair_count() > 0) {
    const RepeatPair& m = *q.m_largest();
    html += "<p>Their chargeability: " + grouped(q.m_pair_count()) +
            " repeated readings, each against the first of its station and line. Median "
            "difference " +
            rounded_text(*q.m_median_difference()) + " mV/V, largest " +
            rounded_text(m.difference) + " mV/V (station " + std::to_string(m.station) + ", line " +
            std::to_string(m.line) + ", file lines " + std::to_string(m.first_source_line) +
            " and " + std::to_string(m.source_line) + ": " + rounded_text(m.first) + " and " +
            rounded_text(m.repeat) + " mV/V).</p>\n";
  }
  // pairs() can hold fewer pairs than were counted. With 500 counted and 100 held, the note says
  // that the first 100 of 500 are listed, while the count given above the table is still the full
  // 500.
  if (q.pair_count() > static_cast<std::int64_t>(q.pairs().size())) {
    html += "<p>The first " + std::to_string(q.pairs().size()) + " of " + grouped(q.pair_count()) +
            " pairs are listed; \u03c1a in " + resistivity_unit + ".</p>\n";
  } else {
    html += std::string("<p>\u03c1a in ") + resistivity_unit + ".</p>\n";
  }
  return html;
}

// Parts come in a fixed order: heading, paragraph, tables, picture. Empty ones are left out, so no
// bare paragraph, caption or figure tags appear. All text is escaped here, so a command fills its
// section with plain text; svg alone goes in as markup.
std::string section_html(const ReportSection& section) {
  std::string html = "<h2>" + cell(section.heading) + "</h2>\n";
  if (!section.text.empty()) html += "<p>" + cell(section.text) + "</p>\n";
  for (const ReportTable& table : section.tables) {
    if (!table.caption.empty()) html += "<h3>" + cell(table.caption) + "</h3>\n";
    html += "<table class=\"pairs\">\n<tr>";
    for (const std::string& head : table.head) html += "<th>" + cell(head) + "</th>";
    html += "</tr>\n";
    for (const std::vector<std::string>& row : table.rows) {
      html += "<tr>";
      // A row gets as many cells as it holds, with no padding to the head's width, so whoever
      // fills the table must keep the lengths equal.
      for (const std::string& value : row) html += "<td>" + cell(value) + "</td>";
      html += "</tr>\n";
    }
    html += "</table>\n";
  }
  if (!section.svg.empty()) html += "<figure>\n" + inline_svg(section.svg) + "</figure>\n";
  return html;
}

}  // namespace

std::string command_line(int argc, const char* const* argv) {
  std::string out;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Only words made wholly of these characters go unquoted. An empty argument is not plain and
    // becomes '', as it would otherwise vanish when the line is typed again. Spaces, $, * and the
    // like force quotes.
    const bool plain = !arg.empty() && arg.find_first_not_of(
                                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                           "0123456789-_=.,/:+%@") == std::string_view::npos;
    if (!out.empty()) out += ' ';
    if (plain) {
      out += arg;
    } else {
      out += '\'';
      // Nothing can be escaped inside single quotes, so a quote in the text closes them, adds an
      // escaped quote and opens them again: it's becomes 'it'\''s'.
      for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
      out += '\'';
    }
  }
  return out;
}

std::string report_html(const Report& report, const Layout& layout, const Grid& grid) {
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  const TitleBlock& block = report.block;
  // The user's title takes the heading when there is one, and the run's own title then moves to
  // the subtitle below. Without it the run's title is the heading and no subtitle is written.
  const std::string& title = block.title.empty() ? report.title : block.title;
  html += "<title>" + cell(title) + "</title>\n<style>" + style + "</style>\n";
  html += "</head>\n<body>\n<header class=\"title-block\">\n<h1>" + cell(title) + "</h1>\n";
  if (!block.title.empty()) html += "<p class=\"subtitle\">" + cell(report.title) + "</p>\n";
  std::string facts;
  // The braces make one list, so the pairs must share a type: a name and a pointer to the field.
  // The pointers refer into report, which outlives the loop, and save copying the strings.
  for (const auto& [name, value] :
       {std::pair{"Project", &block.project}, std::pair{"Client", &block.client},
        std::pair{"Operator", &block.operator_name}, std::pair{"Date", &block.date}}) {
    if (!value->empty())
      facts += "<tr><th>" + std::string(name) + "</th><td>" + cell(*value) + "</td></tr>\n";
  }
  // The rows are collected first so that a block with no facts leaves no empty table behind.
  if (!facts.empty()) html += "<table class=\"facts\">\n" + facts + "</table>\n";
  html += "</header>\n";
  // RHOFAC_VERSION is joined to its neighbours by the compiler, so it must be defined as a string
  // literal.
  html += "<p class=\"meta\">rhofac " RHOFAC_VERSION "<br><code>" + cell(report.command_line) +
          "</code></p>\n";

  html += "<h2>Layout</h2>\n<table>\n";
  // Both the name and the value are escaped here, so the values below are built as plain text and
  // may hold user text such as the name of the reference system.
  auto row = [&](const std::string& name, const std::string& value) {
    html += "<tr><th>" + cell(name) + "</th><td>" + cell(value) + "</td></tr>\n";
  };
  row("AB, distance from A to B", length(layout.ab, grid.placement()));
  row("MN, potential dipole", length(layout.mn, grid.placement()));
  row("stations", std::to_string(layout.first) + " to " + std::to_string(layout.last) + ", every " +
                      with_length_unit(plain_string(layout.station_spacing), grid.placement()) +
                      " (" + std::to_string(grid.stations()) + " stations)");
  row("station unit", length(layout.unit, grid.placement()) + " per station number");
  row("A at station", std::to_string(layout.a_station));
  row("lines", std::to_string(grid.line_count()) + ": " + std::to_string(grid.first_line()) +
                   " to " + std::to_string(grid.last_line()) + ", " +
                   length(layout.line_spacing, grid.placement()) + " apart, " +
                   (grid.placement().side == Side::both
                        ? std::string("on both sides of line 0")
                        : "on the " + std::string(Grid::side_name(grid.placement().side)) +
                              " side looking from A to B"));
  // Both electrodes lie on the line y = 0, so x alone places them. electrode is the index into
  // ab_degrees, 0 for A and 1 for B, and must match the x given with it. Ground coordinates and
  // degrees are each added only where they are known.
  auto position = [&](double x, std::size_t electrode) {
    std::string text =
        "x = " + length(x, grid.placement()) + ", y = " + with_length_unit("0", grid.placement());
    if (grid.has_origin()) {
      const Ground g = grid.ground(x, 0.0);
      text += "; easting " + millimetres(g.easting) + ", northing " + millimetres(g.northing);
    }
    if (report.ab_degrees) {
      // To 1e-7 degrees, a centimetre.
      const std::array<double, 2>& d = (*report.ab_degrees)[electrode];
      // fixed_places_text() fills the buffer and returns the length, from which the string is
      // built, so no terminating zero is relied on.
      char lat[plain_text_max], lon[plain_text_max];
      // The pair holds longitude first, but latitude is printed first, hence d[1] before d[0].
      text += "; latitude " +
              std::string(lat, static_cast<std::size_t>(fixed_places_text(d[1], 7, lat))) +
              "\u00b0, longitude " +
              std::string(lon, static_cast<std::size_t>(fixed_places_text(d[0], 7, lon))) +
              "\u00b0 (WGS 84)";
    }
    return text;
  };
  row("A", position(0.0, 0));
  row("B", position(grid.b_x(), 1));
  // With an origin the azimuth is given even when it is zero. Without one, zero is merely the
  // unturned grid and the row is left out.
  if (grid.has_origin() || grid.placement().azimuth != 0.0) {
    row("azimuth of A\u2192B", plain_string(grid.placement().azimuth) + "\u00b0 from grid north");
  }
  // A reference system says nothing about positions that have no origin, so its name is shown only
  // along with one.
  if (grid.has_origin() && !grid.placement().crs.empty()) {
    row("coordinate reference system", grid.placement().crs);
  }
  for (const auto& [name, value] : report.settings) row(name, value);
  html += "</table>\n";

  html += "<h2>Summary</h2>\n" + items(report.summary, "Nothing to summarise.");
  for (const ReportSection& section : report.sections) html += section_html(section);
  // map_svg and plot_svg must be filled before this call, as FigureOutputs::finish() does; an
  // empty one leaves an empty figure under its heading.
  html += "<h2>Map</h2>\n<figure>\n" + inline_svg(report.map_svg) + "</figure>\n";
  html += "<h2>Profiles</h2>\n<figure>\n" + inline_svg(report.plot_svg) + "</figure>\n";
  if (report.quality != nullptr) html += quality_section(report);
  html += "<h2>Warnings</h2>\n" + items(report.warnings, "No warnings.");
  html += "</body>\n</html>\n";
  return html;
}

// The text is assembled in up to three parts: resistivity pairs, chargeability pairs, and readings
// left unpaired. It stays plain text, because section_html() escapes it when the report is
// written.
ReportSection repeated_readings_section(const RepeatedReadings& q, const std::string& again,
                                        const std::string& m_unit) {
  ReportSection section;
  section.heading = "Repeated readings";
  // The sentence saying nothing was read twice needs both counts to be zero. With chargeability
  // pairs alone, neither branch runs and the text is still empty after them.
  if (q.pair_count() == 0 && q.m_pair_count() == 0) {
    section.text = "No reading of " + again + " was taken twice.";
  } else if (q.pair_count() > 0) {
    const RepeatPair& worst = *q.largest();
    section.text = grouped(q.pair_count()) + " repeated readings (" + again +
                   " read again), each against the first reading of them; the difference is "
                   "against the mean of the two. Median " +
                   rounded_text(*q.median_difference()) + " %, largest " +
                   rounded_text(worst.difference) + " % (" +
                   (q.largest_place().empty() ? "" : q.largest_place() + ", ") + "file lines " +
                   std::to_string(worst.first_source_line) + " and " +
                   std::to_string(worst.source_line) + ": " + rounded_text(worst.first) + " and " +
                   rounded_text(worst.repeat) + " " + resistivity_unit + ").";
  }
  if (q.m_pair_count() > 0) {
    const RepeatPair& m = *q.m_largest();
    const std::string unit = " " + m_unit;
    section.text +=
        std::string(section.text.empty() ? "" : " ") +
        "Their chargeability: " + grouped(q.m_pair_count()) +
        " repeated readings. Median difference " + rounded_text(*q.m_median_difference()) + unit +
        ", largest " + rounded_text(m.difference) + unit + " (" +
        (q.m_largest_place().empty() ? "" : q.m_largest_place() + ", ") + "file lines " +
        std::to_string(m.first_source_line) + " and " + std::to_string(m.source_line) + ": " +
        rounded_text(m.first) + " and " + rounded_text(m.repeat) + unit + ").";
  }
  if (q.unpaired() > 0) {
    // Starting with a space is right in every case, since one of the branches above has already
    // put a sentence in the text. The note warns the user that the pair counts may be too low.
    section.text +=
        " Only the first " + grouped(static_cast<std::int64_t>(RepeatedReadings::max_keys)) +
        " places read are kept: " + grouped(q.unpaired()) + " readings of others were not paired.";
  }
  return section;
}

}  // namespace rhofac::tools
