// GDAL set up once for the process, and its files in memory: each made
// under a name of its own in /vsimem and taken back as bytes.
#ifndef RHOFAC_GIS_GDAL_MEMORY_HPP
#define RHOFAC_GIS_GDAL_MEMORY_HPP

#include <gdal.h>

#include <memory>
#include <string>

namespace rhofac::tools::engine {

// A dataset of GDAL's, closed when let go.
struct DatasetClose {
  void operator()(void* d) const {
    if (d != nullptr) GDALClose(static_cast<GDALDatasetH>(d));
  }
};
using Dataset = std::unique_ptr<void, DatasetClose>;

// Registers GDAL's drivers and keeps its messages to itself (once).
void gdal_start();
// A new name in memory ending in suffix (".tif").
std::string memory_name(const std::string& suffix);
// The bytes of a file in memory, which is then removed (with anything
// made beside it); false when there is none.
bool take_memory_file(const std::string& name, std::string& bytes);
// GDAL's last message, or fallback.
std::string gdal_reason(const std::string& fallback);

}  // namespace rhofac::tools::engine

#endif  // RHOFAC_GIS_GDAL_MEMORY_HPP
