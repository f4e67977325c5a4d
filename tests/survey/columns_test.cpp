// Which column of a readings file takes which role, by the names crews and
// instruments write, for readings by station and at positions alike; and
// what is said when a header cannot be read.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "survey/readings.hpp"
#include "text_helpers.hpp"

namespace rhofac::tools {
namespace {

using testing_text::split;

// The roles of a header as "role=column" words, in a fixed order, and the
// passed columns' names.
std::string roles_of(const ReadingColumns& c) {
  std::string out;
  // A negative index stands for a role no column took, and that role is left out of the text.
  // Column 0 is a real column, so the test is for at >= 0. The space goes before a word only once
  // something is written.
  auto put = [&](const char* role, std::ptrdiff_t at) {
    if (at >= 0) out += std::string(out.empty() ? "" : " ") + role + "=" + std::to_string(at);
  };
  put("station", c.station);
  put("line", c.line);
  put("voltage", c.voltage);
  put("current", c.current);
  put("resistance", c.resistance);
  put("chargeability", c.chargeability);
  put("deviation", c.deviation);
  put("line_id", c.line_id);
  // The label stays mV or mA whatever the header's unit, and the number carries the unit: "IAB
  // (mA)" gives mA3 and "i_A" gives mA0. A name without a unit leaves the shift negative and
  // prints nothing.
  if (c.voltage_shift >= 0) out += " mV" + std::to_string(c.voltage_shift);
  if (c.current_shift >= 0) out += " mA" + std::to_string(c.current_shift);
  // Each window prints its number, then the column of its value and the column of its length: M1
  // in column 4 with TM1 in column 5 reads "M1=4/5".
  for (const ReadingColumns::Window& w : c.windows) {
    out += " M" + std::to_string(w.number) + "=" + std::to_string(w.value) + "/" +
           std::to_string(w.length);
  }
  // The bar is written even when no column is passed, so an expected text without passed names
  // ends in "|".
  out += " |";
  for (const std::string& name : c.passed_names) out += " " + name;
  return out;
}

TEST(ReadingColumns, EachRoleTakesItsColumnByTheNamesInUse) {
  struct Case {
    const char* header;
    const char* roles;
  };
  // Taking a role and being passed are separate: "ip" is chargeability=4 and is also listed after
  // the bar. Names kept apart are told from each other without regard to case, so k becomes
  // input_k and K becomes input_K_2.
  const Case cases[] = {
      {"station,line,voltage,current", "station=0 line=1 voltage=2 current=3 |"},
      {"Stn, Profile ,Vp,In", "station=0 line=1 voltage=2 current=3 |"},
      {"ST;LN", ""},  // one column: the delimiter is the reader's
      {"Station,Line_ID,VMN (mV),IAB (mA)", "station=0 line=1 voltage=2 current=3 mV3 mA3 |"},
      {"station,line,V/I,remark", "station=0 line=1 resistance=2 | remark"},
      {"station,line,voltage,resistance", "station=0 line=1 resistance=3 | input_voltage"},
      {"station,line,u_mV,i_A,ip,Dev. Rho (%)",
       "station=0 line=1 voltage=2 current=3 chargeability=4 deviation=5 mV3 mA0 | ip Dev. Rho "
       "(%)"},
      {"station,line,v,i,M1,TM1,M2 (mV/V),TM2 (ms)",
       "station=0 line=1 voltage=2 current=3 M1=4/5 M2=6/7 | M1 TM1 M2 (mV/V) TM2 (ms)"},
      // Two columns a chargeability could be: neither is taken as one.
      {"station,line,v,i,m,ma", "station=0 line=1 voltage=2 current=3 | m ma"},
      // A name the output has of its own is kept apart.
      {"station,line,v,i,k,rhoa,K",
       "station=0 line=1 voltage=2 current=3 | input_k input_rhoa input_K_2"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> names = split(c.header);
    // A header that splits into a single name is skipped before any choice is made, so its roles
    // text is not compared.
    if (names.size() < 2) continue;
    // A fresh object for each row, so no role can carry over from the header before.
    ReadingColumns columns;
    const std::string problem = choose_reading_columns(names, {}, columns);
    EXPECT_EQ(problem, "") << c.header;
    EXPECT_EQ(roles_of(columns), c.roles) << c.header;
  }
}

TEST(ReadingColumns, AtPositionsTheLineRoleNamesTheSurveyLine) {
  struct Case {
    const char* header;
    std::vector<ColumnChoice> choices;
    const char* roles;
  };
  // With positions the line is optional, and its column goes to line_id while "line" stays unset.
  // Of Profile and line the first is taken without complaint, and the other is passed as
  // input_line. The choice "Track" finds the column "track", so case does not matter there.
  const Case cases[] = {
      {"xm,xn,voltage,current,line id", {}, "voltage=2 current=3 line_id=4 | line id"},
      {"xm,xn,Profile,voltage,current,line",
       {},
       "voltage=3 current=4 line_id=2 | Profile input_line"},
      {"xm,xn,voltage,current,track", {{"line", "Track"}}, "voltage=2 current=3 line_id=4 | track"},
      {"xm,xn,voltage,current", {}, "voltage=2 current=3 |"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> names = split(c.header);
    const PositionColumns positions = find_position_columns(names);
    // Stops the test here, since without positions the rows below would be judged by the rules for
    // stations.
    ASSERT_TRUE(positions.any()) << c.header;
    ReadingColumns columns;
    EXPECT_EQ(choose_reading_columns(names, c.choices, columns, &positions), "") << c.header;
    EXPECT_EQ(roles_of(columns), c.roles) << c.header;
  }
}

TEST(ReadingColumns, AHeaderThatCannotBeReadSaysWhyAndWhatWouldDo) {
  struct Case {
    const char* header;
    std::vector<ColumnChoice> choices;
    const char* problem;
  };
  // Messages count columns from 1, while roles_of counts from 0: the two line columns at indexes 1
  // and 2 are reported as 2 and 3. A choice naming an absent column is a problem even for line at
  // positions, where having no line column at all is accepted.
  const Case cases[] = {
      {"line,voltage,current",
       {},
       "no 'station' column, nor positions of M and N (xm, xn); the header has line, voltage, "
       "current"},
      {"station,voltage,current", {}, "no 'line' column; the header has station, voltage, current"},
      {"station,line,voltage", {}, "no 'current' column; the header has station, line, voltage"},
      {"station,line,remark",
       {},
       "no 'voltage' and 'current' (or 'resistance') column; the header has station, line, "
       "remark"},
      {"station,line,line,v,i",
       {},
       "two 'line' columns (2, line, and 3, line); --column line=NAME says which"},
      {"station,line,v (A),i",
       {},
       "the voltage column 'v (A)' is in A, not a unit of voltage "
       "(V, mV, uV)"},
      {"station,line,v,i,ip (%)",
       {},
       "the chargeability column 'ip (%)' is in %, not mV/V; --column chargeability=NAME names "
       "another"},
      {"station,line,v,i",
       {{"voltage", "Umess"}},
       "--column voltage=Umess: the header has no such column"},
      {"xm,xn,v,i", {{"line", "Track"}}, "--column line=Track: the header has no such column"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> names = split(c.header);
    const PositionColumns positions = find_position_columns(names);
    ReadingColumns columns;
    // The positions are handed over for station headers too, where none were found. The whole
    // sentence is compared, so any change of wording in the messages has to be made here as well.
    EXPECT_EQ(choose_reading_columns(names, c.choices, columns, &positions), c.problem) << c.header;
  }
}

}  // namespace
}  // namespace rhofac::tools
