// What the readings show as a whole, gathered reading by reading: the
// summary warnings of repeats, readings not taken, no K, negative and
// implausible rho_a, stations and lines not read, and bad rows skipped.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "rhofac/rhofac.hpp"
#include "survey/reading_rows.hpp"
#include "survey/readings.hpp"
#include "text_helpers.hpp"

namespace rhofac::tools {
namespace {

using testing_text::split;

// The sample layout's readings of rows, as the tool takes them, and the
// warnings their findings give.
std::vector<std::string> warnings_of(const std::vector<std::string>& rows,
                                     std::int64_t skipped = 0) {
  const Layout layout = sample_layout();
  TableShape shape;
  EXPECT_EQ(plan_table(layout, shape), Status::ok);
  const Grid grid(layout, shape, Placement{});
  const std::vector<std::string> names = split("station,line,voltage,current");
  ReadingColumns columns;
  EXPECT_EQ(choose_reading_columns(names, {}, columns), "");
  ReadingRows reader({columns, names.size(), 0, 0, ',', false}, layout, shape, grid, false);
  ReadingFindings findings(grid, shape.records - 1);
  ReadingBatch batch;
  batch.clear();
  std::vector<std::string> said;
  std::int64_t line = 1;
  for (const std::string& row : rows) {
    const std::vector<std::string> fields = split(row);
    const std::vector<std::string_view> views(fields.begin(), fields.end());
    RowFault fault;
    EXPECT_TRUE(reader.take(views, ++line, batch, fault)) << row << ": " << fault.what;
    findings.add(batch.readings.back(), false, said);
  }
  findings.look_for_unread(false, said);
  BadRows bad;
  for (std::int64_t i = 0; i < skipped; ++i) bad.add("f.csv:9:1: bad");
  return findings.warnings(bad, "f.csv");
}

bool said(const std::vector<std::string>& warnings, const std::string& part) {
  for (const std::string& w : warnings) {
    if (w.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(ReadingFindings, EachKindIsSaidWithItsFirstPlaces) {
  struct Case {
    std::vector<std::string> rows;
    const char* warning;
  };
  const Case cases[] = {
      {{"10,0,1,2", "10,0,1.1,2"},
       "1 reading repeats a station and line read before (each is written): station 10 line 0 "
       "(line 3)"},
      {{"10,0,1,2", "12,0,NA,2"},
       "1 reading was not taken (an empty or NA cell): kept without rho_a, left out of udf and "
       "protocol: station 12 line 0 (line 3)"},
      {{"94,0,1,2"},
       "1 reading has no apparent resistivity, K being zero or not finite there: "
       "station 94 line 0 (line 2, K 0)"},
      {{"10,0,-1,2"}, "1 reading has a negative apparent resistivity"},
      {{"10,0,1,2"},
       "296 of the layout's 297 stations and lines have no reading: station -2 "
       "line 0;"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> warnings = warnings_of(c.rows);
    EXPECT_TRUE(said(warnings, c.warning)) << c.warning << "\nsaid:\n"
                                           << testing::PrintToString(warnings);
  }
}

TEST(ReadingFindings, ImplausibleMediansAndSkippedRowsAreSaid) {
  // K at station 10 of line 0 is about 65764: V/I of 1e-6 is a median
  // rho_a below 0.5, of 10 one above 100,000.
  EXPECT_TRUE(said(warnings_of({"10,0,0.000001,1"}), ", below 0.5"));
  EXPECT_TRUE(said(warnings_of({"10,0,10,1"}), ", above 100,000"));
  EXPECT_FALSE(said(warnings_of({"10,0,0.01,1"}), "median"));
  const std::vector<std::string> skipped = warnings_of({"10,0,0.01,1"}, 3);
  EXPECT_TRUE(said(skipped, "3 bad rows skipped (--skip-bad-rows)"));
  EXPECT_TRUE(said(skipped, "f.csv:9:1: bad"));
}

}  // namespace
}  // namespace rhofac::tools
