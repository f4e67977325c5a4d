// Small text helpers the tests of several libraries share.
#ifndef RHOFAC_TESTS_TEXT_HELPERS_HPP
#define RHOFAC_TESTS_TEXT_HELPERS_HPP

#include <charconv>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace rhofac::testing_text {

// The general shortest conversion, fixed from 1e-5 to 1e15 as the tool
// writes plain numbers: the reference the tool's own texts must equal.
inline std::string general(double value) {
  char text[64];
  const double magnitude = std::fabs(value);
  const bool fixed = magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e15);
  const auto end = fixed ? std::to_chars(text, text + 64, value, std::chars_format::fixed)
                         : std::to_chars(text, text + 64, value);
  return std::string(text, end.ptr);
}

// The parts of a line between commas, an empty last one kept ("a,b," has
// three): a header or a row of fields, no quoting.
inline std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) out.push_back(part);
  if (!text.empty() && text.back() == ',') out.emplace_back();
  return out;
}

}  // namespace rhofac::testing_text

#endif  // RHOFAC_TESTS_TEXT_HELPERS_HPP
