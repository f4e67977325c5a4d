#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "gis/module_loader.hpp"

namespace rhofac::tools {
namespace {

// The folder of the running program, with its last slash; empty when the
// system does not say.
std::string program_folder() {
  std::array<char, 4096> path{};
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return {};
  const std::string text(path.data(), static_cast<std::size_t>(length));
  const std::size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

}  // namespace

const GisEngine* load_gis_module(std::string& error) {
  using Table = const GisEngine* (*)();
  const std::string folder = program_folder();
  if (folder.empty()) {
    error = "the GIS module cannot be found: the system does not say where the program is";
    return nullptr;
  }
  std::string tried;
  for (const std::string& path :
       {folder + "rhofac-gis.so", folder + RHOFAC_GIS_MODULE_FROM_PROGRAM}) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = dlerror();
      tried += (tried.empty() ? "" : "; ") + (why != nullptr ? std::string(why) : path);
      continue;
    }
    // A module's table comes as an object pointer; POSIX has dlsym's
    // functions cast from it.
    void* symbol = dlsym(module, "rhofac_gis_engine");
    if (symbol == nullptr) {
      tried += (tried.empty() ? "" : "; ") + path + " has no GIS table";
      continue;
    }
    Table table = nullptr;
    static_assert(sizeof(table) == sizeof(symbol));
    std::memcpy(&table, &symbol, sizeof(table));
    return table();
  }
  error = "the GIS module (GDAL, PROJ and GMT) could not be loaded: " + tried;
  return nullptr;
}

}  // namespace rhofac::tools
