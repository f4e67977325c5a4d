#include "gis/gdal_memory.hpp"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <ogr_api.h>

#include <atomic>
#include <mutex>

namespace rhofac::tools::engine {

void gdal_start() {
  static std::once_flag started;
  std::call_once(started, [] {
    // Nothing beside the files in memory (.aux.xml), and no message of
    // GDAL's printed: errors reach the user as the tool's.
    CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
    CPLSetErrorHandler(CPLQuietErrorHandler);
    GDALAllRegister();
  });
}

std::string memory_name(const std::string& suffix) {
  static std::atomic<unsigned long> made{0};
  return "/vsimem/rhofac-" + std::to_string(++made) + suffix;
}

bool take_memory_file(const std::string& name, std::string& bytes) {
  vsi_l_offset length = 0;
  GByte* data = VSIGetMemFileBuffer(name.c_str(), &length, FALSE);
  const bool found = data != nullptr;
  if (found) bytes.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  VSIUnlink(name.c_str());
  return found;
}

std::string gdal_reason(const std::string& fallback) {
  const char* said = CPLGetLastErrorMsg();
  if (said == nullptr || *said == '\0') return fallback;
  // GDAL's messages may quote whole SQL statements: their start says why.
  constexpr std::size_t longest = 300;
  std::string text(said);
  if (text.size() > longest) text = text.substr(0, longest) + " ...";
  return text;
}

}  // namespace rhofac::tools::engine
