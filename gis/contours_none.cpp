/*
 * Fails every contour request with the gis_lacks message, leaving the caller's lines untouched.
 */
#include "gis/contours.hpp"
#include "gis/crs.hpp"

namespace rhofac::tools {

bool contour_lines(const Gridded&, const std::vector<double>&, bool, std::vector<ContourLine>&,
                   std::string& error) {
  error = gis_lacks;
  return false;
}

}  // namespace rhofac::tools
