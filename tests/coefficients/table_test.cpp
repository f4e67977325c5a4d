// The C++ table API: shape, station order, copy-out rules, rejections and
// the sample layout bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bits.hpp"
#include "formulas.hpp"
#include "reference_table.hpp"
#include "rhofac/rhofac.hpp"
#include "vector_versions.hpp"

namespace rhofac {
namespace {

using test::bits;
using test::same_bits;

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();

// Checks one whole record: the list must have as many patterns as the record has fields, or the
// ASSERT leaves this helper before any field is read. The caller carries on, so its other records
// are still checked.
void expect_record(const Table& table, std::int64_t record,
                   std::initializer_list<std::uint32_t> expected) {
  SCOPED_TRACE(::testing::Message() << "record " << record);
  ASSERT_EQ(static_cast<std::int64_t>(expected.size()), table.shape.fields);
  std::int64_t field = 0;
  for (std::uint32_t pattern : expected) {
    EXPECT_TRUE(same_bits(table.at(record, field), pattern)) << "field " << field;
    ++field;
  }
}

TEST(SampleTable, ShapeHeaderAndKnownRecords) {
  const Table table = make_table(sample_layout());
  EXPECT_EQ(table.shape.step, 2);
  EXPECT_EQ(table.shape.stations, 99);
  EXPECT_EQ(table.shape.records, 100);
  EXPECT_EQ(table.shape.fields, 5);
  // Expected patterns: the values hosts hold for the sample layout.
  expect_record(table, 0, {0x00000000u, 0x00000000u, 0x00000000u, 0x43480000u, 0x43C80000u});
  // Station -2 stands at (-2 + 25) * 20 = 460. The header above it holds two zeros and then the
  // line distances 0, 200 and 400.
  expect_record(table, 1, {0xC0000000u, 0x43E60000u, 0x46F56890u, 0x471D1211u, 0x47868A99u});
  expect_record(table, 2, {0x00000000u, 0x43FA0000u, 0x470F3F4Au, 0x47309E56u, 0x478DC3CBu});
  expect_record(table, 99, {0x43420000u, 0x4588E000u, 0x48F9A5DEu, 0xC9407619u, 0xC94B2FABu});
}

TEST(SampleTable, MatchesTheHostsExpectedValues) {
  // The hex file every host test compares against.
  std::ifstream in(RHOFAC_GOLDEN_DIR "/sample_table.hex");
  // Reading stops at the end of the file or at the first token that is not hex. A missing file
  // leaves the list empty, and the size check below then fails instead of passing with nothing
  // compared.
  std::vector<std::uint32_t> expected;
  std::uint32_t pattern;
  while (in >> std::hex >> pattern) expected.push_back(pattern);
  const Table table = make_table(sample_layout());
  ASSERT_EQ(expected.size(), table.values.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(same_bits(table.values[i], expected[i])) << "value " << i;
  }
}

TEST(SampleTable, MirrorStationsAreBitIdenticalOnEveryLine) {
  // Positions p and 2400 - p: 460 + 40j pairs with 460 + 40(37 - j).
  const Table table = make_table(sample_layout());
  // j = 0 pairs 460 with 1940 and j = 18 pairs 1180 with 1220, so no station is its own mirror.
  // Both members are visited, which checks a pair twice.
  for (std::int64_t j = 0; j <= 37; ++j) {
    const std::int64_t mirror = 37 - j;
    // Confirms the pairing before the coefficients are compared; these positions are whole numbers
    // that float adds exactly.
    ASSERT_EQ(table.at(1 + j, 1) + table.at(1 + mirror, 1), 2400.0f);
    for (std::int64_t field = 2; field < 5; ++field) {
      EXPECT_TRUE(same_bits(table.at(1 + j, field), table.at(1 + mirror, field)))
          << "station record " << 1 + j << " field " << field;
    }
  }
}

TEST(SampleTable, SignsBeyondB) {
  const Table table = make_table(sample_layout());
  for (std::int64_t r = 1; r < table.shape.records; ++r) {
    const float position = table.at(r, 1);
    SCOPED_TRACE(position);
    if (position > 2400.0f) {
      EXPECT_LT(table.at(r, 3), 0.0f);
      EXPECT_LT(table.at(r, 4), 0.0f);
    }
    if (position > 2420.0f) {
      EXPECT_GT(table.at(r, 2), 0.0f);
    }
  }
  // Station 96 at 2420: M on B, line-0 coefficient -0.0.
  EXPECT_TRUE(same_bits(table.at(50, 2), 0x80000000u));
  // Record 50 is station -2 + 49 * 2 = 96, at (96 + 25) * 20 = 2420.
  EXPECT_EQ(table.at(50, 0), 96.0f);
}

// Applies a change to a fresh copy of the sample layout, so a case states just what differs. The
// plain function pointer takes lambdas that capture nothing.
Layout with(void (*change)(Layout&)) {
  Layout layout = sample_layout();
  change(layout);
  return layout;
}

TEST(TableShape, StationRangesStepsAndLineCounts) {
  // The station count is (last - first) / step + 1, with the division truncated toward zero, and
  // may be zero or negative. Records is one more, for the header, and fields is 3 + lines; neither
  // goes below 0.
  static const struct Case {
    const char* what;
    void (*change)(Layout&);
    std::int32_t step;
    std::int64_t stations, records, fields;
    float first_station, last_station;  // of the records, when there are any
  } cases[] = {
      {"sample", [](Layout&) {}, 2, 99, 100, 5, -2, 194},
      {"step truncated: 50/20", [](Layout& l) { l.station_spacing = 50; }, 2, 99, 100, 5, -2, 194},
      {"step truncated: 59.9/20", [](Layout& l) { l.station_spacing = 59.9f; }, 2, 99, 100, 5, -2,
       194},
      {"double quotient: 0.9/0.3 is below 3",
       [](Layout& l) {
         // In double, 0.9f / 0.3f is about 2.9999998, which truncates to 2.
         l.station_spacing = 0.9f;
         l.unit = 0.3f;
       },
       2, 99, 100, 5, -2, 194},
      {"double quotient: 0.7/0.1 is below 7",
       [](Layout& l) {
         // 0.7f / 0.1f is about 6.9999998 in double and truncates to 6; rounded to float first, it
         // would be 7. With step 6 the range 0 to 12 has stations 0, 6 and 12; with 7 it would
         // have two.
         l.station_spacing = 0.7f;
         l.unit = 0.1f;
         l.first = 0;
         l.last = 12;
       },
       6, 3, 4, 5, 0, 12},
      {"one station", [](Layout& l) { l.last = -2; }, 2, 1, 2, 5, -2, -2},
      {"range not a multiple of the step",
       [](Layout& l) {
         // 5 / 2 truncates to 2, plus 1 makes 3 stations: 0, 2 and 4. Station 5 is not reached.
         l.first = 0;
         l.last = 5;
       },
       2, 3, 4, 5, 0, 4},
      {"negative step, descending",
       [](Layout& l) {
         // -196 / -2 + 1 = 99: with both the range and the step reversed, the count stays the
         // same.
         l.first = 194;
         l.last = -2;
         l.station_spacing = -40;
       },
       -2, 99, 100, 5, 194, -2},
      {"negative unit, descending",
       [](Layout& l) {
         // The step takes its sign from the quotient, so 40 / -20 = -2 runs downwards just as a
         // negative spacing does.
         l.first = 194;
         l.last = -2;
         l.unit = -20;
         l.station_spacing = 40;
       },
       -2, 99, 100, 5, 194, -2},
      {"last one step below first: header only", [](Layout& l) { l.last = -4; }, 2, 0, 1, 5, 0, 0},
      {"last two steps below first: nothing", [](Layout& l) { l.last = -6; }, 2, -1, 0, 5, 0, 0},
      {"negative step, ascending range: nothing",
       [](Layout& l) {
         // 196 / -2 + 1 = -97. The shape reports the negative count as it is, while records stops
         // at 0.
         l.station_spacing = -40;
         l.last = 194;
       },
       -2, -97, 0, 5, 0, 0},
      {"no parallel line", [](Layout& l) { l.lines = 0; }, 2, 99, 100, 3, -2, 194},
      {"NLINE -1: number and position", [](Layout& l) { l.lines = -1; }, 2, 99, 100, 2, -2, 194},
      {"NLINE -2: number only", [](Layout& l) { l.lines = -2; }, 2, 99, 100, 1, -2, 194},
      {"NLINE -3: nothing", [](Layout& l) { l.lines = -3; }, 2, 99, 100, 0, 0, 0},
      {"NLINE most negative", [](Layout& l) { l.lines = int32_min; }, 2, 99, 100, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Table table = make_table(with(c.change));
    EXPECT_EQ(table.shape.step, c.step);
    EXPECT_EQ(table.shape.stations, c.stations);
    EXPECT_EQ(table.shape.records, c.records);
    EXPECT_EQ(table.shape.fields, c.fields);
    // Holds for zero records or zero fields too, where the table must have no values at all.
    EXPECT_EQ(static_cast<std::int64_t>(table.values.size()), c.records * c.fields);
    // Station numbers are read just where a station record with at least one field exists; in the
    // other cases the last two columns are placeholders.
    if (c.records >= 2 && c.fields >= 1) {
      EXPECT_EQ(table.at(1, 0), c.first_station);
      EXPECT_EQ(table.at(c.records - 1, 0), c.last_station);
    }
    if (c.records >= 1) {
      // The header's station and position must be +0.0 by bits, so -0.0 would fail. With one field
      // or none, just what is present is looked at.
      for (std::int64_t f = 0; f < std::min<std::int64_t>(c.fields, 2); ++f) {
        EXPECT_TRUE(same_bits(table.at(0, f), 0u));
      }
    }
  }
}

TEST(TableShape, DescendingStationsAreTheSampleReversed) {
  const Table up = make_table(sample_layout());
  const Table down = make_table(with([](Layout& l) {
    l.first = 194;
    l.last = -2;
    l.station_spacing = -40;
  }));
  ASSERT_EQ(down.shape.records, up.shape.records);
  // Record 1 of the descending table is station 194, which is record 99 of the sample, hence the
  // index 100 - r. Bit equality means that the direction of travel may not affect rounding.
  for (std::int64_t r = 1; r < up.shape.records; ++r) {
    for (std::int64_t f = 0; f < 5; ++f) {
      EXPECT_TRUE(same_bits(down.at(r, f), up.at(up.shape.records - r, f)));
    }
  }
}

TEST(TableShape, ShortFieldsKeepTheLeadingFields) {
  const Table full = make_table(sample_layout());
  // These keep 3, 2 and 1 fields. A shorter record is a prefix of the full one, in the header as
  // in the stations.
  for (std::int32_t lines : {0, -1, -2}) {
    SCOPED_TRACE(lines);
    Layout layout = sample_layout();
    layout.lines = lines;
    const Table cut = make_table(layout);
    for (std::int64_t r = 0; r < cut.shape.records; ++r) {
      for (std::int64_t f = 0; f < cut.shape.fields; ++f) {
        EXPECT_TRUE(same_bits(cut.at(r, f), full.at(r, f)));
      }
    }
  }
}

TEST(TableShape, LastBelowFirstByLessThanAStepStillComputesTheStation) {
  // NSTA is 1 while the station loop would visit nothing; the record holds
  // its own station's coefficients, the same as in the full sample.
  const Table table = make_table(with([](Layout& l) {
    // -1 / 2 truncates to 0, plus 1 gives one station, although last is below first.
    l.first = 0;
    l.last = -1;
  }));
  ASSERT_EQ(table.shape.records, 2);
  const Table sample = make_table(sample_layout());
  // Station 0 is record 1 here but record 2 in the sample, where station -2 comes first.
  for (std::int64_t f = 0; f < 5; ++f) {
    EXPECT_TRUE(same_bits(table.at(1, f), sample.at(2, f))) << f;
  }
}

TEST(TableShape, StationAtAHasPositionZero) {
  // Station 0 now coincides with A, so its position is (0 - 0) * 20, which must be +0.0 and not
  // -0.0.
  const Table table = make_table(with([](Layout& l) { l.a_station = 0; }));
  EXPECT_TRUE(same_bits(table.at(2, 0), 0u));
  EXPECT_TRUE(same_bits(table.at(2, 1), 0u));
}

TEST(TableShape, LargeLayoutsMatchTheStationFormulas) {
  // Beyond the legacy 499 stations and 8 lines, across several station
  // blocks, in both directions: every field against the per-station formulas.
  for (float spacing : {3.0f, -3.0f}) {
    SCOPED_TRACE(spacing);
    // Step 3 / 1.5 = 2 gives 1800 / 2 + 1 = 901 stations, so 902 records, and 11 lines give 14
    // fields. For the negative spacing the ends are swapped below, so both passes cover the same
    // stations.
    Layout layout{1500.0f, 6.0f, 0, 1800, spacing, 25.0f, 11, 40, 1.5f};
    if (spacing < 0) std::swap(layout.first, layout.last);
    const Table table = make_table(layout);
    ASSERT_EQ(table.shape.records, 902);
    ASSERT_EQ(table.shape.fields, 14);
    const float ck = detail::dipole_constant(layout.mn);
    // Header distances: field 2 + line holds line * 25, from 0 up to 275.
    for (std::int64_t line = 0; line <= layout.lines; ++line) {
      EXPECT_TRUE(
          same_bits(table.at(0, 2 + line), static_cast<float>(static_cast<double>(line) * 25.0)));
    }
    for (std::int64_t r = 1; r < table.shape.records; ++r) {
      // Record r holds station first + (r - 1) * step, since record 0 is the header. The step is
      // negative on the second pass, so the same expression then counts down from 1800.
      const auto station = static_cast<std::int32_t>(layout.first + (r - 1) * table.shape.step);
      ASSERT_EQ(table.at(r, 0), static_cast<float>(station));
      ASSERT_TRUE(same_bits(table.at(r, 1), static_cast<float>((station - 40) * 1.5)));
      ASSERT_TRUE(same_bits(table.at(r, 2),
                            detail::line0_coefficient(station, 40, 1.5f, 1500.0f, 6.0f, ck)));
      for (std::int64_t line = 1; line <= layout.lines; ++line) {
        ASSERT_TRUE(
            same_bits(table.at(r, 2 + line),
                      detail::parallel_coefficient(station, 40, 1.5f, 1500.0f, line, 25.0f, ck)))
            << "record " << r << " line " << line;
      }
    }
  }
}

TEST(TableValues, NonFiniteResultsAreStoredAsTheyCome) {
  // Line-0 NaN at station 0 when the station is at A with AB = 0; parallel
  // lines infinite everywhere.
  Layout layout{0.0f, 40.0f, -2, 2, 20.0f, 50.0f, 1, 0, 20.0f};
  // Step 1 from -2 to 2 gives 5 stations in records 1 to 5. Half of MN is 20, so stations -1 and 1
  // (records 2 and 4) each have one potential electrode on the point where A and B coincide.
  const Table table = make_table(layout);
  ASSERT_EQ(table.shape.records, 6);
  for (std::int64_t r = 1; r < 6; ++r) {
    EXPECT_TRUE(same_bits(table.at(r, 3), infinity)) << r;
  }
  EXPECT_TRUE(same_bits(table.at(2, 2), 0xFFC00000u));  // X = -20 = -h
  EXPECT_TRUE(same_bits(table.at(4, 2), 0xFFC00000u));  // X = +20 = +h

  // A NaN line spacing without parallel lines: the header's 0*DLINE is NaN.
  layout = sample_layout();
  // With no parallel line there is no square root to refuse the NaN for, so the table is made and
  // the NaN shows in the header.
  layout.lines = 0;
  layout.line_spacing = nan_value;
  EXPECT_TRUE(std::isnan(make_table(layout).at(0, 2)));
  // An infinite AB without parallel lines: line 0 is NaN throughout.
  layout = sample_layout();
  layout.lines = 0;
  layout.ab = infinity;
  const Table infinite_ab = make_table(layout);
  for (std::int64_t r = 1; r < infinite_ab.shape.records; ++r) {
    EXPECT_TRUE(std::isnan(infinite_ab.at(r, 2))) << r;
  }
}

TEST(TableRejection, EachReason) {
  // Where two values are wrong, the unit is reported before the dipole. A NaN unit or dipole
  // counts as zero, and a NaN station spacing is reported as a zero step.
  static const struct Case {
    const char* what;
    void (*change)(Layout&);
    Status expected;
  } cases[] = {
      {"unit zero", [](Layout& l) { l.unit = 0.0f; }, Status::zero_unit},
      {"unit negative zero", [](Layout& l) { l.unit = -0.0f; }, Status::zero_unit},
      {"unit NaN", [](Layout& l) { l.unit = nan_value; }, Status::zero_unit},
      {"unit checked before dipole",
       [](Layout& l) {
         l.unit = 0.0f;
         l.mn = 0.0f;
       },
       Status::zero_unit},
      {"dipole zero", [](Layout& l) { l.mn = 0.0f; }, Status::zero_dipole},
      {"dipole negative zero", [](Layout& l) { l.mn = -0.0f; }, Status::zero_dipole},
      {"dipole NaN", [](Layout& l) { l.mn = nan_value; }, Status::zero_dipole},
      {"spacing below one unit", [](Layout& l) { l.station_spacing = 10.0f; }, Status::zero_step},
      {"spacing zero", [](Layout& l) { l.station_spacing = 0.0f; }, Status::zero_step},
      {"spacing NaN", [](Layout& l) { l.station_spacing = nan_value; }, Status::zero_step},
      {"unit infinite", [](Layout& l) { l.unit = infinity; }, Status::zero_step},
      {"spacing infinite", [](Layout& l) { l.station_spacing = -infinity; }, Status::step_overflow},
      {"step 2^31",
       [](Layout& l) {
         // 2147483648 / 1 is 2^31, one more than int32 holds; LargestStepIsAccepted tries the
         // float just below it.
         l.station_spacing = 2147483648.0f;
         l.unit = 1.0f;
       },
       Status::step_overflow},
      {"range beyond int32",
       [](Layout& l) {
         // Both ends fit int32, but their difference is 2^32 - 1.
         l.first = int32_min;
         l.last = int32_max;
       },
       Status::range_overflow},
      {"range plus step beyond int32",
       [](Layout& l) {
         // The difference 2147483647 still fits int32, but with the step of 20 / 20 = 1 added it
         // does not.
         l.first = 0;
         l.last = int32_max;
         l.station_spacing = 20.0f;
       },
       Status::range_overflow},
      {"AB NaN with a parallel line", [](Layout& l) { l.ab = nan_value; }, Status::sqrt_domain},
      {"AB infinite with a parallel line", [](Layout& l) { l.ab = -infinity; },
       Status::sqrt_domain},
      {"line spacing NaN with a parallel line", [](Layout& l) { l.line_spacing = nan_value; },
       Status::sqrt_domain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Layout layout = with(c.change);
    // 1000 elements are twice what the sample needs, so a lack of room cannot be mistaken for the
    // reason under test. 1.5f marks untouched elements.
    std::vector<float> out(1000, 1.5f);
    EXPECT_EQ(compute_table(layout, out), c.expected);
    for (float v : out) ASSERT_EQ(v, 1.5f);  // nothing written
    // The throwing call must report the same status as the returning one, with the status text as
    // its message.
    try {
      (void)make_table(layout);
      ADD_FAILURE() << "no exception";
    } catch (const Error& error) {
      EXPECT_EQ(error.status(), c.expected);
      EXPECT_STREQ(error.what(), status_message(c.expected));
    }
  }
}

TEST(TableRejection, LargestStepIsAccepted) {
  Layout layout = sample_layout();
  // Floats just below 2^31 are 128 apart, hence 2^31 - 128.
  layout.station_spacing = 2147483520.0f;  // largest float below 2^31
  layout.unit = 1.0f;
  // A single station at 0 keeps the range plus one step inside int32, so that limit does not
  // interfere.
  layout.first = layout.last = 0;
  const Table table = make_table(layout);
  EXPECT_EQ(table.shape.step, 2147483520);
  EXPECT_EQ(table.shape.records, 2);
}

TEST(TableRejection, TooSmallBufferWritesNothing) {
  std::vector<float> out(499, 1.5f);  // one short of 100 records of 5
  EXPECT_EQ(compute_table(sample_layout(), out), Status::table_too_large);
  for (float v : out) ASSERT_EQ(v, 1.5f);
  // Now one element more than the table needs; the spare one keeps its 1.5 and shows where writing
  // stops.
  out.resize(501, 1.5f);
  EXPECT_EQ(compute_table(sample_layout(), out), Status::ok);
  EXPECT_EQ(out[500], 1.5f);  // nothing past the table
  // An empty table fits an empty buffer.
  Layout nothing = sample_layout();
  // (-100 + 2) / 2 + 1 = -48 stations, so there are no records and a span without elements is
  // enough.
  nothing.last = -100;
  EXPECT_EQ(compute_table(nothing, std::span<float>()), Status::ok);
}

}  // namespace
}  // namespace rhofac

namespace rhofac {
namespace {

// Random layouts cut into random pieces: every piece must hold the same
// bits as the same records of the whole table, for both kinds of table.
TEST(TableRecords, PiecesAreTheWholeTableBitForBit) {
  std::mt19937 random(20261213);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  for (int trial = 0; trial < 200; ++trial) {
    // Setting the lowest bit with | 1 makes MN odd and so never 0. About one spacing in five is
    // negative.
    const Layout layout{static_cast<float>(pick(-50, 3000)),
                        static_cast<float>(pick(-60, 60) | 1),
                        pick(-700, 700),
                        pick(-700, 700),
                        static_cast<float>(pick(1, 90)) * (pick(0, 4) == 0 ? -1.0f : 1.0f),
                        static_cast<float>(pick(0, 300)),
                        pick(-3, 5),
                        pick(-50, 50),
                        static_cast<float>(pick(1, 25))};
    TableShape shape;
    // Skips layouts with a spacing below the unit (step 0), ranges without records, and lines =
    // -3, which leaves no fields.
    if (plan_table(layout, shape) != Status::ok || shape.size() == 0) continue;
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    for (const bool exact : {false, true}) {
      const Table whole = exact ? make_exact_dipole_table(layout) : make_table(layout);
      std::int64_t record = 0;
      // Pieces follow one another without gaps and min() trims the last one, so the whole table is
      // compared exactly once.
      while (record < shape.records) {
        // Pieces around the library's 256-station blocks as well as tiny ones.
        const std::int64_t count = std::min<std::int64_t>(
            shape.records - record, pick(0, 3) == 0 ? pick(250, 600) : pick(1, 7));
        // The extra element at the end keeps its 1.5 unless the call writes past the piece.
        std::vector<float> piece(static_cast<std::size_t>(count * shape.fields) + 1, 1.5f);
        const Status status = exact ? compute_exact_dipole_records(layout, record, count, piece)
                                    : compute_records(layout, record, count, piece);
        ASSERT_EQ(status, Status::ok);
        for (std::int64_t i = 0; i < count * shape.fields; ++i) {
          // A piece starts at index 0 of its own buffer: with 5 fields and record 7, its element 3
          // is element 7 * 5 + 3 = 38 of the whole table.
          ASSERT_TRUE(same_bits(piece[static_cast<std::size_t>(i)],
                                whole.values[static_cast<std::size_t>(record * shape.fields + i)]))
              << "record " << record << ", value " << i << (exact ? ", exact" : "");
        }
        EXPECT_TRUE(same_bits(piece.back(), 1.5f)) << "wrote past the piece";
        record += count;
      }
    }
  }
}

TEST(TableRecords, RangesOutsideTheTableAndShortBuffersWriteNothing) {
  const Layout layout = sample_layout();  // 100 records of 5 fields
  std::vector<float> out(600, 1.5f);
  // No records from 100, just past the end, is a valid empty range, while 101 is refused even for
  // no records. Records 98 and 99 need 2 * 5 = 10 elements, an exact fit; 499 is one short of the
  // whole table.
  const struct Case {
    std::int64_t first, count, room;
    Status expected;
  } cases[] = {
      {-1, 1, 600, Status::record_range},
      {100, 1, 600, Status::record_range},
      {99, 2, 600, Status::record_range},
      {0, -1, 600, Status::record_range},
      {101, 0, 600, Status::record_range},
      {0, 100, 499, Status::table_too_large},
      {100, 0, 0, Status::ok},
      {98, 2, 10, Status::ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first << " + " << c.count);
    // Refilled for each case, since a successful one overwrites the marker.
    std::fill(out.begin(), out.end(), 1.5f);
    const std::span<float> room(out.data(), static_cast<std::size_t>(c.room));
    EXPECT_EQ(compute_records(layout, c.first, c.count, room), c.expected);
    if (c.expected != Status::ok) {
      for (float v : out) ASSERT_TRUE(same_bits(v, 1.5f));
    }
  }
  Layout bad = layout;
  bad.unit = 0.0f;
  // A bad layout is reported through this call too, even though record 0 alone would be a fair
  // request of the sample.
  EXPECT_EQ(compute_records(bad, 0, 1, out), Status::zero_unit);
  EXPECT_STREQ(status_message(Status::record_range),
               "the records asked for are not all in the table");
}

TEST(TableHelpers, RelativeDifferenceAndMidpointK) {
  // Rounded once from the double quotient: 1/3 of a float's value.
  EXPECT_TRUE(same_bits(relative_difference(4.0f, 3.0f), static_cast<float>(1.0 / 3.0)));
  // The second value is the divisor, as in (4 - 3) / 3 above. A zero there is not refused: 0 / 0
  // gives NaN and 1 / 0 infinity.
  EXPECT_TRUE(std::isnan(relative_difference(0.0f, 0.0f)));
  EXPECT_TRUE(std::isinf(relative_difference(1.0f, 0.0f)));
  // The sample layout's line-0 midpoint, AB/2 = 1200, h = 20: the station
  // at the midpoint of line 0 (station 35, position 1200) holds this K.
  const double k = midpoint_k(sample_layout());
  const double ck = static_cast<double>(detail::dipole_constant(40.0f));
  // (1440000 - 400) / 2 = 719800 times ck, near 113066. This is compared exactly, as both sides
  // are double; the table's value below is a float from the general formula and gets a relative
  // tolerance of 1e-6.
  EXPECT_EQ(k, ck * (1200.0 * 1200.0 - 400.0) / 2.0);
  Layout at_mid = sample_layout();
  at_mid.first = at_mid.last = 35;
  const Table mid = make_table(at_mid);
  EXPECT_LE(std::fabs(mid.at(1, 2) - k) / k, 1e-6);
  Layout infinite = sample_layout();
  // An infinite AB raises no error here; the result is simply not finite.
  infinite.ab = infinity;
  EXPECT_FALSE(std::isfinite(midpoint_k(infinite)));
}

}  // namespace
}  // namespace rhofac

namespace rhofac {
namespace {

// Every version of the station loops this machine runs gives the same bits:
// the hosts' sample table, and the plain reference over random layouts
// large enough to fill whole vectors and blocks.
TEST(VectorVersions, EveryVersionGivesTheSameBits) {
  std::ifstream in(RHOFAC_GOLDEN_DIR "/sample_table.hex");
  std::vector<std::uint32_t> golden;
  for (std::uint32_t pattern; in >> std::hex >> pattern;) golden.push_back(pattern);
  // Kept so that it can be put back at the end: the chosen version stays in force for later calls,
  // including those of other tests.
  const std::string chosen = detail::vector_version();
  const std::vector<std::string> versions = detail::vector_versions();
  std::string ran;
  for (const std::string& version : versions) {
    SCOPED_TRACE(version);
    ASSERT_TRUE(detail::use_vector_version(version));
    ran += " " + version;
    const Table sample = make_table(sample_layout());
    ASSERT_EQ(sample.values.size(), golden.size());
    for (std::size_t i = 0; i < golden.size(); ++i) {
      ASSERT_TRUE(same_bits(sample.values[i], golden[i])) << "value " << i;
    }
    // Seeded inside the loop so that the versions all get the same 56 layouts.
    std::mt19937 random(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    // Line counts on both sides of every change of method: records that
    // fit the gathered columns and wider ones, lines across a vector with a
    // partial last vector, and more lines than one pass takes.
    const int line_counts[] = {-3, -1, 0, 1, 2, 5, 7, 12, 13, 14, 15, 22, 63, 300};
    for (int trial = 0; trial < 56; ++trial) {
      // 14 line counts over 56 trials give each count four different layouts.
      const int lines = line_counts[static_cast<std::size_t>(trial) % std::size(line_counts)];
      // first is at most 0, last at least 0, and spacing and unit are positive, so an accepted
      // layout has at least one station. A spacing below the unit gives step 0 and is skipped as
      // rejected.
      const Layout l{static_cast<float>(pick(-100, 5000)),
                     static_cast<float>(pick(1, 90)),
                     pick(-900, 0),
                     pick(0, 900),
                     static_cast<float>(pick(1, 60)),
                     static_cast<float>(pick(0, 500)),
                     lines,
                     pick(-300, 300),
                     static_cast<float>(pick(1, 20))};
      const test::ReferenceTable expected =
          test::reference_table(l.ab, l.mn, l.first, l.last, l.station_spacing, l.line_spacing,
                                l.lines, l.a_station, l.unit);
      if (expected.rejected || expected.ends_process) continue;
      const Table table = make_table(l);
      ASSERT_EQ(table.values.size(), expected.values.size());
      for (std::size_t i = 0; i < table.values.size(); ++i) {
        ASSERT_TRUE(same_bits(table.values[i], expected.values[i])) << "trial " << trial;
      }
      // A range of records starting and ending inside blocks and vectors,
      // into an array holding exactly that range.
      const std::int64_t records = table.shape.records, fields = table.shape.fields;
      // first is an existing record, and count may reach the end of the table or be 0, in which
      // case the buffer is empty and the call must still succeed.
      const std::int64_t first = pick(0, static_cast<int>(records - 1));
      const std::int64_t count = pick(0, static_cast<int>(records - first));
      std::vector<float> range(static_cast<std::size_t>(count * fields));
      ASSERT_EQ(compute_records(l, first, count, range), Status::ok);
      for (std::size_t i = 0; i < range.size(); ++i) {
        ASSERT_TRUE(
            same_bits(range[i], expected.values[static_cast<std::size_t>(first * fields) + i]))
            << "trial " << trial << ", records from " << first;
      }
    }
  }
  ASSERT_TRUE(detail::use_vector_version(chosen));
  // An unknown name returns false and leaves the current choice in place, as the next line
  // confirms.
  EXPECT_FALSE(detail::use_vector_version("no such version"));
  EXPECT_EQ(detail::vector_version(), chosen);
  // chosen was read before the loop switched versions, so this compares the starting choice with
  // the last name in the list.
  EXPECT_EQ(versions.back(), chosen);  // the library starts with the best it runs
  std::printf("[ vector versions run:%s ]\n", ran.c_str());
  // Adds the names to GoogleTest's report, so a run shows which versions this machine covered.
  RecordProperty("vector_versions", ran);
}

}  // namespace
}  // namespace rhofac
