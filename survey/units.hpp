// The units the tool writes beside its numbers, each spelt one way.
// Lengths are in the layout's own unit, which the tool knows only when the
// user names it (--length-unit m): "m" is never assumed.
#ifndef RHOFAC_SURVEY_UNITS_HPP
#define RHOFAC_SURVEY_UNITS_HPP

#include <string>

#include "survey/placement.hpp"

namespace rhofac::tools {

inline constexpr const char* resistivity_unit = "\u03a9\u00b7m";
inline constexpr const char* resistance_unit = "\u03a9";
inline constexpr const char* voltage_unit = "V";
inline constexpr const char* current_unit = "A";

// The unit of lengths for a label: the user's, or "layout units".
inline std::string length_label(const Placement& placement) {
  return placement.length_unit.empty() ? std::string("layout units") : placement.length_unit;
}

// A length's text with its unit when the unit is known: "2400 m", else
// "2400".
inline std::string with_length_unit(const std::string& number, const Placement& placement) {
  return placement.length_unit.empty() ? number : number + " " + placement.length_unit;
}

// Volts said in V, mV or uV as the values' magnitudes want: the power of
// ten below the volt (0, 3 or 6) and the unit's name.
struct VoltUnit {
  int power;
  const char* name;
};
inline VoltUnit volt_unit(double largest_magnitude) {
  if (!(largest_magnitude < 1.0)) return {0, "V"};
  if (largest_magnitude >= 1e-3) return {3, "mV"};
  return {6, "\u00b5V"};
}

}  // namespace rhofac::tools

#endif  // RHOFAC_SURVEY_UNITS_HPP
