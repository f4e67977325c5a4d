// The standard library's floating-point to_chars and from_chars, or, where
// the library lacks them (the WebAssembly toolchain's), the same results
// made from the browser's own conversions, so that every build writes and
// reads the same numbers.
#ifndef RHOFAC_NUMBERS_CHARCONV_HPP
#define RHOFAC_NUMBERS_CHARCONV_HPP

#include <charconv>

namespace rhofac::tools {

#if defined(__cpp_lib_to_chars)
// The shortest text that reads back to value: fixed or scientific,
// whichever is shorter (fixed when they tie).
inline std::to_chars_result real_to_chars(char* first, char* last, double value) {
  return std::to_chars(first, last, value);
}
inline std::to_chars_result real_to_chars(char* first, char* last, float value) {
  return std::to_chars(first, last, value);
}
// The shortest text in fixed notation that reads back to value.
inline std::to_chars_result real_to_chars_fixed(char* first, char* last, double value) {
  return std::to_chars(first, last, value, std::chars_format::fixed);
}
inline std::to_chars_result real_to_chars_fixed(char* first, char* last, float value) {
  return std::to_chars(first, last, value, std::chars_format::fixed);
}
inline std::from_chars_result real_from_chars(const char* first, const char* last, double& value) {
  return std::from_chars(first, last, value);
}
#else
std::to_chars_result real_to_chars(char* first, char* last, double value);
std::to_chars_result real_to_chars(char* first, char* last, float value);
std::to_chars_result real_to_chars_fixed(char* first, char* last, double value);
std::to_chars_result real_to_chars_fixed(char* first, char* last, float value);
std::from_chars_result real_from_chars(const char* first, const char* last, double& value);
#endif

}  // namespace rhofac::tools

#endif  // RHOFAC_NUMBERS_CHARCONV_HPP
