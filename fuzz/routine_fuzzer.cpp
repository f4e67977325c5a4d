// The exported routine under arbitrary arguments and an arbitrary caller's
// floating-point environment. The input bytes are the thirteen arguments
// (TABLE's place holds IERR's preset), a shape byte that, when odd, folds
// the station range and line count into small values so that accepted
// layouts are common, and two bytes for the environment: rounding mode,
// flush-to-zero, denormals-are-zero, raised flags and unmasked traps.
// Oracle: the plain reference implementation in tests/, which shares no
// code with the library. Checks: nothing is written outside the table,
// IERR only goes from its preset to 1, the rejections and the table's size
// are the reference's, every value is the reference's bit for bit, and the
// caller's environment comes back exactly as it was.
#include <cfenv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "reference_table.hpp"
#include "rhofac/rhofac.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {

constexpr std::int64_t largest_table = 1 << 18;  // elements; keeps runs fast
constexpr std::size_t guard = 16;
constexpr std::uint32_t sentinel = 0x7FA5A5A5u;

template <typename T>
T take(const std::uint8_t*& data, std::size_t& size) {
  T value{};
  const std::size_t n = size < sizeof(T) ? size : sizeof(T);
  if (n > 0) std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  float ab = take<float>(data, size), mn = take<float>(data, size);
  std::int32_t nfirst = take<std::int32_t>(data, size), nlast = take<std::int32_t>(data, size);
  float dsta = take<float>(data, size), dline = take<float>(data, size);
  std::int32_t nline = take<std::int32_t>(data, size), na = take<std::int32_t>(data, size);
  float dunit = take<float>(data, size);
  std::int32_t ndim1 = take<std::int32_t>(data, size), ndim2 = take<std::int32_t>(data, size);
  const std::int32_t preset = take<std::int32_t>(data, size);
  const std::uint8_t shape_byte = take<std::uint8_t>(data, size);
  if (shape_byte & 1) {
    nlast = static_cast<std::int32_t>(std::int64_t{nfirst} + (nlast & 0x7FF) - 0x400);
    nline = (nline & 0x1F) - 3;
    if (shape_byte & 2) {
      ndim1 = (ndim1 & 0xFFF) - 8;
      ndim2 = (ndim2 & 0x3F) - 2;
    }
  }

  const std::uint8_t environment_byte = take<std::uint8_t>(data, size);
  const std::uint8_t flags_byte = take<std::uint8_t>(data, size);

  const rhofac::test::ReferenceTable expected = rhofac::test::reference_table(
      ab, mn, nfirst, nlast, dsta, dline, nline, na, dunit, largest_table);
  // Those layouts end the process by design; a death test covers them.
  if (expected.ends_process) return 0;

  const std::int64_t capacity =
      ndim1 > 0 && ndim2 > 0 ? std::int64_t{ndim1} * std::int64_t{ndim2} : 0;
  const std::int64_t needed = expected.rejected ? 0 : expected.records * expected.fields;
  const bool accepted = !expected.rejected && needed <= capacity;
  if (accepted && expected.too_large) return 0;
  // The routine may write needed elements when it accepts, none otherwise:
  // the array is exactly that long, between guard zones.
  const std::int64_t writable = accepted ? needed : (capacity < 64 ? capacity : 64);
  if (writable > largest_table) return 0;

  std::vector<std::uint32_t> memory(static_cast<std::size_t>(writable) + 2 * guard, sentinel);
  float* table = reinterpret_cast<float*>(memory.data() + guard);
  std::int32_t ierr = preset;

  // The caller's environment. No floating-point operation runs between
  // setting it and reading it back, so unmasked traps cannot fire here.
  static const int modes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
  std::fesetround(modes[environment_byte & 3]);
#if defined(__SSE2__)
  unsigned csr = _mm_getcsr();
  if (environment_byte & 4) csr |= 0x8000u;                             // flush to zero
  if (environment_byte & 8) csr |= 0x0040u;                             // denormals are zero
  csr |= flags_byte & 0x3Fu;                                            // raised flags
  if (environment_byte & 16) csr &= ~((flags_byte >> 2 & 0x3Fu) << 7);  // unmasked traps
  _mm_setcsr(csr);
  const unsigned csr_before = _mm_getcsr();
#endif
  std::fenv_t before;
  std::fegetenv(&before);
  RHOFAC(&ab, &mn, &nfirst, &nlast, &dsta, &dline, &nline, &na, &dunit, &ndim1, &ndim2, table,
         &ierr);
  std::fenv_t after;
  std::fegetenv(&after);
#if defined(__SSE2__)
  const unsigned csr_after = _mm_getcsr();
  _mm_setcsr(0x1F80u);
#endif
  std::fesetenv(FE_DFL_ENV);
#if defined(__SSE2__)
  check(csr_after == csr_before);
#endif
#if defined(__x86_64__) && defined(__GLIBC__)
  // Modes, traps and flags; the x87 instruction pointers kept beside them
  // are no part of the caller's settings.
  check(before.__control_word == after.__control_word);
  check(before.__status_word == after.__status_word);
  check(before.__mxcsr == after.__mxcsr);
#else
  check(std::memcmp(&before, &after, sizeof before) == 0);
#endif

  for (std::size_t i = 0; i < guard; ++i) {
    check(memory[i] == sentinel);
    check(memory[memory.size() - 1 - i] == sentinel);
  }
  if (!accepted) {
    check(ierr == 1);
    for (std::size_t i = guard; i < memory.size() - guard; ++i) check(memory[i] == sentinel);
    return 0;
  }
  check(ierr == preset);
  if (needed > 0) {
    check(std::memcmp(table, expected.values.data(), expected.values.size() * sizeof(float)) == 0);
  }
  return 0;
}
