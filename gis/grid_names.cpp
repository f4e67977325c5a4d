/*
 * Works on file names alone, without GDAL: tells a grid's format from its ending and makes the
 * path of its .prj.
 */
#include "gis/grid_files.hpp"

namespace rhofac::tools {
namespace {

// Only text is lowered, and only A to Z, so end must be given in lower case: "Line.TIF" ends with
// ".tif".
bool ends_with(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  for (std::size_t i = 0; i < end.size(); ++i) {
    const char c = text[text.size() - end.size() + i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != end[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<GridFormat> grid_format_of(const std::string& path) {
  if (ends_with(path, ".tif") || ends_with(path, ".tiff")) return GridFormat::geotiff;
  if (ends_with(path, ".grd")) return GridFormat::surfer;
  return std::nullopt;
}

std::string prj_path_of(const std::string& grid_path) {
  const std::size_t dot = grid_path.find_last_of('.');
  const std::size_t slash = grid_path.find_last_of("/\\");
  // A dot before the last slash belongs to a folder: "runs.v2/grid" gives "runs.v2/grid.prj",
  // while "runs.v2/grid.grd" loses its ending first.
  const bool has_ending = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_ending ? grid_path.substr(0, dot) : grid_path) + ".prj";
}

}  // namespace rhofac::tools
