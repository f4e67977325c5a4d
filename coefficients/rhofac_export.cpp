// The exported routine: by-address arguments in, the C++ table builder does
// the work. No exception leaves it and it writes nothing outside TABLE's
// NDIM1*NDIM2 elements and IERR.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fatal.hpp"
#include "rhofac/rhofac.h"
#include "rhofac/rhofac.hpp"

namespace {

constexpr char sqrt_domain_report[] = "\r\nrun-time error M6201: MATH\r\n- sqrt: DOMAIN error\r\n";

// NDIM1*NDIM2 elements, none if either extent is not positive; capped at the
// largest span the address space can describe, which no table can exceed.
std::size_t capacity(std::int32_t ndim1, std::int32_t ndim2) {
  if (ndim1 <= 0 || ndim2 <= 0) return 0;
  const auto elements = static_cast<std::uint64_t>(ndim1) * static_cast<std::uint64_t>(ndim2);
  constexpr auto largest = static_cast<std::uint64_t>(PTRDIFF_MAX) / sizeof(float);
  return static_cast<std::size_t>(elements < largest ? elements : largest);
}

}  // namespace

// 32-bit callers (stdcall hosts among them) may enter with a stack aligned
// to 4 bytes only; realign it, since the SSE code inside assumes 16.
#if defined(__i386__) && defined(__GNUC__)
#define RHOFAC_ALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define RHOFAC_ALIGN_STACK
#endif

extern "C" RHOFAC_API RHOFAC_ALIGN_STACK void RHOFAC_CALL
RHOFAC(const float* AB, const float* MN, const std::int32_t* NFIRST, const std::int32_t* NLAST,
       const float* DSTA, const float* DLINE, const std::int32_t* NLINE, const std::int32_t* NA,
       const float* DUNIT, const std::int32_t* NDIM1, const std::int32_t* NDIM2, float* TABLE,
       std::int32_t* IERR) noexcept {
  if (IERR == nullptr) return;
  if (AB == nullptr || MN == nullptr || NFIRST == nullptr || NLAST == nullptr || DSTA == nullptr ||
      DLINE == nullptr || NLINE == nullptr || NA == nullptr || DUNIT == nullptr ||
      NDIM1 == nullptr || NDIM2 == nullptr) {
    *IERR = 1;
    return;
  }
  const rhofac::Layout layout{*AB, *MN, *NFIRST, *NLAST, *DSTA, *DLINE, *NLINE, *NA, *DUNIT};
  const std::size_t size = TABLE == nullptr ? 0 : capacity(*NDIM1, *NDIM2);
  const rhofac::Status status = rhofac::compute_table(layout, std::span<float>(TABLE, size));
  if (status == rhofac::Status::sqrt_domain) {
    rhofac::runtime::fatal_report(sqrt_domain_report);
  }
  if (status != rhofac::Status::ok) *IERR = 1;
}

#if !defined(_WIN32)
// gfortran appends an underscore to external names: CALL RHOFAC(...) links
// here. Same code, second name.
extern "C" RHOFAC_API void rhofac_(const float* AB, const float* MN, const std::int32_t* NFIRST,
                                   const std::int32_t* NLAST, const float* DSTA, const float* DLINE,
                                   const std::int32_t* NLINE, const std::int32_t* NA,
                                   const float* DUNIT, const std::int32_t* NDIM1,
                                   const std::int32_t* NDIM2, float* TABLE,
                                   std::int32_t* IERR) noexcept __attribute__((alias("RHOFAC")));
#endif
