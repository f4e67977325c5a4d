// Statement layout: leading blanks, field charges, record splits, text items
// and CR LF, byte for byte.
#include "list_statement.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bits.hpp"
#include "real32_text.hpp"

namespace rhofac::driver {
namespace {

// One item of a statement under test.
struct Item {
  // Picks the field that counts: text when true, value when false. The two helpers below leave the
  // other one empty or zero.
  bool is_text;
  float value;
  std::string text;
};
Item num(float v) { return {false, v, {}}; }
Item txt(std::string s) { return {true, 0.0f, std::move(s)}; }

// Runs one whole statement on a fresh sink, so no case sees another's output. The status check is
// an EXPECT because a gtest ASSERT needs a void function; if it fails, the bytes are still
// returned and compared.
std::string lay_out(const std::vector<Item>& items) {
  MemorySink sink;
  ListStatement statement;
  statement.list_begin(sink);
  for (const Item& item : items) {
    if (item.is_text) {
      statement.list_text(item.text);
    } else {
      statement.list_real32(item.value);
    }
  }
  EXPECT_EQ(statement.list_end(), StatementStatus::written);
  return sink.bytes();
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }

TEST(ListStatement, Layouts) {
  const std::string crlf = "\r\n";
  const std::string zero = "0.000000E+00";
  // With the leading blank only 79 of the 100 characters fit, so 21 go to a second record behind a
  // blank of their own.
  const std::string text100(100, 'x');
  // 79 characters and the leading blank fill a record to exactly 80. The case expects it closed
  // there, and a second record holding a lone blank.
  const std::string text79(79, 'y');
  // The blank and 70 characters leave 9 columns, too few for 15. The number moves to a new record
  // and, coming after text, starts there in the first column.
  const std::string text70(70, 'z');
  static const std::vector<float> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<Item> nine_items;
  for (float v : nine) nine_items.push_back(num(v));

  // The expected blanks follow from a 15-column number field, plus one blank at the start of the
  // statement or after another number. So 1.000000 gets 7 + 1 = 8 blanks, but 7 straight after
  // text. Four numbers take 64 columns; a fifth would reach 80 and is expected on the next record.
  // With an empty text among them the total is 79 and all five stay together.
  const struct Case {
    const char* what;
    std::vector<Item> items;
    std::string expected;
  } cases[] = {
      {"check value", {txt("ff="), num(45214.33984375f)}, " ff=   45214.340000" + crlf},
      {"header record: five numbers, two records",
       {num(0), num(0), num(0), num(200), num(400)},
       blanks(4) + zero + blanks(4) + zero + blanks(4) + zero + blanks(6) + "200.000000" + crlf +
           blanks(6) + "400.000000" + crlf},
      {"mixed notations",
       {num(-2), num(460), num(31412.28f), num(1.0e-3f), num(1.0e7f)},
       blanks(7) + "-2.000000" + blanks(6) + "460.000000" + blanks(4) + "31412.280000" + blanks(4) +
           "1.000000E-03" + crlf + blanks(4) + "1.000000E+07" + crlf},
      {"nine numbers: four, four, one", nine_items,
       blanks(8) + "1.000000" + blanks(8) + "2.000000" + blanks(8) + "3.000000" + blanks(8) +
           "4.000000" + crlf + blanks(8) + "5.000000" + blanks(8) + "6.000000" + blanks(8) +
           "7.000000" + blanks(8) + "8.000000" + crlf + blanks(8) + "9.000000" + crlf},
      {"text after a number, number after text",
       {num(1), txt("ff="), num(2)},
       blanks(8) + "1.000000ff=" + blanks(7) + "2.000000" + crlf},
      {"two text items", {txt("ff="), txt("ff=")}, " ff=ff=" + crlf},
      {"empty statement", {}, " " + crlf},
      {"100-character text",
       {txt(text100)},
       " " + text100.substr(0, 79) + crlf + " " + text100.substr(79) + crlf},
      {"79-character text", {txt(text79)}, " " + text79 + crlf + " " + crlf},
      {"70-character text then a 15-character number",
       {txt(text70), num(-1066071.0f)},
       " " + text70 + crlf + "-1066071.000000" + crlf},
      {"special values keep their width",
       {num(test::from_bits(0x7F800000u)), num(test::from_bits(0xFFC00000u))},
       blanks(3) + "1#INF........" + blanks(3) + "1#IND........" + crlf},
      {"an empty text item drops the separator charge: a fifth number fits",
       {num(1), num(2), txt(""), num(3), num(4), num(5)},
       blanks(8) + "1.000000" + blanks(8) + "2.000000" + blanks(7) + "3.000000" + blanks(8) +
           "4.000000" + blanks(8) + "5.000000" + crlf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lay_out(c.items), c.expected);
  }
}

TEST(ListStatement, NegativeLengthIsAnEmptyItem) {
  MemorySink sink;
  ListStatement statement;
  statement.list_begin(sink);
  statement.list_real32(1.0f);
  statement.list_text("abc", -3);  // writes nothing, but ends the separator
  statement.list_real32(2.0f);
  statement.list_end();
  EXPECT_EQ(sink.bytes(), blanks(8) + "1.000000" + blanks(7) + "2.000000\r\n");
}

TEST(ListStatement, ItemsAreCopiedWhenAdded) {
  MemorySink sink;
  ListStatement statement;
  statement.list_begin(sink);
  char text[] = "ab";
  statement.list_text(text, 2);
  // Changes the caller's buffer while the item is still pending. A statement that kept only the
  // pointer would later write Xb.
  text[0] = 'X';
  EXPECT_EQ(sink.bytes(), "");  // nothing before the statement ends
  statement.list_end();
  EXPECT_EQ(sink.bytes(), " ab\r\n");
  // The first list_end closed the statement, so a second one without a new list_begin must not
  // report success.
  EXPECT_EQ(statement.list_end(), StatementStatus::not_begun);
}

TEST(ListStatement, StatementsAlwaysStartANewRecord) {
  MemorySink sink;
  ListStatement statement;
  // Both rounds share one statement and one sink. Two numbers would fit on one record, so the CR
  // LF between them has to come from the end of the first statement.
  for (float v : {1.0f, 2.0f}) {
    statement.list_begin(sink);
    statement.list_real32(v);
    statement.list_end();
  }
  EXPECT_EQ(sink.bytes(), blanks(8) + "1.000000\r\n" + blanks(8) + "2.000000\r\n");
}

// Splits bytes into records, checking each ends in CR LF.
std::vector<std::string> records_of(const std::string& bytes) {
  std::vector<std::string> records;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "record without CR LF";
    // Without this exit, npos + 2 would wrap to 1 and the scan would start over near the front.
    if (end == std::string::npos) break;
    records.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return records;
}

TEST(ListStatement, RandomStatementsKeepTheRecordLimits) {
  // Any mix of numbers and nonempty text: records of at most 80 characters,
  // no bare CR or LF, at most four numbers a record, and every number's text
  // present in order.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint32_t> pattern;
  // Text lengths start at 1 because an empty item saves the separator column at no cost and lets a
  // fifth number in, against the limit checked below. A count of 0 keeps empty statements in the
  // mix.
  std::uniform_int_distribution<int> kind(0, 3), length(1, 120), count(0, 14);
  for (int round = 0; round < 2000; ++round) {
    std::vector<Item> items;
    std::string numbers_in_order;
    const int n = count(random);
    for (int i = 0; i < n; ++i) {
      if (kind(random) == 0) {
        // The filler is a lower-case t, which no rendered number contains, so it can be filtered
        // out again below.
        items.push_back(txt(std::string(static_cast<std::size_t>(length(random)), 't')));
      } else {
        const float v = test::from_bits(pattern(random));
        items.push_back(num(v));
        char text[real32_text_max];
        numbers_in_order.append(text, render_real32(v, text));
      }
    }
    const std::string bytes = lay_out(items);
    std::string numbers_seen;
    for (const std::string& record : records_of(bytes)) {
      ASSERT_LE(record.size(), 80u);
      ASSERT_EQ(record.find_first_of("\r\n"), std::string::npos);
      int numbers = 0;
      // Finite numbers are counted by their one point after a digit, as in 1.000000E-03. In
      // 1#INF........ the points follow a letter or another point, so such values are counted by
      // their 1# instead.
      for (std::size_t i = 0; i < record.size(); ++i) {
        // A number's text starts after a blank or text and holds a point.
        if (record[i] == '.' && i > 0 && record[i - 1] >= '0' && record[i - 1] <= '9') ++numbers;
        if (record.compare(i, 2, "1#") == 0) ++numbers;
      }
      ASSERT_LE(numbers, 4) << record;
      for (char c : record) {
        if (c != ' ' && c != 't') numbers_seen += c;
      }
    }
    EXPECT_EQ(numbers_seen, numbers_in_order);
  }
}

}  // namespace
}  // namespace rhofac::driver
