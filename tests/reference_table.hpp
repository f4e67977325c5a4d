// A second, independent implementation of the coefficient table, for
// checking the library: one station and one line at a time, no blocks, no
// vectors and nothing shared with the library's code, written from the
// routine's rules step by step. Slow and plain on purpose.
#ifndef RHOFAC_TESTS_REFERENCE_TABLE_HPP
#define RHOFAC_TESTS_REFERENCE_TABLE_HPP

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace rhofac::test {

struct ReferenceTable {
  bool rejected = false;      // IERR = 1, nothing written
  bool ends_process = false;  // a NaN under a square root
  bool too_large = false;     // more values than the caller would compute
  std::int64_t records = 0;   // records copied out
  std::int64_t fields = 0;    // fields per record
  std::vector<float> values;  // records * fields, as the caller's array gets them
};

// The rules' arithmetic: round to nearest, no flush to zero, whatever the
// test program runs with (a program linked with -ffast-math starts with
// denormals flushed).
class DefaultFloatEnvironment {
 public:
  DefaultFloatEnvironment() {
    std::fegetenv(&saved_);
    std::fesetenv(FE_DFL_ENV);
#if defined(__SSE2__)
    saved_csr_ = _mm_getcsr();
    _mm_setcsr(0x1F80u);
#endif
  }
  ~DefaultFloatEnvironment() {
    std::fesetenv(&saved_);
#if defined(__SSE2__)
    _mm_setcsr(saved_csr_);
#endif
  }
  DefaultFloatEnvironment(const DefaultFloatEnvironment&) = delete;
  DefaultFloatEnvironment& operator=(const DefaultFloatEnvironment&) = delete;

 private:
  std::fenv_t saved_;
  unsigned saved_csr_ = 0;
};

// Every value the legacy routine stored passes through here.
inline float stored(double value) { return static_cast<float>(value); }

inline double reference_pi() { return static_cast<double>(std::bit_cast<float>(0x40490FDAu)); }

// K on line 0: the four-electrode factor, written without reciprocals.
inline float reference_line0(std::int32_t s, std::int32_t na, float dunit, float ab, float mn,
                             float ck) {
  const double x =
      stored(static_cast<double>(std::int64_t{s} - std::int64_t{na}) * static_cast<double>(dunit));
  const double a = ab;
  const double p = (x + mn / 2.0) * (a - x + mn / 2.0) * (a - x - mn / 2.0) * (x - mn / 2.0);
  const double v = stored(p * ck);
  const double d = (x + mn / 2.0) * (x - mn / 2.0) + (a - x + mn / 2.0) * (a - x - mn / 2.0);
  return stored(v / d);
}

// K on line k >= 1, the point-dipole form; sets nan_root when a radicand is
// NaN (the routine's fatal domain error).
inline float reference_parallel(std::int32_t s, std::int32_t na, float dunit, float ab,
                                std::int32_t k, float dline, float ck, bool& nan_root) {
  const double half = static_cast<double>(ab) / 2.0;
  const double xp = stored(
      static_cast<double>(std::int64_t{s} - std::int64_t{na}) * static_cast<double>(dunit) - half);
  const double y = stored(static_cast<double>(k) * static_cast<double>(dline));
  const double a = stored(half + xp);
  const double q1_sum = y * y + a * a;
  const double q1 = stored(q1_sum);
  const double radicand1 = q1_sum * q1 * q1;
  const double b_diff = half - xp;
  const double b = stored(b_diff);
  const double q2_sum = b_diff * b + y * y;
  const double q2 = stored(q2_sum);
  const double radicand2 = q2_sum * q2 * q2;
  if (std::isnan(radicand1) || std::isnan(radicand2)) nan_root = true;
  const double r1 = stored(std::sqrt(radicand1));
  const double r2 = stored(std::sqrt(radicand2));
  return stored(ck / ((half + xp) / r1 + (half - xp) / r2));
}

// The whole routine, with the library's own choices where the legacy
// routine had no defined result: a step of 0 or of 2^31 units and more,
// and station ranges beyond 32 bits, are rejected; a record whose station
// the legacy loop would skip holds its own station's coefficients. A table
// of more than max_values values is only sized (too_large), not computed.
[[gnu::noinline]] inline ReferenceTable reference_table_in_default_environment(
    float ab, float mn, std::int32_t nfirst, std::int32_t nlast, float dsta, float dline,
    std::int32_t nline, std::int32_t na, float dunit, std::int64_t max_values) {
  ReferenceTable t;
  // Equality with 0.0 as the legacy comparison: NaN compares unordered,
  // which it took for equal.
  if (std::isnan(dunit) || dunit == 0.0f || std::isnan(mn) || mn == 0.0f) {
    t.rejected = true;
    return t;
  }
  const double quotient = static_cast<double>(dsta) / static_cast<double>(dunit);
  if (std::isnan(quotient) || std::fabs(quotient) < 1.0 || std::fabs(quotient) >= 2147483648.0) {
    t.rejected = true;
    return t;
  }
  const auto istep = static_cast<std::int64_t>(std::trunc(quotient));
  const std::int64_t span = std::int64_t{nlast} - std::int64_t{nfirst};
  if (span < INT32_MIN || span > INT32_MAX || span + istep < INT32_MIN ||
      span + istep > INT32_MAX) {
    t.rejected = true;
    return t;
  }
  const std::int64_t nsta = span / istep + 1;
  t.records = nsta + 1 < 1 ? 0 : nsta + 1;
  t.fields = std::int64_t{nline} + 3 < 1 ? 0 : std::int64_t{nline} + 3;
  if (t.records * t.fields > max_values) {
    t.too_large = true;
    return t;
  }
  t.values.assign(static_cast<std::size_t>(t.records * t.fields), 0.0f);
  if (t.records == 0 || t.fields == 0) return t;

  const float ck = stored(reference_pi() * 2.0 / static_cast<double>(mn));
  auto field = [&](std::int64_t record, std::int64_t f) -> float* {
    // f counts from 1, as in the routine's description
    if (f > t.fields) return nullptr;
    return &t.values[static_cast<std::size_t>(record * t.fields + (f - 1))];
  };
  for (std::int64_t k = 0; k <= nline; ++k) {
    if (float* h = field(0, 3 + k))
      *h = stored(static_cast<double>(k) * static_cast<double>(dline));
  }
  for (std::int64_t i = 1; i <= nsta; ++i) {
    const auto s = static_cast<std::int32_t>(std::int64_t{nfirst} + (i - 1) * istep);
    if (float* f1 = field(i, 1)) *f1 = stored(static_cast<double>(s));
    if (float* f2 = field(i, 2)) {
      *f2 = stored(static_cast<double>(std::int64_t{s} - na) * static_cast<double>(dunit));
    }
    for (std::int32_t k = 0; k <= nline; ++k) {
      float* slot = field(i, 3 + k);
      if (k == 0) {
        *slot = reference_line0(s, na, dunit, ab, mn, ck);
      } else {
        *slot = reference_parallel(s, na, dunit, ab, k, dline, ck, t.ends_process);
      }
    }
  }
  return t;
}

// The computation sits in a function of its own, which is not inlined, so
// that none of its arithmetic moves across the change of environment.
inline ReferenceTable reference_table(float ab, float mn, std::int32_t nfirst, std::int32_t nlast,
                                      float dsta, float dline, std::int32_t nline, std::int32_t na,
                                      float dunit, std::int64_t max_values = 1 << 20) {
  const DefaultFloatEnvironment environment;
  return reference_table_in_default_environment(ab, mn, nfirst, nlast, dsta, dline, nline, na,
                                                dunit, max_values);
}

}  // namespace rhofac::test

#endif  // RHOFAC_TESTS_REFERENCE_TABLE_HPP
