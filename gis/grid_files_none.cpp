#include "gis/grid_files.hpp"

namespace rhofac::tools {

bool grid_file_bytes(const Gridded&, const GridMeta&, GridFormat, std::string&,
                     std::string& error) {
  error = gis_lacks;
  return false;
}

}  // namespace rhofac::tools
