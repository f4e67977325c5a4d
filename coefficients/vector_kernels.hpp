// The table's hand-vectorised pieces: parallel lines computed across the
// lines of a station, and a block's first fields written record by record.
// Each performs the scalar formulas' correctly rounded operations in the
// same order, lane by lane, so every version gives the same bits; none uses
// FMA.
#ifndef RHOFAC_COEFFICIENTS_VECTOR_KERNELS_HPP
#define RHOFAC_COEFFICIENTS_VECTOR_KERNELS_HPP

#include <algorithm>
#include <cstdint>

#include "formulas.hpp"

// On x86-64 the station loops also come in AVX2 and AVX-512 versions, one
// chosen at load time by the CPU. Not under a sanitizer, whose runtime must
// see every function the same way, nor where the compiler already targets a
// wider baseline, nor on Windows, where GCC keeps 32-byte vector spills on a
// stack it aligns to 16 only.
#if defined(RHOFAC_RUNTIME_DISPATCH) && defined(__x86_64__) && defined(__ELF__) &&     \
    defined(__GNUC__) && !defined(__clang__) && !defined(__AVX2__) &&                 \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define RHOFAC_VECTOR_VERSIONS 1
#include <immintrin.h>
#endif

namespace rhofac::detail {

// Stations are computed in blocks small enough for the stack, so a call
// allocates nothing.
inline constexpr std::int64_t block_stations = 256;

// The first fields of a block's records are gathered as columns (one array
// per field, a value per station) and written out record by record at the
// end of the block: with vector shuffles and masked stores, eight values of
// a record go at once instead of one at a time.
inline constexpr std::int64_t max_columns = 16;
using Columns = float[max_columns][block_stations];
using WriteColumns = void (*)(const Columns& columns, std::int64_t count, std::int64_t stations,
                              std::int64_t fields, float* out) noexcept;

// Writes columns [0, count) of records [0, stations), one value at a time.
[[gnu::noinline]] inline void write_columns_baseline(const Columns& columns, std::int64_t count,
                                                     std::int64_t stations, std::int64_t fields,
                                                     float* out) noexcept {
  for (std::int64_t c = 0; c < count; ++c) {
    for (std::int64_t i = 0; i < stations; ++i) out[i * fields + c] = columns[c][i];
  }
}

// The parallel lines of a group of stations, computed across the lines: a
// station's values are contiguous in its record, so each vector of them is
// one store, and only the last vector of a record is partly empty. Worth it
// once records are wider than the columns hold.
inline constexpr std::int64_t min_lines_across = max_columns - 2;
struct StationGroup {
  const double* near;
  const double* far;
  const double* near_sq;
  const double* far_sq;
  std::int64_t stations;
};
using AcrossLines = void (*)(const StationGroup& group, const double* y_sq, std::int64_t lines,
                             double ck, std::int64_t fields, float* first_value) noexcept;

// The computed fields of a block's stations (line 0 and the parallel lines)
// into columns 2 .. lines + 2 in one pass, the stations as the lanes: every
// field of a vector of stations in the same iteration, so that the
// multiplications and roundings of one field run while another waits on
// the division and square-root unit. A loop per field leaves that unit
// idle between loops, and the short tables of a few lines pay for it most.
struct StationBlock {
  const double* offset;  // lanes values, the last ones repeated
  std::int64_t lanes;    // a whole number of vectors
  const double* y_sq;    // Y*Y of lines 1 .. lines
  std::int64_t lines;    // -1 .. min_lines_across - 1
  double ab;
  double mn;
  double ck;
};
using StationFields = void (*)(const StationBlock& block, Columns& columns) noexcept;

struct VectorKernels {
  AcrossLines across;  // null: the stations are the lanes at any line count
  WriteColumns write_columns;
  StationFields station_fields;  // null: a loop per field
};

#if defined(RHOFAC_VECTOR_VERSIONS)

#define RHOFAC_AVX512 "avx512f,avx512vl,avx512dq"

// GCC 12's own intrinsics start some results from a deliberately undefined
// vector, which its warning then reports as used uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Eight stations' values of columns [c0, c0 + width), width <= 8: rows[s]
// holds station i + s's values, in its record's order.
[[gnu::target("avx"), gnu::always_inline]] inline void transposed(const Columns& columns,
                                                                  std::int64_t c0,
                                                                  std::int64_t width,
                                                                  std::int64_t i,
                                                                  __m256 rows[8]) noexcept {
  __m256 r[8];
  for (std::int64_t c = 0; c < 8; ++c) {
    r[c] = c < width ? _mm256_loadu_ps(columns[c0 + c] + i) : _mm256_setzero_ps();
  }
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  rows[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  rows[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  rows[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  rows[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  rows[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  rows[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  rows[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  rows[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// Lane s set for s < count, as the AVX2 masked moves want it.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i first_lanes(std::int64_t count) noexcept {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)),
                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

[[gnu::target("avx2"), gnu::noinline]] inline void write_columns_avx2(
    const Columns& columns, std::int64_t count, std::int64_t stations, std::int64_t fields,
    float* out) noexcept {
  for (std::int64_t c0 = 0; c0 < count; c0 += 8) {
    const std::int64_t width = std::min<std::int64_t>(8, count - c0);
    const __m256i mask = first_lanes(width);
    std::int64_t i = 0;
    for (; i + 8 <= stations; i += 8) {
      __m256 rows[8];
      transposed(columns, c0, width, i, rows);
      for (std::int64_t s = 0; s < 8; ++s) {
        _mm256_maskstore_ps(out + (i + s) * fields + c0, mask, rows[s]);
      }
    }
    for (; i < stations; ++i) {
      for (std::int64_t c = c0; c < c0 + width; ++c) out[i * fields + c] = columns[c][i];
    }
  }
}

[[gnu::target(RHOFAC_AVX512), gnu::noinline]] inline void write_columns_avx512(
    const Columns& columns, std::int64_t count, std::int64_t stations, std::int64_t fields,
    float* out) noexcept {
  for (std::int64_t c0 = 0; c0 < count; c0 += 8) {
    const std::int64_t width = std::min<std::int64_t>(8, count - c0);
    const auto mask = static_cast<__mmask8>((1u << width) - 1u);
    std::int64_t i = 0;
    for (; i + 8 <= stations; i += 8) {
      __m256 rows[8];
      transposed(columns, c0, width, i, rows);
      for (std::int64_t s = 0; s < 8; ++s) {
        _mm256_mask_storeu_ps(out + (i + s) * fields + c0, mask, rows[s]);
      }
    }
    for (; i < stations; ++i) {
      for (std::int64_t c = c0; c < c0 + width; ++c) out[i * fields + c] = columns[c][i];
    }
  }
}

// Rounds each lane to float and back, as to_real32 does one value.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d stored(__m256d v) noexcept {
  return _mm256_cvtps_pd(_mm256_cvtpd_ps(v));
}

// parallel_from_terms, four lines at a time, operation for operation.
[[gnu::target("avx2"), gnu::noinline]] inline void across_lines_avx2(
    const StationGroup& group, const double* y_sq, std::int64_t lines, double ck,
    std::int64_t fields, float* first_value) noexcept {
  const __m256d ck_v = _mm256_set1_pd(ck);
  for (std::int64_t i = 0; i < group.stations; ++i) {
    const __m256d near = _mm256_set1_pd(group.near[i]);
    const __m256d far = _mm256_set1_pd(group.far[i]);
    const __m256d near_sq = _mm256_set1_pd(group.near_sq[i]);
    const __m256d far_sq = _mm256_set1_pd(group.far_sq[i]);
    float* values = first_value + i * fields;
    for (std::int64_t l = 0; l < lines; l += 4) {
      const std::int64_t left = std::min<std::int64_t>(4, lines - l);
      const __m256i lanes = first_lanes(left);
      const __m256d ysq =
          _mm256_maskload_pd(y_sq + l, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(lanes)));
      const __m256d q1_sum = _mm256_add_pd(ysq, near_sq);
      const __m256d q1 = stored(q1_sum);
      const __m256d r1 = stored(_mm256_sqrt_pd(_mm256_mul_pd(_mm256_mul_pd(q1_sum, q1), q1)));
      const __m256d q2_sum = _mm256_add_pd(far_sq, ysq);
      const __m256d q2 = stored(q2_sum);
      const __m256d r2 = stored(_mm256_sqrt_pd(_mm256_mul_pd(_mm256_mul_pd(q2_sum, q2), q2)));
      const __m256d sum = _mm256_add_pd(_mm256_div_pd(near, r1), _mm256_div_pd(far, r2));
      _mm_maskstore_ps(values + l, _mm256_castsi256_si128(lanes),
                       _mm256_cvtpd_ps(_mm256_div_pd(ck_v, sum)));
    }
  }
}

[[gnu::target(RHOFAC_AVX512), gnu::always_inline]] inline __m512d stored(__m512d v) noexcept {
  return _mm512_cvtps_pd(_mm512_cvtpd_ps(v));
}

// parallel_from_terms, eight lines at a time, operation for operation.
[[gnu::target(RHOFAC_AVX512), gnu::noinline]] inline void across_lines_avx512(
    const StationGroup& group, const double* y_sq, std::int64_t lines, double ck,
    std::int64_t fields, float* first_value) noexcept {
  const __m512d ck_v = _mm512_set1_pd(ck);
  for (std::int64_t i = 0; i < group.stations; ++i) {
    const __m512d near = _mm512_set1_pd(group.near[i]);
    const __m512d far = _mm512_set1_pd(group.far[i]);
    const __m512d near_sq = _mm512_set1_pd(group.near_sq[i]);
    const __m512d far_sq = _mm512_set1_pd(group.far_sq[i]);
    float* values = first_value + i * fields;
    for (std::int64_t l = 0; l < lines; l += 8) {
      const std::int64_t left = lines - l;
      const auto lanes = static_cast<__mmask8>(left >= 8 ? 0xFFu : (1u << left) - 1u);
      const __m512d ysq = _mm512_maskz_loadu_pd(lanes, y_sq + l);
      const __m512d q1_sum = _mm512_add_pd(ysq, near_sq);
      const __m512d q1 = stored(q1_sum);
      const __m512d r1 = stored(_mm512_sqrt_pd(_mm512_mul_pd(_mm512_mul_pd(q1_sum, q1), q1)));
      const __m512d q2_sum = _mm512_add_pd(far_sq, ysq);
      const __m512d q2 = stored(q2_sum);
      const __m512d r2 = stored(_mm512_sqrt_pd(_mm512_mul_pd(_mm512_mul_pd(q2_sum, q2), q2)));
      const __m512d sum = _mm512_add_pd(_mm512_div_pd(near, r1), _mm512_div_pd(far, r2));
      _mm256_mask_storeu_ps(values + l, lanes, _mm512_cvtpd_ps(_mm512_div_pd(ck_v, sum)));
    }
  }
}

// line0_from_offset, xprime_from_offset, parallel_station_terms and
// parallel_from_terms for eight stations, operation for operation. Written
// with intrinsics, not left to the compiler: GCC 12's basic-block
// vectoriser drops the float round trips (to_real32) of such straight-line
// code, which would change the bits.
[[gnu::target(RHOFAC_AVX512), gnu::noinline]] inline void station_fields_avx512(
    const StationBlock& block, Columns& columns) noexcept {
  const __m512d ab = _mm512_set1_pd(block.ab);
  const __m512d half = _mm512_set1_pd(block.ab / 2.0);
  const __m512d h = _mm512_set1_pd(block.mn / 2.0);
  const __m512d ck = _mm512_set1_pd(block.ck);
  for (std::int64_t i = 0; i < block.lanes; i += 8) {
    const __m512d offset = _mm512_loadu_pd(block.offset + i);
    if (block.lines < 0) continue;

    const __m512d x = stored(offset);
    const __m512d x_plus = _mm512_add_pd(x, h);
    const __m512d x_minus = _mm512_sub_pd(x, h);
    const __m512d rest = _mm512_sub_pd(ab, x);
    const __m512d rest_plus = _mm512_add_pd(rest, h);
    const __m512d rest_minus = _mm512_sub_pd(rest, h);
    const __m512d p = _mm512_mul_pd(
        _mm512_mul_pd(_mm512_mul_pd(x_plus, rest_plus), rest_minus), x_minus);
    const __m512d v = stored(_mm512_mul_pd(p, ck));
    const __m512d d =
        _mm512_add_pd(_mm512_mul_pd(x_plus, x_minus), _mm512_mul_pd(rest_plus, rest_minus));
    _mm256_storeu_ps(columns[2] + i, _mm512_cvtpd_ps(_mm512_div_pd(v, d)));
    if (block.lines < 1) continue;

    const __m512d xprime = stored(_mm512_sub_pd(offset, half));
    const __m512d near = _mm512_add_pd(half, xprime);
    const __m512d a = stored(near);
    const __m512d far = _mm512_sub_pd(half, xprime);
    const __m512d b = stored(far);
    const __m512d near_sq = _mm512_mul_pd(a, a);
    const __m512d far_sq = _mm512_mul_pd(far, b);
    for (std::int64_t l = 1; l <= block.lines; ++l) {
      const __m512d ysq = _mm512_set1_pd(block.y_sq[l - 1]);
      const __m512d q1_sum = _mm512_add_pd(ysq, near_sq);
      const __m512d q1 = stored(q1_sum);
      const __m512d r1 = stored(_mm512_sqrt_pd(_mm512_mul_pd(_mm512_mul_pd(q1_sum, q1), q1)));
      const __m512d q2_sum = _mm512_add_pd(far_sq, ysq);
      const __m512d q2 = stored(q2_sum);
      const __m512d r2 = stored(_mm512_sqrt_pd(_mm512_mul_pd(_mm512_mul_pd(q2_sum, q2), q2)));
      const __m512d sum = _mm512_add_pd(_mm512_div_pd(near, r1), _mm512_div_pd(far, r2));
      _mm256_storeu_ps(columns[2 + l] + i, _mm512_cvtpd_ps(_mm512_div_pd(ck, sum)));
    }
  }
}

#pragma GCC diagnostic pop

#endif  // RHOFAC_VECTOR_VERSIONS

}  // namespace rhofac::detail

#endif  // RHOFAC_COEFFICIENTS_VECTOR_KERNELS_HPP
