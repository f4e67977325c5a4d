// Holds the caller's floating-point environment for the length of a call.
#ifndef RHOFAC_COEFFICIENTS_FLOAT_ENVIRONMENT_HPP
#define RHOFAC_COEFFICIENTS_FLOAT_ENVIRONMENT_HPP

#include <cfenv>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <xmmintrin.h>
#define RHOFAC_HAVE_MXCSR 1
#endif

namespace rhofac::detail {

#if defined(__x86_64__) || defined(_M_X64)
// On x86-64 every floating-point operation of the library is an SSE
// instruction, and nothing touches the x87 unit, so the SSE control and
// status register is all a call can change: it alone is saved, set (all
// exceptions masked, round to nearest, FTZ and DAZ off, no flags) and put
// back, flags included. Saving the whole environment (x87 state too) cost
// more than computing a small table.
//
// The guarded work must sit in a function that is not inlined into the
// guard's scope; otherwise the compiler may move arithmetic across the mode
// switch.
class FloatEnvironmentGuard {
 public:
  FloatEnvironmentGuard() noexcept : saved_csr_(_mm_getcsr()) { _mm_setcsr(0x1F80u); }
  ~FloatEnvironmentGuard() { _mm_setcsr(saved_csr_); }
  FloatEnvironmentGuard(const FloatEnvironmentGuard&) = delete;
  FloatEnvironmentGuard& operator=(const FloatEnvironmentGuard&) = delete;

 private:
  unsigned int saved_csr_;
};
#else

// Saves the whole environment (modes, traps and status flags), then runs
// with round-to-nearest, no traps and no flush-to-zero or denormals-are-zero,
// whatever the host had set: the tables must not depend on it. The
// destructor puts everything back, status flags included, so a call leaves
// no trace in the caller's environment.
//
// The guarded work must sit in a function that is not inlined into the
// guard's scope; otherwise the compiler may move arithmetic across the mode
// switch.
class FloatEnvironmentGuard {
 public:
  FloatEnvironmentGuard() noexcept {
    std::fegetenv(&saved_);
#if defined(RHOFAC_HAVE_MXCSR)
    saved_csr_ = _mm_getcsr();
#endif
    std::fesetenv(FE_DFL_ENV);
#if defined(RHOFAC_HAVE_MXCSR)
    // All exceptions masked, round to nearest, FTZ and DAZ off, no flags.
    _mm_setcsr(0x1F80u);
#endif
  }
  ~FloatEnvironmentGuard() {
    std::fesetenv(&saved_);
#if defined(RHOFAC_HAVE_MXCSR)
    _mm_setcsr(saved_csr_);
#endif
  }
  FloatEnvironmentGuard(const FloatEnvironmentGuard&) = delete;
  FloatEnvironmentGuard& operator=(const FloatEnvironmentGuard&) = delete;

 private:
  std::fenv_t saved_;
#if defined(RHOFAC_HAVE_MXCSR)
  unsigned int saved_csr_;
#endif
};
#endif

}  // namespace rhofac::detail

#endif  // RHOFAC_COEFFICIENTS_FLOAT_ENVIRONMENT_HPP
