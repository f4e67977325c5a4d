/*
 * Builds a KML document as text. Points are gathered from the features into one vector, turned to
 * longitude and latitude in one call, then handed out one after another by a cursor in Kml. The
 * writers therefore have to ask for points in exactly the order they were gathered: readings,
 * current electrodes, area rings, contours. The caller's bytes are set only at the end, so a
 * failed turning leaves them as they were.
 */
#include <cmath>

#include "gis/vector_files.hpp"
#include "io/text.hpp"
#include "numbers/numbers.hpp"

namespace rhofac::tools {
namespace {

std::string escaped(std::string_view text) { return xml_escaped(text); }

// The string is made from the buffer and the returned length, so it does not rely on a closing
// null.
std::string degrees(double value) {
  char text[plain_text_max];
  return {text, static_cast<std::size_t>(fixed_places_text(value, 9, text))};
}

// Keeps a reference to the turned points, not a copy: the vector must outlive it.
class Kml {
 public:
  explicit Kml(const std::vector<GisPoint>& turned) : turned_(turned) {}
  // The next point's coordinates, as they were gathered.
  std::string coordinates(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
      // The cursor only moves forward and is not checked against the end, so the counts asked for
      // must add up to the points gathered.
      const GisPoint& p = turned_[next_++];
      text += (i == 0 ? "" : " ") + degrees(p[0]) + "," + degrees(p[1]);
    }
    return text;
  }
  std::string out;

 private:
  const std::vector<GisPoint>& turned_;
  std::size_t next_ = 0;
};

void readings(Kml& k, const GisFeatures& f) {
  k.out += "<Folder><name>readings</name>\n";
  const std::size_t count = f.fields.size();
  std::size_t next_text = 0;
  for (std::size_t i = 0; i < f.readings.size(); ++i) {
    const GisReading& r = f.readings[i];
    const std::string name =
        r.on_grid ? "station " + std::to_string(r.station) + " line " + std::to_string(r.line)
                  : "file line " + std::to_string(r.file_line);
    k.out += "<Placemark><name>" + escaped(name) + "</name>";
    std::string data;
    for (std::size_t j = 0; j < count; ++j) {
      // Values lie reading by reading: with 4 fields, field 1 of reading 2 is values[2 * 4 + 1],
      // the tenth.
      const double v = f.values[i * count + j];
      if (!std::isfinite(v)) continue;
      data += "<Data name=\"" + escaped(f.fields[j]) + "\"><value>" + shortest_text(v) +
              "</value></Data>";
    }
    // One pass over the texts serves all readings, which needs them sorted by reading: an entry
    // out of order would stop the cursor there and drop those after it.
    for (; next_text < f.texts.size() && f.texts[next_text].reading == i; ++next_text) {
      const GisFeatures::Text& t = f.texts[next_text];
      data += "<Data name=\"" + escaped(f.fields[t.field]) + "\"><value>" + escaped(t.text) +
              "</value></Data>";
    }
    if (!data.empty()) k.out += "<ExtendedData>" + data + "</ExtendedData>";
    // Asked for once per reading, even one without data, to keep the cursor in step.
    k.out += "<Point><coordinates>" + k.coordinates(1) + "</coordinates></Point></Placemark>\n";
  }
  k.out += "</Folder>\n";
}

// Takes its points where readings() left the cursor, so it must run second, and its three loops
// must keep their order.
void survey_marks(Kml& k, const GisFeatures& f) {
  k.out += "<Folder><name>current electrodes</name>\n";
  for (const GisFeatures::Electrode& e : f.current_electrodes) {
    const std::string name = e.setup.empty() ? e.name : e.name + " " + e.setup;
    k.out += "<Placemark><name>" + escaped(name) + "</name><Point><coordinates>" +
             k.coordinates(1) + "</coordinates></Point></Placemark>\n";
  }
  k.out += "</Folder>\n<Folder><name>useful areas</name>\n";
  for (const GisFeatures::Area& a : f.useful_areas) {
    const std::string name = a.setup.empty() ? "useful area" : "useful area " + a.setup;
    // Fill 0 leaves only the outline, so the map shows through. The ring is written as it comes,
    // already closed.
    k.out += "<Placemark><name>" + escaped(name) +
             "</name><Style><PolyStyle><fill>0</fill></PolyStyle></Style><Polygon><outerBoundaryIs>"
             "<LinearRing><coordinates>" +
             k.coordinates(a.ring.size()) +
             "</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark>\n";
  }
  k.out += "</Folder>\n<Folder><name>contours</name>\n";
  for (const ContourLine& c : f.contours) {
    const std::string level = shortest_text(c.level) + (f.unit.empty() ? "" : " " + f.unit);
    k.out += "<Placemark><name>" + escaped(level) + "</name><LineString><coordinates>" +
             k.coordinates(c.points.size()) + "</coordinates></LineString></Placemark>\n";
  }
  k.out += "</Folder>\n";
}

}  // namespace

bool kml_bytes(const GisFeatures& features, std::string& bytes, std::string& error) {
  if (features.crs == nullptr || features.crs->wkt.empty()) {
    error = "KML is in longitude and latitude: the survey's system is needed (--crs)";
    return false;
  }
  // Every point turned at once; the writers take them in the same order.
  std::vector<GisPoint> points;
  // The potential electrodes in features.electrodes are left out because no writer here asks for
  // them; adding them would shift the points after them.
  for (const GisReading& r : features.readings) points.push_back(r.at);
  for (const GisFeatures::Electrode& e : features.current_electrodes) points.push_back(e.at);
  for (const GisFeatures::Area& a : features.useful_areas) {
    points.insert(points.end(), a.ring.begin(), a.ring.end());
  }
  for (const ContourLine& c : features.contours) {
    points.insert(points.end(), c.points.begin(), c.points.end());
  }
  if (!to_longitude_latitude(*features.crs, points, error)) return false;
  Kml k(points);
  k.out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n<name>" +
      escaped(features.quantity) + "</name>\n";
  readings(k, features);
  survey_marks(k, features);
  k.out += "</Document>\n</kml>\n";
  bytes = std::move(k.out);
  return true;
}

}  // namespace rhofac::tools
