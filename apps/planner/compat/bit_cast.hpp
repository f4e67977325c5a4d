// The WebAssembly toolchain's C++ library predates std::bit_cast, which
// the library's code uses for every float's bits; its compiler has the
// builtin that std::bit_cast is made of. Included before every file of the
// WebAssembly build only.
#ifndef RHOFAC_WEB_COMPAT_BIT_CAST_HPP
#define RHOFAC_WEB_COMPAT_BIT_CAST_HPP

#include <version>

#if defined(__cplusplus) && !defined(__cpp_lib_bit_cast)
#include <type_traits>
namespace std {
template <class To, class From>
requires(sizeof(To) == sizeof(From) && is_trivially_copyable_v<To> &&
         is_trivially_copyable_v<From>) constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif

#endif  // RHOFAC_WEB_COMPAT_BIT_CAST_HPP
