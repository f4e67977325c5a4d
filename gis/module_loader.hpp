// The GIS module loaded from the program's own folder, or from the library
// folder it is installed with (relative to the program), through the
// system's loader.
#ifndef RHOFAC_GIS_MODULE_LOADER_HPP
#define RHOFAC_GIS_MODULE_LOADER_HPP

#include <string>

#include "gis/engine.hpp"

namespace rhofac::tools {

// The module's table, or null with why it could not be loaded.
const GisEngine* load_gis_module(std::string& error);

}  // namespace rhofac::tools

#endif  // RHOFAC_GIS_MODULE_LOADER_HPP
