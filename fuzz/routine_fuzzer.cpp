// The exported routine under arbitrary arguments. The input bytes are the
// thirteen arguments (TABLE's place holds IERR's preset) and a shape byte
// that, when odd, folds the station range and line count into small values
// so that accepted layouts are common. Checks: nothing is written outside
// the table, IERR only goes from its preset to 1, and an accepted table
// equals the C++ API's bit for bit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rhofac/rhofac.h"
#include "rhofac/rhofac.hpp"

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

  const rhofac::Layout layout{ab, mn, nfirst, nlast, dsta, dline, nline, na, dunit};
  rhofac::TableShape shape;
  const rhofac::Status planned = rhofac::plan_table(layout, shape);
  // Those layouts end the process by design; a death test covers them.
  if (planned == rhofac::Status::sqrt_domain) return 0;

  const std::int64_t capacity =
      ndim1 > 0 && ndim2 > 0 ? std::int64_t{ndim1} * std::int64_t{ndim2} : 0;
  const std::int64_t needed = planned == rhofac::Status::ok ? shape.size() : 0;
  const bool accepted = planned == rhofac::Status::ok && needed <= capacity;
  // The routine may write needed elements when it accepts, none otherwise:
  // the array is exactly that long, between guard zones.
  const std::int64_t writable = accepted ? needed : (capacity < 64 ? capacity : 64);
  if (writable > largest_table) return 0;

  std::vector<std::uint32_t> memory(static_cast<std::size_t>(writable) + 2 * guard, sentinel);
  float* table = reinterpret_cast<float*>(memory.data() + guard);
  std::int32_t ierr = preset;
  RHOFAC(&ab, &mn, &nfirst, &nlast, &dsta, &dline, &nline, &na, &dunit, &ndim1, &ndim2, table,
         &ierr);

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
  std::vector<float> expected(static_cast<std::size_t>(needed));
  check(rhofac::compute_table(layout, expected) == rhofac::Status::ok);
  if (needed > 0) {
    check(std::memcmp(table, expected.data(), expected.size() * sizeof(float)) == 0);
  }
  return 0;
}
