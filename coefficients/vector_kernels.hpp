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
#if defined(RHOFAC_RUNTIME_DISPATCH) && defined(__x86_64__) && defined(__ELF__) && \
    defined(__GNUC__) && !defined(__clang__) && !defined(__AVX2__) &&              \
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
  std::int64_t lines;    // below min_lines_across; below 0, no line 0 either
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
// The kernel templates below call vector operations from a function of no
// target of their own, which GCC warns of as an ABI change; they are always
// inlined into a function of the operations' target, so no vector ever
// passes between targets.
#pragma GCC diagnostic ignored "-Wpsabi"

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
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i first_lanes(
    std::int64_t count) noexcept {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)),
                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

[[gnu::target("avx2"), gnu::noinline]] inline void write_columns_avx2(const Columns& columns,
                                                                      std::int64_t count,
                                                                      std::int64_t stations,
                                                                      std::int64_t fields,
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

// The vector operations the kernels below are written in, one set per
// instruction set: every one a correctly rounded IEEE operation lane by
// lane, so each kernel performs the scalar formulas' operations in the same
// order and gives the same bits. Conversions go through the instructions,
// never the compiler's generic vector conversions, which GCC 12 folds away
// in a double -> float -> double round trip.
//
// The operations are plain inline functions with their instruction set's
// target, the kernels templates that are always inlined into a function of
// that target and flattened there: so every vector passes between functions
// of the same target, at any optimisation level.
struct Avx2Operations {
  using Vector = __m256d;
  static constexpr std::int64_t width = 4;
  [[gnu::target("avx2")]] static inline Vector set(double v) noexcept { return _mm256_set1_pd(v); }
  [[gnu::target("avx2")]] static inline Vector load(const double* p) noexcept {
    return _mm256_loadu_pd(p);
  }
  // Lanes [0, count) from p, the rest zero.
  [[gnu::target("avx2")]] static inline Vector load_first(const double* p,
                                                          std::int64_t count) noexcept {
    const __m128i lanes = _mm256_castsi256_si128(first_lanes(std::min<std::int64_t>(4, count)));
    return _mm256_maskload_pd(p, _mm256_cvtepi32_epi64(lanes));
  }
  [[gnu::target("avx2")]] static inline Vector add(Vector a, Vector b) noexcept {
    return _mm256_add_pd(a, b);
  }
  [[gnu::target("avx2")]] static inline Vector sub(Vector a, Vector b) noexcept {
    return _mm256_sub_pd(a, b);
  }
  [[gnu::target("avx2")]] static inline Vector mul(Vector a, Vector b) noexcept {
    return _mm256_mul_pd(a, b);
  }
  [[gnu::target("avx2")]] static inline Vector div(Vector a, Vector b) noexcept {
    return _mm256_div_pd(a, b);
  }
  [[gnu::target("avx2")]] static inline Vector sqrt(Vector a) noexcept { return _mm256_sqrt_pd(a); }
  // Each lane rounded to float and back, as to_real32 does one value.
  [[gnu::target("avx2")]] static inline Vector stored(Vector v) noexcept {
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(v));
  }
  // Each lane rounded to float and stored at p.
  [[gnu::target("avx2")]] static inline void store(float* p, Vector v) noexcept {
    _mm_storeu_ps(p, _mm256_cvtpd_ps(v));
  }
  // Lanes [0, count) rounded to float and stored at p.
  [[gnu::target("avx2")]] static inline void store_first(float* p, std::int64_t count,
                                                         Vector v) noexcept {
    _mm_maskstore_ps(p, _mm256_castsi256_si128(first_lanes(std::min<std::int64_t>(4, count))),
                     _mm256_cvtpd_ps(v));
  }
};

struct Avx512Operations {
  using Vector = __m512d;
  static constexpr std::int64_t width = 8;
  [[gnu::target(RHOFAC_AVX512)]] static inline __mmask8 first(std::int64_t count) noexcept {
    return static_cast<__mmask8>(count >= 8 ? 0xFFu : (1u << count) - 1u);
  }
  [[gnu::target(RHOFAC_AVX512)]] static inline Vector set(double v) noexcept {
    return _mm512_set1_pd(v);
  }
  [[gnu::target(RHOFAC_AVX512)]] static inline Vector load(const double* p) noexcept {
    return _mm512_loadu_pd(p);
  }
  [[gnu::target(RHOFAC_AVX512)]] static inline Vector load_first(const double* p,
                                                                 std::int64_t count) noexcept {
    return _mm512_maskz_loadu_pd(first(count), p);
  }
  [[gnu::target(RHOFAC_AVX512)]] static inline Vector add(Vector a, Vector b) noexcept {
    return _mm512_add_pd(a, b);
  }
  [[gnu::target(RHOFAC_AVX512)]] static inline Vector sub(Vector a, Vector b) noexcept {
    return _mm512_sub_pd(a, b);
  }
  [[gnu::target(RHOFAC_AVX512)]] static inline Vector mul(Vector a, Vector b) noexcept {
    return _mm512_mul_pd(a, b);
  }
  [[gnu::target(RHOFAC_AVX512)]] static inline Vector div(Vector a, Vector b) noexcept {
    return _mm512_div_pd(a, b);
  }
  [[gnu::target(RHOFAC_AVX512)]] static inline Vector sqrt(Vector a) noexcept {
    return _mm512_sqrt_pd(a);
  }
  [[gnu::target(RHOFAC_AVX512)]] static inline Vector stored(Vector v) noexcept {
    return _mm512_cvtps_pd(_mm512_cvtpd_ps(v));
  }
  [[gnu::target(RHOFAC_AVX512)]] static inline void store(float* p, Vector v) noexcept {
    _mm256_storeu_ps(p, _mm512_cvtpd_ps(v));
  }
  [[gnu::target(RHOFAC_AVX512)]] static inline void store_first(float* p, std::int64_t count,
                                                                Vector v) noexcept {
    _mm256_mask_storeu_ps(p, first(count), _mm512_cvtpd_ps(v));
  }
};

// parallel_from_terms for one vector of lines or of stations, stored as
// floats at values (count lanes). Vectors go by reference: this template
// has no target of its own.
template <class Ops>
[[gnu::always_inline]] inline void store_parallel(float* values, std::int64_t count,
                                                  const typename Ops::Vector& near,
                                                  const typename Ops::Vector& far,
                                                  const typename Ops::Vector& near_sq,
                                                  const typename Ops::Vector& far_sq,
                                                  const typename Ops::Vector& ysq,
                                                  const typename Ops::Vector& ck) noexcept {
  const auto q1_sum = Ops::add(ysq, near_sq);
  const auto q1 = Ops::stored(q1_sum);
  const auto r1 = Ops::stored(Ops::sqrt(Ops::mul(Ops::mul(q1_sum, q1), q1)));
  const auto q2_sum = Ops::add(far_sq, ysq);
  const auto q2 = Ops::stored(q2_sum);
  const auto r2 = Ops::stored(Ops::sqrt(Ops::mul(Ops::mul(q2_sum, q2), q2)));
  const auto k = Ops::div(ck, Ops::add(Ops::div(near, r1), Ops::div(far, r2)));
  if (count >= Ops::width) {
    Ops::store(values, k);
  } else {
    Ops::store_first(values, count, k);
  }
}

// The parallel lines of a group of stations, a vector of lines at a time.
template <class Ops>
[[gnu::always_inline]] inline void across_lines(const StationGroup& group, const double* y_sq,
                                                std::int64_t lines, double ck, std::int64_t fields,
                                                float* first_value) noexcept {
  const auto ck_v = Ops::set(ck);
  for (std::int64_t i = 0; i < group.stations; ++i) {
    const auto near = Ops::set(group.near[i]);
    const auto far = Ops::set(group.far[i]);
    const auto near_sq = Ops::set(group.near_sq[i]);
    const auto far_sq = Ops::set(group.far_sq[i]);
    float* values = first_value + i * fields;
    for (std::int64_t l = 0; l < lines; l += Ops::width) {
      const auto ysq = Ops::load_first(y_sq + l, lines - l);
      store_parallel<Ops>(values + l, lines - l, near, far, near_sq, far_sq, ysq, ck_v);
    }
  }
}

// line0_from_offset, xprime_from_offset, parallel_station_terms and
// parallel_from_terms for a vector of stations, operation for operation.
// Written in vector operations, not left to the compiler: GCC 12's
// basic-block vectoriser drops the float round trips (to_real32) of such
// straight-line code, which would change the bits.
template <class Ops>
[[gnu::always_inline]] inline void station_fields(const StationBlock& block,
                                                  Columns& columns) noexcept {
  const auto ab = Ops::set(block.ab);
  const auto half = Ops::set(block.ab / 2.0);
  const auto h = Ops::set(block.mn / 2.0);
  const auto ck = Ops::set(block.ck);
  if (block.lines < 0) return;
  for (std::int64_t i = 0; i < block.lanes; i += Ops::width) {
    const auto offset = Ops::load(block.offset + i);

    const auto x = Ops::stored(offset);
    const auto x_plus = Ops::add(x, h);
    const auto x_minus = Ops::sub(x, h);
    const auto rest = Ops::sub(ab, x);
    const auto rest_plus = Ops::add(rest, h);
    const auto rest_minus = Ops::sub(rest, h);
    const auto p = Ops::mul(Ops::mul(Ops::mul(x_plus, rest_plus), rest_minus), x_minus);
    const auto v = Ops::stored(Ops::mul(p, ck));
    const auto d = Ops::add(Ops::mul(x_plus, x_minus), Ops::mul(rest_plus, rest_minus));
    Ops::store(columns[2] + i, Ops::div(v, d));
    if (block.lines < 1) continue;

    const auto xprime = Ops::stored(Ops::sub(offset, half));
    const auto near = Ops::add(half, xprime);
    const auto a = Ops::stored(near);
    const auto far = Ops::sub(half, xprime);
    const auto b = Ops::stored(far);
    const auto near_sq = Ops::mul(a, a);
    const auto far_sq = Ops::mul(far, b);
    for (std::int64_t l = 1; l <= block.lines; ++l) {
      const auto ysq = Ops::set(block.y_sq[l - 1]);
      store_parallel<Ops>(columns[2 + l] + i, Ops::width, near, far, near_sq, far_sq, ysq, ck);
    }
  }
}

[[gnu::target("avx2"), gnu::noinline, gnu::flatten]] inline void across_lines_avx2(
    const StationGroup& group, const double* y_sq, std::int64_t lines, double ck,
    std::int64_t fields, float* first_value) noexcept {
  across_lines<Avx2Operations>(group, y_sq, lines, ck, fields, first_value);
}

[[gnu::target(RHOFAC_AVX512), gnu::noinline, gnu::flatten]] inline void across_lines_avx512(
    const StationGroup& group, const double* y_sq, std::int64_t lines, double ck,
    std::int64_t fields, float* first_value) noexcept {
  across_lines<Avx512Operations>(group, y_sq, lines, ck, fields, first_value);
}

[[gnu::target("avx2"), gnu::noinline, gnu::flatten]] inline void station_fields_avx2(
    const StationBlock& block, Columns& columns) noexcept {
  station_fields<Avx2Operations>(block, columns);
}

[[gnu::target(RHOFAC_AVX512), gnu::noinline, gnu::flatten]] inline void station_fields_avx512(
    const StationBlock& block, Columns& columns) noexcept {
  station_fields<Avx512Operations>(block, columns);
}

#pragma GCC diagnostic pop

#endif  // RHOFAC_VECTOR_VERSIONS

}  // namespace rhofac::detail

#endif  // RHOFAC_COEFFICIENTS_VECTOR_KERNELS_HPP
