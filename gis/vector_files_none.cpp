/*
 * Refuses the GeoPackage with a fixed message, leaving bytes untouched.
 */
#include "gis/vector_files.hpp"

namespace rhofac::tools {

bool geopackage_bytes(const GisFeatures&, std::string&, std::string& error) {
  error = gis_lacks;
  return false;
}

}  // namespace rhofac::tools
