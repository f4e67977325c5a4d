/*
 * Uses PROJ to turn a user's text into a checked coordinate system, and to carry points of that
 * system to longitude and latitude. A text that looks like a name goes through a search by name; a
 * code, WKT or PROJ string is created directly. Both ways then meet the same test of the system's
 * type. The WKT2 stored by parse_crs is what to_longitude_latitude later builds its transformation
 * from, so a Crs with an empty wkt cannot be transformed.
 */
#include <proj.h>

#include <cmath>
#include <memory>

#include "gis/crs.hpp"
#include "gis/engine_parts.hpp"

namespace rhofac::tools::engine {
namespace {

struct ContextFree {
  void operator()(PJ_CONTEXT* c) const { proj_context_destroy(c); }
};
struct ObjectFree {
  void operator()(PJ* p) const { proj_destroy(p); }
};
using Context = std::unique_ptr<PJ_CONTEXT, ContextFree>;
using Object = std::unique_ptr<PJ, ObjectFree>;

// A context of its own for each call: PROJ's contexts are not shared
// between threads, and the calls are few.
Context new_context() {
  Context context(proj_context_create());
  // PROJ's messages reach the user as the tool's, never on their own.
  if (context) proj_log_level(context.get(), PJ_LOG_NONE);
  return context;
}

// Reads the context's last error, so it has to be called right after the step that failed. An
// error code of 0, or a text that only says the error is unknown, gives a plain sentence instead.
std::string error_text(PJ_CONTEXT* context) {
  const int code = proj_context_errno(context);
  const char* text = code != 0 ? proj_context_errno_string(context, code) : nullptr;
  const std::string said = text != nullptr ? std::string(text) : std::string();
  if (said.empty() || said.rfind("Unknown error", 0) == 0) {
    return "PROJ knows no such system";
  }
  return said;
}

// A system that the asked WKT form cannot express gives an empty string, not a failure, so
// parse_crs still succeeds without that text.
std::string wkt_of(PJ_CONTEXT* context, const PJ* object, PJ_WKT_TYPE type) {
  const char* text = proj_as_wkt(context, object, type, nullptr);
  return text != nullptr ? std::string(text) : std::string();
}

// A PROJ string makes a system only with +type=crs, which users leave
// out (they write what the PROJ tools take).
std::string as_crs(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return text;
  // The plus sign is optional: both "+proj=utm +zone=35 +south" and "proj=utm +zone=35 +south" get
  // +type=crs appended.
  const bool proj_string = text[start] == '+' || text.compare(start, 5, "proj=") == 0;
  if (proj_string && text.find("type=crs") == std::string::npos) return text + " +type=crs";
  return text;
}

// Whether PROJ would take text as a system's name, which it looks up
// loosely ("UTM 35S" finds one of many UTM zones 35S): such a text is
// taken only when it names one system exactly.
bool is_name(const std::string& text) {
  if (text.find(':') != std::string::npos) return false;  // EPSG:32735, urn:ogc:...
  if (text.find('[') != std::string::npos) return false;  // WKT
  return text.find('=') == std::string::npos;             // a PROJ string
}

// Up to three systems found, "EPSG:32735 (WGS 84 / UTM zone 35S), ...".
std::string listed(PJ_CONTEXT* context, PJ_OBJ_LIST* found) {
  std::string text;
  const int count = proj_list_get_count(found);
  for (int i = 0, listed = 0; i < count && listed < 3; ++i) {
    Object each(proj_list_get(context, found, i));
    const char* name = each ? proj_get_name(each.get()) : nullptr;
    const char* authority = each ? proj_get_id_auth_name(each.get(), 0) : nullptr;
    const char* code = each ? proj_get_id_code(each.get(), 0) : nullptr;
    // An entry without an identifier is passed over and does not use up one of the three places.
    if (name == nullptr || authority == nullptr || code == nullptr) continue;
    text += std::string(listed++ == 0 ? "" : ", ") + authority + ":" + code + " (" + name + ")";
  }
  return text;
}

// Searches twice: first for the exact name, where a single hit is the answer and several are
// refused as ambiguous, then loosely. The loose hits only fill the reason with suggestions and are
// never returned, even when there is just one.
Object named(PJ_CONTEXT* context, const std::string& text, std::string& reason) {
  // Geographic systems are searched too, so that the name of a system of degrees can be found here
  // and refused by parse_crs with the proper reason.
  PJ_TYPE types[] = {PJ_TYPE_PROJECTED_CRS, PJ_TYPE_ENGINEERING_CRS, PJ_TYPE_COMPOUND_CRS,
                     PJ_TYPE_GEOGRAPHIC_2D_CRS};
  Object one;
  for (const int approximate : {0, 1}) {
    PJ_OBJ_LIST* found =
        proj_create_from_name(context, nullptr, text.c_str(), types, 4, approximate, 20, nullptr);
    const int count = found != nullptr ? proj_list_get_count(found) : 0;
    if (approximate == 0 && count == 1) one.reset(proj_list_get(context, found, 0));
    if (approximate == 0 && count > 1) {
      reason = "names more than one system, such as " + listed(context, found) + "; give its code";
    }
    if (approximate == 1) {
      reason = "is no system's exact name, code, WKT or PROJ string";
      if (count > 0) reason += "; PROJ knows such as " + listed(context, found);
    }
    // The object taken from the list is a separate one that the caller owns, so it outlives the
    // list.
    if (found != nullptr) proj_list_destroy(found);
    if (one || count > 1) break;
  }
  return one;
}

}  // namespace

std::optional<Crs> parse_crs(const std::string& text, std::string& reason) {
  Context context = new_context();
  if (!context) {
    reason = "PROJ could not start";
    return std::nullopt;
  }
  // Declared after the context, so it is destroyed before it; a PROJ object must not outlive its
  // context.
  Object object;
  if (is_name(text)) {
    object = named(context.get(), text, reason);
    if (!object) return std::nullopt;
  } else {
    object.reset(proj_create(context.get(), as_crs(text).c_str()));
    if (!object) {
      reason = error_text(context.get());
      return std::nullopt;
    }
  }
  const PJ_TYPE type = proj_get_type(object.get());
  if (type == PJ_TYPE_BOUND_CRS) {
    // +towgs84 and the like: the system is the one the bound wraps.
    object.reset(proj_get_source_crs(context.get(), object.get()));
    if (!object) {
      reason = error_text(context.get());
      return std::nullopt;
    }
  }
  // The type is read again, since unwrapping a bound system changes it.
  switch (proj_get_type(object.get())) {
    case PJ_TYPE_PROJECTED_CRS:
    case PJ_TYPE_ENGINEERING_CRS:
    case PJ_TYPE_COMPOUND_CRS:
      break;
    case PJ_TYPE_GEOGRAPHIC_2D_CRS:
    case PJ_TYPE_GEOGRAPHIC_3D_CRS:
    case PJ_TYPE_GEOCENTRIC_CRS:
      reason =
          "is a system of degrees (or of the earth's centre); the survey's eastings and "
          "northings want a projected one, such as its UTM zone";
      return std::nullopt;
    default:
      reason = "names no coordinate reference system";
      return std::nullopt;
  }
  Crs crs;
  crs.typed = text;
  const char* name = proj_get_name(object.get());
  // PROJ calls a system "unknown" when its definition gives no name, as with a bare PROJ string;
  // the typed text then says more.
  crs.name = name != nullptr && std::string(name) != "unknown" ? std::string(name) : text;
  const char* authority = proj_get_id_auth_name(object.get(), 0);
  const char* code = proj_get_id_code(object.get(), 0);
  if (authority != nullptr && code != nullptr) {
    crs.name += std::string(" (") + authority + ":" + code + ")";
  }
  crs.wkt = wkt_of(context.get(), object.get(), PJ_WKT2_2019);
  crs.wkt_esri = wkt_of(context.get(), object.get(), PJ_WKT1_ESRI);
  return crs;
}

bool to_longitude_latitude(const Crs& crs, std::vector<std::array<double, 2>>& points,
                           std::string& reason) {
  Context context = new_context();
  // Each step runs only if the ones before it gave an object, so the one test of ordered below
  // covers a failure anywhere in the chain.
  Object from(context ? proj_create(context.get(), crs.wkt.c_str()) : nullptr);
  Object to(context ? proj_create(context.get(), "EPSG:4326") : nullptr);
  Object transform(from && to ? proj_create_crs_to_crs_from_pj(context.get(), from.get(), to.get(),
                                                               nullptr, nullptr)
                              : nullptr);
  // Longitude first, whatever order the systems' own axes have.
  Object ordered(transform ? proj_normalize_for_visualization(context.get(), transform.get())
                           : nullptr);
  if (!ordered) {
    reason = "no transformation to WGS 84: " + error_text(context.get());
    return false;
  }
  // Points are overwritten one by one. When one fails, those before it are already in degrees and
  // the rest still in eastings and northings, so the list is of no use after false.
  for (std::array<double, 2>& point : points) {
    const PJ_COORD in = proj_coord(point[0], point[1], 0, 0);
    const PJ_COORD out = proj_trans(ordered.get(), PJ_FWD, in);
    // PROJ marks a failed point with infinite coordinates, hence the test for finite ones.
    if (!std::isfinite(out.xy.x) || !std::isfinite(out.xy.y) || proj_errno(ordered.get()) != 0) {
      reason = "a point could not be transformed to WGS 84: " + error_text(context.get());
      return false;
    }
    // Longitude comes first, in degrees: an easting of 500000 in UTM zone 35S, on its central
    // meridian, gives longitude 27.
    point = {out.lp.lam, out.lp.phi};
  }
  return true;
}

}  // namespace rhofac::tools::engine
