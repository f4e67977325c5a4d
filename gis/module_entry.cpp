// The module's one export: the engine's table (engine_table.cpp), kept by
// the linker through this reference.
#include "gis/engine.hpp"

namespace rhofac::tools {
const GisEngine* module_engine = rhofac_gis_engine();
}  // namespace rhofac::tools
