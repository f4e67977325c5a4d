// The exported routine as a host sees it: by-address arguments, the error
// flag, the caller's array bounds, the fatal square-root report, threads
// and the floating-point environment.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "bits.hpp"
#include "child_process.hpp"
#include "reference_table.hpp"
#include "rhofac/rhofac.h"
#include "rhofac/rhofac.hpp"

namespace rhofac {
namespace {

using test::bits;
using test::same_bits;

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr std::uint32_t sentinel = 0x7FA5A5A5u;  // a signalling NaN no result has
// Counted in elements, not bytes: table() begins at memory[64], so a stray write up to 64 floats
// before or after the table lands in storage the test owns and can inspect.
constexpr std::size_t guard = 64;

// The thirteen arguments, preset to the sample layout, and a caller's array
// with guard zones on both sides of its NDIM1*NDIM2 elements.
struct Call {
  float ab = 2400.0f, mn = 40.0f;
  std::int32_t nfirst = -2, nlast = 194;
  float dsta = 40.0f, dline = 200.0f;
  std::int32_t nline = 2, na = -25;
  float dunit = 20.0f;
  // 500 by 5 is 2500 elements, the constructor's default size, while the sample table fills 100
  // records of 5.
  std::int32_t ndim1 = 500, ndim2 = 5;
  std::int32_t ierr = 0;
  std::vector<float> memory;

  // Call(0) still owns 128 guard elements, so table() is a valid address even when no element may
  // be written.
  explicit Call(std::size_t elements = 2500)
      : memory(elements + 2 * guard, test::from_bits(sentinel)) {}
  // Worked out anew at each use, because a test may reassign memory and move the storage.
  float* table() { return memory.data() + guard; }
  std::size_t elements() const { return memory.size() - 2 * guard; }

  void run() {
    RHOFAC(&ab, &mn, &nfirst, &nlast, &dsta, &dline, &nline, &na, &dunit, &ndim1, &ndim2, table(),
           &ierr);
  }
  // How many leading elements of TABLE were written; fails if anything
  // outside [0, limit) changed.
  std::size_t written(std::size_t limit) const {
    // Ends as the index of the last changed element plus one, not a tally: if elements 0 and 499
    // alone had changed, it would be 500. The test is on bit patterns because the sentinel is a
    // NaN and would not equal itself.
    std::size_t count = 0;
    for (std::size_t i = 0; i < memory.size(); ++i) {
      if (bits(memory[i]) == sentinel) continue;
      EXPECT_TRUE(i >= guard && i < guard + limit) << "element " << i - guard << " written";
      count = i - guard + 1;
    }
    return count;
  }
};

// These values come from the library's own C++ call, so comparing with them shows that two entry
// points agree, not that the numbers are right.
std::vector<float> expected_sample() { return make_table(sample_layout()).values; }

TEST(Routine, SampleLayoutFillsExactlyTheTable) {
  Call call;
  call.ierr = 7;
  call.run();
  EXPECT_EQ(call.ierr, 7);  // success leaves the flag as it was
  EXPECT_EQ(call.written(2500), 500u);
  const std::vector<float> expected = expected_sample();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(same_bits(call.table()[i], expected[i])) << i;
  }
  // Element 13 is record 2, field 3 (2 * 5 + 3): station 0 on the first parallel line, pinned to a
  // pattern that does not come from make_table.
  EXPECT_TRUE(same_bits(call.table()[13], 0x47309E56u));
}

// The routine against the plain reference, over random layouts with the
// awkward values mixed in: the same rejections, the same size and every
// value bit for bit, nothing written beyond the table; and the layouts
// whose square roots the reference finds NaN are exactly those the
// library refuses as ending the process.
TEST(Routine, MatchesTheIndependentReferenceOnRandomLayouts) {
  // The seed is fixed so that a failing trial can be repeated with the same layout.
  std::mt19937 random(1213);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const float awkward[] = {0.0f,
                           -0.0f,
                           nan_value,
                           infinity,
                           -infinity,
                           1e-30f,
                           3.0e38f,
                           0.3f,
                           0.9f,
                           -40.0f,
                           2400.0f,
                           40.0f,
                           test::from_bits(0x00000001u),
                           8.0f,
                           10.0f,
                           100.0f};
  // About one draw in six comes from the awkward list; the rest are spread over the usual range.
  auto real = [&](float usual_lo, float usual_hi) {
    if (pick(0, 5) == 0) return awkward[pick(0, std::size(awkward) - 1)];
    return std::uniform_real_distribution<float>(usual_lo, usual_hi)(random);
  };
  int compared = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    // Arguments first, storage later: the array size is known once the reference has worked out
    // the table.
    Call call(0);
    call.ab = real(-100.0f, 5000.0f);
    call.mn = real(-50.0f, 200.0f);
    call.nfirst = pick(-300, 300);
    // One trial in ten takes NLAST from the whole int32 range to reach the overflow rejections;
    // the others lie from 200 below to 400 above NFIRST, so descending ranges occur too.
    call.nlast = pick(0, 9) == 0 ? pick(INT32_MIN, INT32_MAX) : call.nfirst + pick(-200, 400);
    call.dsta = real(-90.0f, 120.0f);
    call.dline = real(-10.0f, 600.0f);
    // A quarter with enough lines to fill records wider than a vector.
    call.nline = pick(0, 3) == 0 ? pick(10, 40) : pick(-4, 9);
    call.na = pick(-400, 400);
    call.dunit = real(-30.0f, 40.0f);
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    const test::ReferenceTable expected =
        test::reference_table(call.ab, call.mn, call.nfirst, call.nlast, call.dsta, call.dline,
                              call.nline, call.na, call.dunit, 100000);
    if (expected.too_large) continue;
    TableShape shape;
    // Planning comes before the call because a sqrt_domain layout would make RHOFAC end this test
    // process.
    const Status planned = plan_table(Layout{call.ab, call.mn, call.nfirst, call.nlast, call.dsta,
                                             call.dline, call.nline, call.na, call.dunit},
                                      shape);
    ASSERT_EQ(planned == Status::sqrt_domain, expected.ends_process);
    if (expected.ends_process) continue;
    const std::int64_t size = expected.records * expected.fields;
    // The array has exactly the table's size, with the extents given as size by 1, so the first
    // element too many falls in the guard.
    call.memory.assign(static_cast<std::size_t>(size) + 2 * guard, test::from_bits(sentinel));
    call.ndim1 = static_cast<std::int32_t>(size);
    call.ndim2 = 1;
    call.ierr = 0;
    call.run();
    ASSERT_EQ(call.ierr, expected.rejected ? 1 : 0);
    if (expected.rejected) {
      // A limit of 0 makes any changed element a failure, in the table area as in the guards.
      EXPECT_EQ(call.written(0), 0u);
      continue;
    }
    for (std::size_t i = 0; i < expected.values.size(); ++i) {
      ASSERT_TRUE(same_bits(call.table()[i], expected.values[i])) << "value " << i;
    }
    EXPECT_LE(call.written(expected.values.size()), expected.values.size());
    if (size > 0) {
      // One element less is refused.
      call.memory.assign(call.memory.size(), test::from_bits(sentinel));
      call.ndim1 = static_cast<std::int32_t>(size - 1);
      call.run();
      EXPECT_EQ(call.ierr, 1);
    }
    ++compared;
  }
  // Guards against a generator or skip rule that leaves little to compare: over a quarter of the
  // 4000 trials must get through the whole loop body.
  EXPECT_GT(compared, 1000);
}

// Lower case with a trailing underscore is how many Fortran compilers name an external routine.
// memcmp compares bit patterns, so the sign of a zero counts as well.
TEST(Routine, FortranNameIsTheSameRoutine) {
  Call call;
  rhofac_(&call.ab, &call.mn, &call.nfirst, &call.nlast, &call.dsta, &call.dline, &call.nline,
          &call.na, &call.dunit, &call.ndim1, &call.ndim2, call.table(), &call.ierr);
  EXPECT_EQ(call.ierr, 0);
  const std::vector<float> expected = expected_sample();
  EXPECT_EQ(std::memcmp(call.table(), expected.data(), expected.size() * sizeof(float)), 0);
}

TEST(Routine, RejectionSetsTheFlagAndWritesNothing) {
  // DSTA 10 over DUNIT 20 is 0.5 and truncates to step 0; 23 lines need 100 * 26 = 2600 elements
  // where 2500 are offered.
  static const struct Case {
    const char* what;
    void (*change)(Call&);
  } cases[] = {
      {"DUNIT zero", [](Call& c) { c.dunit = 0.0f; }},
      {"MN negative zero", [](Call& c) { c.mn = -0.0f; }},
      {"DUNIT NaN", [](Call& c) { c.dunit = nan_value; }},
      {"MN NaN", [](Call& c) { c.mn = nan_value; }},
      {"ISTEP zero", [](Call& c) { c.dsta = 10.0f; }},
      {"DSTA zero", [](Call& c) { c.dsta = 0.0f; }},
      {"DUNIT infinite", [](Call& c) { c.dunit = infinity; }},
      {"ISTEP beyond int32", [](Call& c) { c.dsta = 1e30f; }},
      {"station range beyond int32",
       [](Call& c) {
         c.nfirst = -2147483647 - 1;
         c.nlast = 2147483647;
       }},
      {"table one element short",
       [](Call& c) {
         c.ndim1 = 1;
         c.ndim2 = 499;
       }},
      {"extents both negative",
       [](Call& c) {
         // The product is +2500, enough for the table, so a check of the product alone would
         // accept this.
         c.ndim1 = -500;
         c.ndim2 = -5;
       }},
      {"an extent zero", [](Call& c) { c.ndim2 = 0; }},
      {"more lines than the array holds", [](Call& c) { c.nline = 23; }},
      {"table larger than huge extents claim",
       [](Call& c) {
         // The extents claim 2^32 elements, which wraps to 0 in 32 bits. The table needs 100 *
         // 2147483003, about 2.1e11, so neither product fits 32 bits.
         c.ndim1 = 65536;
         c.ndim2 = 65536;
         c.nline = 2147483000;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from 0 and from 5 shows that the flag is stored as 1 whatever it held before.
    for (std::int32_t preset : {0, 5}) {
      Call call;
      c.change(call);
      call.ierr = preset;
      call.run();
      EXPECT_EQ(call.ierr, 1);
      EXPECT_EQ(call.written(0), 0u);
    }
  }
}

TEST(Routine, ArraysLargerThanTheLegacyTableAreServed) {
  // 1000 stations on 10 lines: 1001 records of 13 fields.
  Call call(1001 * 13);
  call.nfirst = 0;
  call.nlast = 1998;
  call.nline = 10;
  call.ndim1 = 1001;
  call.ndim2 = 13;
  call.run();
  EXPECT_EQ(call.ierr, 0);
  // Equality means that the last element was written and no guard was touched.
  EXPECT_EQ(call.written(call.elements()), call.elements());
}

TEST(Routine, EmptyTablesNeedNoArray) {
  Call call(0);
  call.nlast = -6;  // NSTA = -1: nothing to copy
  // An array of 0 * 5 elements is enough for a table of none, and the null TABLE address below is
  // accepted too; NullAddresses expects it to be refused when there are records to copy.
  call.ndim1 = 0;
  call.run();
  EXPECT_EQ(call.ierr, 0);
  RHOFAC(&call.ab, &call.mn, &call.nfirst, &call.nlast, &call.dsta, &call.dline, &call.nline,
         &call.na, &call.dunit, &call.ndim1, &call.ndim2, nullptr, &call.ierr);
  EXPECT_EQ(call.ierr, 0);
}

TEST(Routine, NullAddresses) {
  Call call;
  RHOFAC(&call.ab, nullptr, &call.nfirst, &call.nlast, &call.dsta, &call.dline, &call.nline,
         &call.na, &call.dunit, &call.ndim1, &call.ndim2, call.table(), &call.ierr);
  EXPECT_EQ(call.ierr, 1);
  // Cleared so that the 1 from the first call cannot pass for the answer of the second.
  call.ierr = 0;
  RHOFAC(&call.ab, &call.mn, &call.nfirst, &call.nlast, &call.dsta, &call.dline, &call.nline,
         &call.na, &call.dunit, &call.ndim1, &call.ndim2, nullptr, &call.ierr);
  EXPECT_EQ(call.ierr, 1);
  // With no flag to report through, the call must simply return. The array was fresh at the start,
  // so the check below covers all three calls.
  RHOFAC(&call.ab, &call.mn, &call.nfirst, &call.nlast, &call.dsta, &call.dline, &call.nline,
         &call.na, &call.dunit, &call.ndim1, &call.ndim2, call.table(), nullptr);
  EXPECT_EQ(call.written(0), 0u);
}

// Runs a layout whose parallel lines take the square root of a NaN.
test::ChildResult run_domain_error(void (*change)(Call&)) {
  // The body runs after the fork, so the exit handler is registered in the child alone. stderr is
  // unbuffered, so the order of the bytes is the order of events.
  return test::run_child([change] {
    // The report must come before the process's termination steps.
    std::atexit([] { std::fputs("[termination step]", stderr); });
    Call call;
    change(call);
    call.run();
    std::fputs("[returned]", stderr);
  });
}

// GoogleTest runs suites whose names end in DeathTest before the others, so these forks happen
// before ConcurrentCallsOnSeparateArrays starts its threads.
TEST(RoutineDeathTest, SquareRootOfNaNEndsTheProcessWithTheReport) {
  static const struct Case {
    const char* what;
    void (*change)(Call&);
  } cases[] = {
      {"AB NaN", [](Call& c) { c.ab = nan_value; }},
      {"AB infinite", [](Call& c) { c.ab = infinity; }},
      {"DLINE NaN", [](Call& c) { c.dline = nan_value; }},
  };
  // The termination step after the report shows that the process ends with its exit handlers run;
  // the absence of "[returned]" shows that the call never came back.
  const std::string report =
      "\r\nrun-time error M6201: MATH\r\n- sqrt: DOMAIN error\r\n[termination step]";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::ChildResult result = run_domain_error(c.change);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.stderr_bytes, report);
  }
  // Without a parallel line the same layout completes.
  const test::ChildResult completes = run_domain_error([](Call& c) {
    // The NaN now reaches no square root. Three fields remain, so NDIM2 = 3 still holds the table.
    c.dline = nan_value;
    c.nline = 0;
    c.ndim2 = 3;
  });
  EXPECT_EQ(completes.exit_status, 0);
  EXPECT_EQ(completes.stderr_bytes, "[returned][termination step]");
}

TEST(Routine, ConcurrentCallsOnSeparateArrays) {
  // Each thread its own layout; every result must equal its serial one.
  constexpr int threads = 4;
  // Filled before any thread starts and just read afterwards, so the threads share them without a
  // lock.
  std::vector<Layout> layouts;
  std::vector<std::vector<float>> expected;
  for (int t = 0; t < threads; ++t) {
    Layout layout = sample_layout();
    // Thread 0 has a table of 500 elements, thread 3 one of 100 * 8 = 800 with another AB, so
    // state shared between calls would show as a mismatch.
    layout.ab = 2400.0f + 100.0f * static_cast<float>(t);
    layout.lines = 2 + t;
    layouts.push_back(layout);
    expected.push_back(make_table(layout).values);
  }
  std::vector<int> mismatches(threads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    pool.emplace_back([&, t] {
      const Layout& l = layouts[static_cast<std::size_t>(t)];
      std::vector<float> table(expected[static_cast<std::size_t>(t)].size());
      const std::int32_t ndim1 = 100, ndim2 = l.lines + 3;
      for (int round = 0; round < 200; ++round) {
        std::int32_t ierr = 0;
        RHOFAC(&l.ab, &l.mn, &l.first, &l.last, &l.station_spacing, &l.line_spacing, &l.lines,
               &l.a_station, &l.unit, &ndim1, &ndim2, table.data(), &ierr);
        if (ierr != 0 || std::memcmp(table.data(), expected[static_cast<std::size_t>(t)].data(),
                                     table.size() * sizeof(float)) != 0) {
          // A thread touches its own counter alone; the assertions wait until the threads are
          // joined.
          ++mismatches[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (std::thread& thread : pool) thread.join();
  for (int t = 0; t < threads; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << t;
}

#if defined(__SSE2__) && defined(__GLIBC__)
// The caller's floating-point state, as far as this test sets it.
struct FloatState {
  // MXCSR holds the SSE rounding mode, exception masks, sticky flags and flush bits; the fenv
  // calls also cover the x87 unit, which has a state of its own.
  unsigned csr;
  int round;
  int flags;
  int traps;
  bool operator==(const FloatState&) const = default;
};

FloatState float_state() {
  return {_mm_getcsr(), std::fegetround(), std::fetestexcept(FE_ALL_EXCEPT), fegetexcept()};
}

TEST(Routine, CallerFloatEnvironmentNeitherMattersNorChanges) {
  // A layout with infinite and NaN coefficients raises every IEEE flag
  // inside the call; the caller must see none of them, even with traps on.
  Call nonfinite;
  nonfinite.ab = 8.0f;
  nonfinite.mn = 10.0f;
  nonfinite.nfirst = -12;
  nonfinite.nlast = 12;
  nonfinite.dsta = 1.0f;
  nonfinite.dunit = 1.0f;
  nonfinite.na = 0;
  nonfinite.dline = 0.0f;
  nonfinite.ndim1 = 26;
  nonfinite.ndim2 = 5;
  // Run first in the untouched environment to get the values that later runs must repeat.
  nonfinite.run();
  ASSERT_EQ(nonfinite.ierr, 0);
  const std::vector<float> nonfinite_expected(nonfinite.table(), nonfinite.table() + 130);
  const std::vector<float> sample = expected_sample();

  const std::fenv_t original = [] {
    std::fenv_t e;
    std::fegetenv(&e);
    return e;
  }();
  for (int round : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    // 0x8040 sets MXCSR's flush-to-zero bit (0x8000) and denormals-are-zero bit (0x0040).
    for (unsigned ftz_daz : {0x0000u, 0x8040u}) {
      for (int traps : {0, FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW}) {
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << " ftz/daz " << ftz_daz << " traps " << traps);
        // Flags are cleared before traps are enabled, since unmasking an x87 exception whose flag
        // is still set would trap soon after. The inexact flag raised next is not among the
        // trapped ones.
        std::feclearexcept(FE_ALL_EXCEPT);
        std::feraiseexcept(FE_INEXACT);  // a flag of the caller's own
        std::fesetround(round);
        _mm_setcsr(_mm_getcsr() | ftz_daz);
        if (traps != 0) feenableexcept(traps);
        const FloatState before = float_state();

        Call call;
        call.run();
        nonfinite.run();
        const FloatState after = float_state();
        // Restored before the assertions, so GoogleTest's own code does not run with traps on or
        // another rounding mode.
        std::fesetenv(&original);

        EXPECT_TRUE(before == after);
        EXPECT_EQ(std::memcmp(call.table(), sample.data(), 500 * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(nonfinite.table(), nonfinite_expected.data(), 130 * sizeof(float)),
                  0);
      }
    }
  }
  // The rejection path restores the environment too.
  std::fesetround(FE_UPWARD);
  const FloatState before = float_state();
  Call rejected;
  // 0.5 / 20 truncates to step 0, so the call is refused.
  rejected.dsta = 0.5f;
  rejected.run();
  EXPECT_EQ(rejected.ierr, 1);
  EXPECT_TRUE(before == float_state());
  std::fesetenv(&original);
}
#endif

}  // namespace
}  // namespace rhofac
