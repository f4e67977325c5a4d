/*
 * Takes any text, even an empty one, as a system without checking it, and refuses transformations.
 */
#include "gis/crs.hpp"

namespace rhofac::tools {

bool gis_built() { return false; }

std::optional<Crs> parse_crs(const std::string& text, std::string&) {
  return Crs{text, text, {}, {}};
}

bool to_longitude_latitude(const Crs&, std::vector<std::array<double, 2>>&, std::string& reason) {
  reason = gis_lacks;
  return false;
}

}  // namespace rhofac::tools
