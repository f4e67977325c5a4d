#include "formats/rows.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "formats/row_parts.hpp"
#include "formats/table.hpp"
#include "io/fields.hpp"
#include "io/text.hpp"
#include "numbers/charconv.hpp"
#include "numbers/numbers.hpp"
#include "survey/k_lookup.hpp"

namespace rhofac::tools {

using namespace row_parts;

char* put_csv_text(std::string_view text, char* o) {
  if (!needs_csv_quotes(text)) {
    for (const char c : text) *o++ = c;
    return o;
  }
  *o++ = '"';
  for (const char c : text) {
    if (c == '"') *o++ = '"';
    *o++ = c;
  }
  *o++ = '"';
  return o;
}

namespace {

// The names the inversion packages' loaders read as fields of their own,
// in lower case, letters only (a udf token has nothing else):
//   pyGIMLi, core/src/datacontainer.cpp, DataContainer::initTokenTranslator
//     (err std error, t) and the fields it sets on loading (valid);
//   pyGIMLi, core/src/bert/bertDataContainer.cpp, DataContainerERT::init
//     (a b m n i u r err k rhoa ip iperr) and ::initTokenTranslator (c p
//     for c1 c2 p1 p2 need digits; rhoa ra rs rhos, eca, r rho imp z,
//     ip phase phi, iperr phierr, u v, i, k);
//   ResIPy, src/resipy/parsers.py, bertParser's lists (r rho, rhoa ra, ip,
//     i u, err, iperr).
// pyGIMLi lowers only a name's first letter before it looks the name up
// (DataContainer::translateAlias), ResIPy none; compared here without case.
constexpr std::string_view loader_tokens[] = {
    "a",   "b",   "m",     "n", "k",     "r", "rho", "rhoa",  "ra",  "rs",    "rhos",
    "eca", "imp", "z",     "u", "v",     "i", "ip",  "phase", "phi", "iperr", "phierr",
    "err", "std", "error", "t", "valid", "x", "y",   "s",     "g"};

// The digits' names, for tokens of letters.
constexpr std::string_view digit_names[] = {"zero", "one", "two",   "three", "four",
                                            "five", "six", "seven", "eight", "nine"};

// b, c, ... z, bb, bc, ...: the suffix that makes the n-th (from 2) of a
// token unique among tokens of letters.
std::string letter_suffix(int n) {
  std::string suffix;
  for (int k = n - 1; k > 0; k /= 26)
    suffix.insert(suffix.begin(), static_cast<char>('a' + k % 26));
  return suffix;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool loader_token(std::string_view token) {
  return std::find(std::begin(loader_tokens), std::end(loader_tokens), lowered(token)) !=
         std::end(loader_tokens);
}

Column passed_column(const std::string& name) {
  std::string xyz;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    xyz += std::isspace(u) || c == '"' ? '_' : c;
  }
  if (xyz.empty()) xyz = "_";
  // One word of letters: ResIPy's reader splits the names' line at
  // anything else (bertParser, [A-Za-z\/]+; '/' is a unit to pyGIMLi).
  std::string udf;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && std::isalpha(u) != 0) {
      udf += static_cast<char>(std::tolower(u));
    } else if (c >= '0' && c <= '9') {
      udf += digit_names[c - '0'];
    }
  }
  Column column{name, udf, xyz, false};
  if (udf.empty() || loader_token(udf)) {
    column.udf = "input" + udf;
    column.renamed = true;
  }
  return column;
}

void add_passed_columns(const ReadingColumns& readings, std::vector<Column>& columns,
                        std::vector<int>& shifts) {
  for (std::size_t j = 0; j < readings.passed.size(); ++j) {
    Column column = passed_column(readings.passed_names[j]);
    const auto at = static_cast<std::ptrdiff_t>(readings.passed[j]);
    // The loaders' ip is a chargeability in mV/V and iperr its error: one
    // in ms is passed as a column of its own.
    const bool ip = at == readings.chargeability && !readings.chargeability_ms;
    if (ip || at == readings.deviation || at == readings.deviation_m) {
      column.udf = ip ? "ip" : at == readings.deviation ? "err" : "iperr";
      column.renamed = false;
      column.required = true;
    }
    shifts.push_back(at == readings.deviation ? 2 : 0);
    columns.push_back(std::move(column));
  }
}

void PassedNumbers::put_one(std::string_view text, Cell& cell, std::size_t j) {
  if (is_missing(text)) {
    cell = Cell{};
  } else if (const std::optional<double> value = field_real(text, delimiter_, shifts_[j])) {
    char* out = texts_[j].data();
    cell = Cell{Cell::Kind::number,
                std::string_view(out, static_cast<std::size_t>(plain_text(*value, out))), false};
  }
}

void make_tokens_unique(std::vector<Column>& columns) {
  {
    std::unordered_set<std::string> used = {
        "station", "line", "x", "y",       "easting", "northing", "k", "dk", "a", "b",
        "m",       "n",    "z", "STATION", "LINE",    "X",        "Y", "K",  "DK"};
    for (Column& column : columns) {
      std::string& name = column.xyz;
      if (name.empty()) continue;
      const std::string base = name;
      for (int n = 2; used.count(name) != 0; ++n) name = base + "_" + std::to_string(n);
      used.insert(name);
    }
  }
  // udf: the tokens the rows write themselves, and the columns' in turn,
  // without case (pyGIMLi lowers a name's first letter).
  std::unordered_set<std::string> used = {"a", "b", "m", "n", "k", "dk"};
  for (Column& column : columns) {
    std::string& name = column.udf;
    if (name.empty()) continue;
    const std::string base = name;
    for (int n = 2; used.count(lowered(name)) != 0; ++n) {
      name = base + letter_suffix(n);
      column.renamed = true;
    }
    used.insert(lowered(name));
  }
}

struct PlacedUdfWriter::State {
  State(OutputStream& to, std::vector<Column> of)
      : out(to), columns(std::move(of)), data(columns) {}
  OutputStream& out;
  std::vector<Column> columns;
  UdfData data;
  std::vector<Point3> electrodes;  // as first met
  // Electrodes by the 1 mm cube they stand in, to find those within 1 mm:
  // the last one in each cube, and before each the one before it in its
  // cube (0: none). Held for every electrode until the end, so kept small.
  std::unordered_map<std::array<std::int64_t, 3>, std::int64_t, TripleHash> cells;
  std::vector<std::int64_t> before;
  std::int64_t no_k = 0, merged = 0, merged_data = 0;
  double largest = 0.0;

  // pyGIMLi's loader makes an electrode less than 1 mm from one before it
  // (after rounding to 1e-12) that one: the last such before it
  // (createSensor's tolerance, core/src/datacontainer.h; DataContainer::
  // load). The file does the same, so that its electrodes are the loader's.
  static constexpr double snap = 1e-3;
  static std::array<double, 3> key_of(const Point3& p) {
    return {loader_key(p.x), loader_key(p.y), loader_key(p.z)};
  }
  std::int64_t number_of(const Point3& p, bool& merged_here) {
    const std::array<double, 3> at = key_of(p);
    // Cubes beyond 2^62 mm are one at each end: far past any survey, and
    // the distance still decides.
    constexpr double edge = 4.6e18;
    std::array<std::int64_t, 3> cell{};
    for (std::size_t a = 0; a < 3; ++a) {
      cell[a] = static_cast<std::int64_t>(std::clamp(std::floor(at[a] / snap), -edge, edge));
    }
    std::int64_t found = 0;
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
          const auto near = cells.find({cell[0] + dx, cell[1] + dy, cell[2] + dz});
          if (near == cells.end()) continue;
          for (std::int64_t number = near->second; number > 0;
               number = before[static_cast<std::size_t>(number - 1)]) {
            const std::array<double, 3> q =
                key_of(electrodes[static_cast<std::size_t>(number - 1)]);
            const double d =
                std::sqrt((q[0] - at[0]) * (q[0] - at[0]) + (q[1] - at[1]) * (q[1] - at[1]) +
                          (q[2] - at[2]) * (q[2] - at[2]));
            if (d < snap) found = std::max(found, number);
          }
        }
      }
    }
    if (found > 0) {
      if (key_of(electrodes[static_cast<std::size_t>(found - 1)]) != at) {
        merged_here = true;
        if (seen_apart.insert(at).second) ++merged;
      }
      return found;
    }
    electrodes.push_back(p);
    const auto number = static_cast<std::int64_t>(electrodes.size());
    std::int64_t& last = cells[cell];
    before.push_back(last);
    last = number;
    largest = std::max({largest, std::fabs(p.x), std::fabs(p.y)});
    return number;
  }
  // The positions taken for another electrode less than 1 mm away.
  std::unordered_set<std::array<double, 3>, TripleHash> seen_apart;
};

PlacedUdfWriter::PlacedUdfWriter(OutputStream& out, std::vector<Column> columns)
    : state_(std::make_unique<State>(out, std::move(columns))) {}

PlacedUdfWriter::~PlacedUdfWriter() = default;

void PlacedUdfWriter::errors(const DataErrors* errors) { state_->data.errors(errors); }

bool PlacedUdfWriter::begin(std::string& error) {
  if (state_->data.open()) return true;
  return state_->data.end(state_->out, "k", error);  // says why it could not
}

void PlacedUdfWriter::datum(const std::array<Point3, 4>& at, double k,
                            std::span<const Cell> cells) {
  State& s = *state_;
  OutputStream* out = s.data.stream();
  if (out == nullptr) return;
  if (!is_finite(k) || k == 0.0) {
    ++s.no_k;
    return;
  }
  if (!s.data.cells(cells)) return;
  bool merged = false;
  for (std::size_t e = 0; e < 4; ++e) {
    put_integer(*out, s.number_of(at[e], merged));
    out->put(' ');
  }
  if (merged) ++s.merged_data;
  put_udf_real(*out, k);
  out->put(s.data.cells_text());
  out->put('\n');
  s.data.written();
}

bool PlacedUdfWriter::end(std::string& error) {
  State& s = *state_;
  put_integer(s.out, static_cast<std::int64_t>(s.electrodes.size()));
  s.out.put("\n# x y z\n");
  for (const Point3& p : s.electrodes) {
    put_udf_real(s.out, p.x);
    s.out.put(' ');
    put_udf_real(s.out, p.y);
    s.out.put(' ');
    put_udf_real(s.out, p.z);
    s.out.put('\n');
  }
  return s.data.end(s.out, "k", error);
}

std::vector<std::string> PlacedUdfWriter::left_out() const {
  const State& s = *state_;
  std::vector<std::string> said;
  if (s.no_k > 0) {
    said.push_back("udf: " + grouped(s.no_k) + (s.no_k == 1 ? " datum" : " data") +
                   " left out without a usable K (coincident electrodes)");
  }
  s.data.left_out(said);
  if (s.merged > 0) {
    said.push_back(
        "udf: " + grouped(s.merged) +
        (s.merged == 1 ? " electrode position stands" : " electrode positions stand") +
        " less than 1 mm from an electrode before it and " + (s.merged == 1 ? "is" : "are") +
        " that electrode in the file, as pyGIMLi's loader takes them; " + grouped(s.merged_data) +
        (s.merged_data == 1 ? " datum uses" : " data use") + " such a position");
  }
  if (s.largest > remote_beyond) said.push_back(remote_text(s.largest));
  return said;
}

std::unique_ptr<FreeRowWriter> make_free_row_writer(RowFormat format, OutputStream& out,
                                                    std::vector<std::string> names,
                                                    std::size_t own) {
  if (format == RowFormat::csv) return row_parts::make_free_csv_rows(out, std::move(names));
  if (format == RowFormat::json) return row_parts::make_free_json_rows(out, std::move(names));
  if (format == RowFormat::xyz) return row_parts::make_free_xyz_rows(out, std::move(names), own);
  return nullptr;
}

namespace {

class DiscardedRows final : public RowWriter {
 public:
  void begin(const std::string&, std::optional<std::int64_t>) override {}
  void row(const Row&) override {}
  bool end(std::string&) override { return true; }
};

}  // namespace

std::unique_ptr<RowWriter> make_discarding_row_writer() {
  return std::make_unique<DiscardedRows>();
}

std::unique_ptr<RowWriter> make_row_writer(RowFormat format, OutputStream& out,
                                           const Layout& layout, const Grid& grid,
                                           const Electrodes* electrodes, std::string k_name,
                                           std::vector<Column> columns,
                                           OutputStream* electrode_file) {
  switch (format) {
    case RowFormat::csv:
      return row_parts::make_csv_rows(out, layout, grid, std::move(k_name), std::move(columns));
    case RowFormat::json:
      return row_parts::make_json_rows(out, layout, grid, std::move(k_name), std::move(columns));
    case RowFormat::udf:
      return row_parts::make_udf_rows(out, layout, grid, *electrodes, std::move(k_name),
                                      std::move(columns));
    case RowFormat::protocol:
      return row_parts::make_protocol_rows(out, layout, grid, *electrodes, std::move(columns),
                                           *electrode_file);
    case RowFormat::xyz:
      break;
  }
  return row_parts::make_xyz_rows(out, layout, grid, std::move(k_name), std::move(columns));
}

}  // namespace rhofac::tools

namespace rhofac::tools {

std::string protocol_electrode_file(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.rfind('.');
  const bool has_extension =
      dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
  return (has_extension ? path.substr(0, dot) : path) + "-electrodes.csv";
}

}  // namespace rhofac::tools
