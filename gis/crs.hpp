// Coordinate reference systems as a GIS names them: an EPSG code, a WKT or
// a PROJ string, checked and named by PROJ where the build has it. A build
// without it (the Windows and browser builds) keeps the text as the user
// typed it, for the pictures alone.
#ifndef RHOFAC_GIS_CRS_HPP
#define RHOFAC_GIS_CRS_HPP

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace rhofac::tools {

// Whether this build has GDAL, PROJ and GMT, and what a build without them
// lacks, for the message that refuses their options.
bool gis_built();
inline constexpr const char* gis_lacks =
    "this build of rhofac has no GDAL, PROJ and GMT (a build for Windows or the browser)";

struct Crs {
  std::string typed;  // as given
  // PROJ's name with its identifier, "WGS 84 / UTM zone 35S (EPSG:32735)";
  // the typed text where the build has no PROJ.
  std::string name;
  std::string wkt;       // WKT2, empty without PROJ
  std::string wkt_esri;  // the WKT1 of a .prj file, empty without PROJ
};

// The system a text names, or nullopt with the reason (PROJ's own) why it
// names none, or why the tool cannot use it: eastings and northings are
// lengths, so a system of degrees is refused.
std::optional<Crs> parse_crs(const std::string& text, std::string& reason);

// Longitude and latitude in WGS 84, in degrees, of points of crs (easting,
// northing), in place; false, with the reason, when PROJ cannot transform
// them (or the build has no PROJ).
bool to_longitude_latitude(const Crs& crs, std::vector<std::array<double, 2>>& points,
                           std::string& reason);

}  // namespace rhofac::tools

#endif  // RHOFAC_GIS_CRS_HPP
