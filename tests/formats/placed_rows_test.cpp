// The rows of readings at positions as the formats write them: the same
// cells whether a row goes to a row writer or straight into CSV text, as
// many cells as columns, and udf's passed numbers read as the readings are.
#include "formats/placed_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "survey/position_rows.hpp"
#include "survey/readings.hpp"
#include "text_helpers.hpp"

namespace rhofac::tools {
namespace {

using testing_text::split;

// A row of cells as the CSV rows writer puts it (texts quoted as needed).
std::string csv_of(std::span<const Cell> cells) {
  std::string out;
  // put_csv_text is given no size, so the quoted form of a text has to fit in these 256 bytes; the
  // texts in these tests are far shorter.
  char quoted[256];
  for (const Cell& cell : cells) {
    if (!out.empty()) out += ',';
    if (cell.kind == Cell::Kind::text) {
      out.append(quoted, put_csv_text(cell.text, quoted));
    } else {
      out += cell.text;
    }
  }
  // The line end belongs to the comparison: it must match the bytes that line.end() adds to the
  // CSV line below.
  return out + "\r\n";
}

// Finds the columns of a header once and then reads a row by them. views and passed point into
// fields, and the reading's texts lie in texts, so the object must outlive what take returns. take
// appends to passed without clearing it, so each test takes one row per object.
struct Placed {
  explicit Placed(const std::string& header) : names(split(header)) {
    // The position columns come first because choosing the reading columns is handed them; an
    // empty string back means that the header was accepted.
    positions = find_position_columns(names);
    EXPECT_EQ(choose_reading_columns(names, {}, columns, &positions), "");
    rows.emplace(PositionRules{
        columns, positions, names.size(), 0, 0, ',', false, {}, {}, KDistances::horizontal});
  }
  // The reading of a row, its texts in texts.
  PositionReading take(const std::vector<std::string>& row) {
    // fields owns the characters and views only refers to them, so fields must be filled first and
    // stay unchanged while a view is in use.
    fields.assign(row.begin(), row.end());
    views.assign(fields.begin(), fields.end());
    PositionReading r;
    RowFault fault;
    // take gets a bare pointer, so the room has to be there before the call.
    texts.assign(PositionRows::text_room + 16, '\0');
    EXPECT_TRUE(rows->take(views, 2, r, fault, texts.data())) << fault.what;
    for (const std::size_t column : columns.passed) passed.push_back(views[column]);
    return r;
  }
  std::vector<std::string> names, fields;
  std::vector<std::string_view> views, passed;
  std::vector<char> texts;
  PositionColumns positions;
  ReadingColumns columns;
  // Optional because the rules need the columns, which are known only once the constructor's body
  // has searched the header.
  std::optional<PositionRows> rows;
};

// One reading goes through put twice, into cells and into CSV text, and both results are compared,
// first without and then with the snap columns.
TEST(PlacedRows, CellsAndCsvTextAgreeWithTheColumns) {
  Placed in(
      "xa,ya,xb,yb,xm,ym,xn,yn,voltage,current,ip,remark,Global xM,Global yM,Global xN,"
      "Global yN");
  const PositionReading r = in.take(split(
      "0,0,1200,0,389.996,0,409.96,0,0.0041,1.5,6.5,say \"hi\",500100,6000050,500120,6000050"));
  for (const bool snapped : {false, true}) {
    PlacedRows placed(in.columns, in.positions, snapped, ',');
    // begin comes before names because the set of columns depends on the reading: the next test
    // has the same kinds of ground columns in its header, but zeros in them, and gets no easting.
    placed.begin(r);
    const std::vector<std::string> names = placed.names();
    EXPECT_EQ(names.size(), placed.own() + in.columns.passed.size());
    const std::optional<PlacedSnap> snap =
        snapped ? std::optional<PlacedSnap>(PlacedSnap{10, 0, NAN}) : std::nullopt;
    RowCells cells;
    cells.begin(placed.cells_most());
    placed.put(r, in.passed, snap, cells);
    // Fatal on a mismatch, since the lookup below uses an index into names as an index into the
    // row.
    ASSERT_EQ(cells.row().size(), names.size()) << snapped;
    std::vector<char> bytes;
    std::size_t used = 0;
    PlacedCsvLine line(bytes, used, placed.csv_most(in.passed));
    placed.put(r, in.passed, snap, line);
    line.end();
    // used, not the size of bytes, is the length of the line, as bytes may hold spare room.
    EXPECT_EQ(std::string(bytes.data(), used), csv_of(cells.row())) << snapped;
    // The middle of MN in decimal, its ground position, the reading as
    // read, the snap where asked for (a table K of none is empty).
    auto cell = [&](const char* name) {
      // A name that is not found gives names.size(), one past the last cell, so station and
      // table_k are asked for only when snapped.
      const auto at = std::find(names.begin(), names.end(), name) - names.begin();
      return std::string(cells.row()[static_cast<std::size_t>(at)].text);
    };
    // (389.996 + 409.96) / 2 = 399.978, and for the easting (500100 + 500120) / 2 = 500110.
    EXPECT_EQ(cell("x"), "399.978");
    EXPECT_EQ(cell("easting"), "500110");
    EXPECT_EQ(cell("voltage"), "0.0041");
    EXPECT_EQ(cell("remark"), "say \"hi\"");
    EXPECT_EQ(std::stod(cell("rhoa")), r.k * 0.0041 / 1.5);
    if (snapped) {
      EXPECT_EQ(cell("station"), "10");
      EXPECT_EQ(cell("table_k"), "");
    }
  }
}

TEST(PlacedRows, NoGroundColumnsWhereTheInstrumentWroteZeros) {
  Placed in("xa,ya,xb,yb,xm,ym,xn,yn,r,Global xM,Global yM,Global xN,Global yN");
  const PositionReading r = in.take(split("0,0,1200,0,390,0,410,0,0.5,0,0,0,0"));
  PlacedRows placed(in.columns, in.positions, false, ',');
  placed.begin(r);
  const std::vector<std::string> names = placed.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "easting"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "resistance"), 1);
}

// Tokens and cells share one order, so texts[0] belongs to r, texts[4] to ip, texts[5] to err and
// cell 6 to remark. The header has no resistance, so r is worked out as 0.003 / 1.5 = 0.002.
TEST(PlacedRows, UdfTakesTheResistanceFirstAndPassedNumbersAsNumbers) {
  Placed in("xa,ya,xb,yb,xm,ym,xn,yn,voltage,current,ip,Dev. Rho (%),remark");
  const PositionReading r = in.take(split("0,0,1200,0,390,0,410,0,0.003,1.5,6.5,2,north"));
  PlacedRows placed(in.columns, in.positions, false, ',');
  std::vector<std::string> tokens;
  for (const Column& column : placed.udf_columns()) tokens.push_back(column.udf);
  EXPECT_EQ(tokens, (std::vector<std::string>{"r", "u", "i", "rhoa", "ip", "err", "remark"}));
  RowCells cells;
  placed.put_udf(r, in.passed, cells);
  std::vector<std::string> texts;
  for (const Cell& cell : cells.row()) texts.emplace_back(cell.text);
  EXPECT_EQ(texts[0], "0.002");  // V / I
  EXPECT_EQ(texts[4], "6.5");
  EXPECT_EQ(texts[5], "0.02");  // 2 % as a fraction
  EXPECT_EQ(cells.row()[6].kind, Cell::Kind::text);
}

TEST(PassedNumbers, ReadAsTheReadingsAre) {
  struct Case {
    const char* text;
    int shift;
    char delimiter;
    Cell::Kind kind;
    const char* written;
  };
  // The shift divides by a power of ten, so 2 with shift 2 becomes 0.02. A comma is a decimal
  // point where the delimiter is a semicolon. NA and an empty field give an empty cell, while
  // other words stay text.
  const Case cases[] = {
      {"3.5", 0, ',', Cell::Kind::number, "3.5"}, {"12,5", 0, ';', Cell::Kind::number, "12.5"},
      {"2", 2, ',', Cell::Kind::number, "0.02"},  {"NA", 0, ',', Cell::Kind::empty, ""},
      {"", 0, ',', Cell::Kind::empty, ""},        {"abc", 0, ',', Cell::Kind::text, "abc"},
  };
  for (const Case& c : cases) {
    PassedNumbers numbers({c.shift}, c.delimiter);
    // The cell starts as text and put changes it in place, so abc must come through untouched
    // while the numbers change their kind.
    std::vector<Cell> cells = {Cell{Cell::Kind::text, c.text, false}};
    numbers.put([&](std::size_t) { return std::string_view(c.text); }, std::span<Cell>(cells));
    EXPECT_EQ(cells[0].kind, c.kind) << c.text;
    EXPECT_EQ(std::string(cells[0].text), c.written) << c.text;
  }
}

}  // namespace
}  // namespace rhofac::tools
