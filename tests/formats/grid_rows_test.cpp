// Rows of one station and line from the table's record blocks: every row
// once, in the order its format needs, with the K of its line, however the
// blocks fall and however few lines a pass may hold.
#include <gtest/gtest.h>

#include <bit>
#include <tuple>
#include <vector>

#include "formats/grid.hpp"
#include "rhofac/rhofac.hpp"

namespace rhofac::tools {
namespace {

struct Seen {
  std::int64_t station, line;
  std::uint32_t k;
  bool operator==(const Seen&) const = default;
};

class Recorder final : public RowWriter {
 public:
  Recorder(bool line_major, std::vector<Seen>& seen) : line_major_(line_major), seen_(seen) {}
  void begin(const std::string&, std::optional<std::int64_t> rows) override { rows_ = rows; }
  void row(const Row& row) override {
    seen_.push_back({row.station, row.line, std::bit_cast<std::uint32_t>(row.k)});
  }
  bool end(std::string&) override { return true; }
  bool line_major() const override { return line_major_; }
  std::optional<std::int64_t> rows_;

 private:
  bool line_major_;
  std::vector<Seen>& seen_;
};

// Drives a writer as the tool does: a pass of blocks, then more passes as
// long as the writer asks for them.
std::vector<Seen> rows_of(const Layout& layout, Side side, bool line_major, std::int64_t block,
                          std::int64_t held) {
  TableShape shape;
  EXPECT_EQ(plan_table(layout, shape), Status::ok);
  Placement placement;
  placement.side = side;
  const Grid grid(layout, shape, placement);
  std::vector<Seen> seen;
  auto writer = make_grid_writer(std::make_unique<Recorder>(line_major, seen), shape, grid, "",
                                 nullptr, held);
  std::vector<float> values(static_cast<std::size_t>(block * shape.fields));
  auto pass = [&](bool first) {
    for (std::int64_t r = 1; r < shape.records; r += block) {
      const std::int64_t count = std::min(block, shape.records - r);
      compute_records(layout, r, count, values);
      if (first) {
        writer->records(r, values.data(), count);
      } else {
        writer->replay(r, values.data(), count);
      }
    }
  };
  writer->begin(nullptr);
  pass(true);
  while (writer->needs_replay()) pass(false);
  writer->end();
  return seen;
}

TEST(GridRows, EveryStationAndLineOnceInTheOrderOfTheFormat) {
  const Layout layout = sample_layout();
  const Table table = make_table(layout);
  for (const auto& [side, first_line] : {std::pair{Side::left, -0}, {Side::both, -2}}) {
    std::vector<Seen> station_major, line_major;
    for (std::int64_t record = 1; record < table.shape.records; ++record) {
      for (std::int64_t line = first_line; line <= 2; ++line) {
        const float k = table.at(record, 2 + std::abs(line));
        station_major.push_back(
            {layout.first + (record - 1) * 2, line, std::bit_cast<std::uint32_t>(k)});
      }
    }
    for (std::int64_t line = first_line; line <= 2; ++line) {
      for (const Seen& s : station_major) {
        if (s.line == line) line_major.push_back(s);
      }
    }
    // Blocks that do and do not divide the 99 stations; room held for no
    // waiting line, for one, for two and for all.
    for (std::int64_t block : {1, 7, 99, 256}) {
      EXPECT_EQ(rows_of(layout, side, false, block, 1), station_major) << block;
      for (std::int64_t held : {1, 99, 99 * 2 + 5, 99 * 4, 1 << 22}) {
        EXPECT_EQ(rows_of(layout, side, true, block, held), line_major)
            << "block " << block << " held " << held;
      }
    }
  }
}

}  // namespace
}  // namespace rhofac::tools
