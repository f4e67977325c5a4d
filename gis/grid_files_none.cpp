/*
 * Refuses both kinds of file with gis_lacks as the reason, in place of front.cpp's functions of
 * the same names.
 */
#include "gis/grid_files.hpp"

namespace rhofac::tools {

bool grid_file_bytes(const Gridded&, const GridMeta&, GridFormat, std::string&,
                     std::string& error) {
  error = gis_lacks;
  return false;
}

bool png_bytes(const std::vector<unsigned char>&, std::int64_t, std::int64_t, std::string&,
               std::string& error) {
  error = gis_lacks;
  return false;
}

}  // namespace rhofac::tools
