// The two-stage pipeline under the readings, threaded and taking turns (as
// in the Windows build): every batch filled is drained, in order, the last
// one too; stopping early and exceptions on either side end both stages (a
// hang here is a failure too). The same of the ordered run, whose batches
// are worked out side by side and committed in the order taken. Run under
// ThreadSanitizer in CI.
#include "io/pipeline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace rhofac::tools {
namespace {

struct Numbers {
  std::vector<int> values;
};

class Pipeline : public testing::TestWithParam<bool> {
 protected:
  template <typename Fill, typename Drain>
  void run(Fill&& fill, Drain&& drain) {
    if (GetParam()) {
      run_pipeline<Numbers>(fill, drain);
    } else {
      run_in_turns<Numbers>(fill, drain);
    }
  }
};

// Fills batches of up to `size` numbers counting up from 0, `total` in all.
struct Counter {
  int next = 0;
  int total = 0;
  int size = 0;
  int batches = 0;
  bool operator()(Numbers& batch) {
    batch.values.clear();
    ++batches;
    while (next < total && static_cast<int>(batch.values.size()) < size) {
      batch.values.push_back(next++);
    }
    return next < total;
  }
};

TEST_P(Pipeline, DrainsEveryBatchInTheOrderFilledTheLastToo) {
  static const struct Case {
    int total, size;
  } cases[] = {{0, 5}, {1, 5}, {5, 5}, {1000, 7}, {100000, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.total << " numbers in batches of " << c.size);
    Counter fill{0, c.total, c.size};
    std::vector<int> drained;
    int batches = 0;
    run(fill, [&](Numbers& batch) {
      ++batches;
      drained.insert(drained.end(), batch.values.begin(), batch.values.end());
      return true;
    });
    ASSERT_EQ(static_cast<int>(drained.size()), c.total);
    for (int i = 0; i < c.total; ++i) ASSERT_EQ(drained[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(batches, fill.batches);
  }
}

TEST_P(Pipeline, StoppingTheDrainStopsTheFilling) {
  Counter fill{0, 1000000, 10};
  int drained = 0;
  run(fill, [&](Numbers& batch) {
    EXPECT_EQ(batch.values.front(), drained * 10);
    return ++drained < 3;
  });
  EXPECT_EQ(drained, 3);
  // At most the batches in hand when the drain stopped were filled beyond.
  EXPECT_LE(fill.batches, 3 + 3);
}

TEST_P(Pipeline, AFailureOnEitherSideIsThrownAfterBothStagesEnd) {
  {
    Counter count{0, 1000, 10};
    std::vector<int> drained;
    EXPECT_THROW(run(
                     [&](Numbers& batch) {
                       if (count.next == 50) throw std::runtime_error("read failed");
                       return count(batch);
                     },
                     [&](Numbers& batch) {
                       drained.insert(drained.end(), batch.values.begin(), batch.values.end());
                       return true;
                     }),
                 std::runtime_error);
    // What was filled before the failure was drained.
    EXPECT_EQ(drained.size(), 50u);
  }
  {
    Counter fill{0, 1000000, 10};
    int drained = 0;
    EXPECT_THROW(run(fill,
                     [&](Numbers&) -> bool {
                       if (++drained == 4) throw std::runtime_error("disk full");
                       return true;
                     }),
                 std::runtime_error);
    EXPECT_EQ(drained, 4);
    EXPECT_LE(fill.batches, 4 + 3);
  }
}

INSTANTIATE_TEST_SUITE_P(ThreadedAndInTurns, Pipeline, testing::Values(pipeline_threads, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Threaded") : std::string("InTurns");
                         });

// The number of workers; 1 takes turns on the caller's thread.
class Ordered : public testing::TestWithParam<std::size_t> {
 protected:
  template <typename Take, typename Work, typename Commit>
  void run(Take&& take, Work&& work, Commit&& commit) {
    run_ordered<Numbers>(GetParam(), take, work, commit);
  }
  // Batches taken that another worker may hold when one stops the run.
  static int others() { return pipeline_threads ? static_cast<int>(GetParam()) - 1 : 0; }
};

// Squares a batch's numbers; every other batch slowly, so that with more
// than one thread a later batch is often worked out first and must wait.
void square(Numbers& batch) {
  if (!batch.values.empty() && batch.values.front() / 7 % 2 == 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  for (int& value : batch.values) value *= value;
}

TEST_P(Ordered, CommitsEveryBatchWorkedOutInTheOrderTakenTheLastToo) {
  static const struct Case {
    int total, size;
  } cases[] = {{0, 7}, {1, 7}, {7, 7}, {8, 7}, {700, 7}, {20000, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.total << " numbers in batches of " << c.size);
    Counter take{0, c.total, c.size};
    std::vector<int> committed;
    int batches = 0;
    run(take, square, [&](Numbers& batch) {
      ++batches;
      committed.insert(committed.end(), batch.values.begin(), batch.values.end());
      return true;
    });
    ASSERT_EQ(static_cast<int>(committed.size()), c.total);
    for (int i = 0; i < c.total; ++i) ASSERT_EQ(committed[static_cast<std::size_t>(i)], i * i);
    EXPECT_EQ(batches, take.batches);
  }
}

TEST_P(Ordered, StoppingAtACommitStopsTheTaking) {
  Counter take{0, 1000000, 7};
  int committed = 0;
  run(take, square, [&](Numbers& batch) {
    EXPECT_EQ(batch.values.front(), committed * 7 * committed * 7);
    return ++committed < 3;
  });
  EXPECT_EQ(committed, 3);
  // Beyond the batches committed, at most those in the other workers' hands.
  EXPECT_LE(take.batches, 3 + others());
}

TEST_P(Ordered, AFailureInAnyStepIsThrownAfterEveryThreadEnds) {
  // Each step fails at the fifth batch: what was committed is the
  // batches before it, in order, and nothing goes on after the failure.
  for (const int failing : {0, 1, 2}) {
    SCOPED_TRACE(testing::Message() << "failing step " << failing);
    Counter count{0, 1000000, 7};
    std::vector<int> committed;
    int taken = 0;
    auto fails = [&](int step, const Numbers& batch) {
      if (step == failing && batch.values.front() == 4 * 7 * (step == 0 ? 1 : 4 * 7)) {
        throw std::runtime_error("failed");
      }
    };
    EXPECT_THROW(run(
                     [&](Numbers& batch) {
                       ++taken;
                       const bool more = count(batch);
                       fails(0, batch);
                       return more;
                     },
                     [&](Numbers& batch) {
                       square(batch);
                       fails(1, batch);
                     },
                     [&](Numbers& batch) {
                       fails(2, batch);
                       committed.insert(committed.end(), batch.values.begin(), batch.values.end());
                       return true;
                     }),
                 std::runtime_error);
    ASSERT_LE(committed.size(), 4u * 7u);
    for (std::size_t i = 0; i < committed.size(); ++i) {
      ASSERT_EQ(committed[i], static_cast<int>(i * i));
    }
    if (failing == 2) {
      EXPECT_EQ(committed.size(), 4u * 7u);
    }
    EXPECT_LE(taken, 5 + others());
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, Ordered, testing::Values(std::size_t{1}, 2, 5),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           return info.param == 1 ? std::string("InTurns")
                                                  : std::to_string(info.param) + "Threads";
                         });

}  // namespace
}  // namespace rhofac::tools
