// rhofac apparent over hostile readings files, the whole run in this
// process: the file is the input, the rows go to a JSON, CSV, xyz or udf
// file, the map to an SVG and the report to an HTML page in a scratch
// folder. The first byte chooses the options; with its top bit set, every
// line is widened by its last field written again 1,100 times (the header's
// by as many names), so that short inputs make rows of many numbers.
// Whatever the file, the run ends with status 0, 1 or 2; every line it says
// on standard error is a 'rhofac:' message shorter than 400 bytes; on
// success every output is valid UTF-8, the JSON parses and holds no control
// character, nor do the SVG and HTML, the other rows no NUL the file does
// not have, and no picture a number that is not finite; on failure
// nothing is written; and no temporary file is ever left. The sanitizers
// the fuzzing build carries catch the rest.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "commands/commands.hpp"
#include "commands/options.hpp"
#include "io/text.hpp"

namespace {

namespace fs = std::filesystem;

void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "apparent fuzzer: %s %s\n", what, detail.c_str());
  std::abort();
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Valid UTF-8 and no control character but tab, line feed and, in text
// that is not XML, carriage return.
void check_text(const std::string& text, const char* name, bool xml) {
  if (!rhofac::tools::is_utf8(text)) fail("not UTF-8:", name);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\n' && c != '\t' && (xml || c != '\r')) {
      fail("a control character in", name);
    }
  }
}

// Each line with its last field again `times` times; the first line (the
// header) with names w0, w1, ... instead.
std::string widened(std::string_view text, int times) {
  std::string out;
  bool header = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.append(line);
    const std::size_t comma = line.rfind(',');
    const std::string_view last = comma == std::string_view::npos ? line : line.substr(comma + 1);
    for (int i = 0; i < times; ++i) {
      out += ',';
      if (header) {
        out += 'w';
        out += std::to_string(i);
      } else {
        out.append(last);
      }
    }
    out += '\n';
    header = false;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// No attribute of a picture holds a number that is not finite: a reader
// cannot place "nan" or "inf".
void check_numbers(const std::string& text, const char* name) {
  for (std::size_t at = text.find("=\""); at != std::string::npos; at = text.find("=\"", at)) {
    at += 2;
    const std::size_t end = text.find('"', at);
    if (end == std::string::npos) break;
    const std::string_view value(text.data() + at, end - at);
    for (const std::string_view word : {"nan", "inf"}) {
      for (std::size_t w = value.find(word); w != std::string_view::npos;
           w = value.find(word, w + 1)) {
        const bool starts = w == 0 || std::isalpha(static_cast<unsigned char>(value[w - 1])) == 0;
        const bool ends =
            w + 3 == value.size() || std::isalpha(static_cast<unsigned char>(value[w + 3])) == 0;
        if (starts && ends) fail("a number that is not finite in", name);
      }
    }
    at = end;
  }
}

struct Scratch {
  fs::path folder;
  Scratch() {
    char name[] = "/tmp/rhofac-fuzz-XXXXXX";
    if (::mkdtemp(name) == nullptr) fail("no scratch folder");
    folder = name;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  Scratch scratch;
  const fs::path readings = scratch.folder / "r.csv";
  const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
  {
    std::ofstream out(readings, std::ios::binary);
    if ((options & 128) != 0) {
      out << widened(file, 1100);
    } else {
      out.write(file.data(), static_cast<std::streamsize>(file.size()));
    }
  }
  rhofac::tools::ApparentRequest request;
  request.readings = readings.string();
  request.output = (scratch.folder / "a.json").string();
  constexpr rhofac::tools::RowFormat formats[] = {
      rhofac::tools::RowFormat::json, rhofac::tools::RowFormat::udf, rhofac::tools::RowFormat::csv,
      rhofac::tools::RowFormat::xyz};
  request.format = formats[(options >> 5) & 3];
  // Without figures, readings that no picture could draw are read too.
  const bool figures = (options & 16) == 0;
  if (figures) {
    request.figures.map = (scratch.folder / "m.svg").string();
    request.figures.report = (scratch.folder / "r.html").string();
  }
  request.voltage_shift = (options & 3) == 3 ? 6 : (options & 3) == 1 ? 3 : 0;
  request.verbose = (options & 4) != 0;
  request.placement.side =
      (options & 8) != 0 ? rhofac::tools::Side::both : rhofac::tools::Side::left;
  request.threads = 1;

  // Standard error into a file of the scratch folder for the run.
  const fs::path said = scratch.folder / "stderr";
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int to = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(to, 2);
  ::close(to);
  const int status = rhofac::tools::run_apparent(request);
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);

  if (status != 0 && status != 1 && status != 2) fail("status", std::to_string(status));
  std::istringstream lines(slurp(said));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("rhofac: ", 0) != 0) fail("a message without 'rhofac: ':", line);
    if (line.size() >= 400) fail("a message of 400 bytes or more:", line.substr(0, 80));
  }
  for (const auto& entry : fs::directory_iterator(scratch.folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".rhofac", 0) == 0) fail("a temporary file left:", name);
    const bool output = name == "a.json" || name == "m.svg" || name == "r.html";
    if (output && status != 0) fail("an output written by a failed run:", name);
  }
  if (status == 0) {
    const std::string rows = slurp(scratch.folder / "a.json");
    if (request.format == rhofac::tools::RowFormat::json) {
      check_text(rows, "a.json", false);
      if (!nlohmann::json::accept(rows)) fail("the rows are not JSON");
    } else {
      // The other formats pass the file's text through as it is, but in
      // UTF-8; a NUL byte is the file's or a fault of the writer's.
      if (!rhofac::tools::is_utf8(rows)) fail("the rows are not UTF-8");
      if (rows.find('\0') != std::string::npos && file.find('\0') == std::string_view::npos) {
        fail("a NUL byte in rows of a file that has none");
      }
    }
    if (figures) {
      const std::string map = slurp(scratch.folder / "m.svg");
      const std::string report = slurp(scratch.folder / "r.html");
      check_text(map, "m.svg", true);
      check_text(report, "r.html", false);
      check_numbers(map, "m.svg");
      check_numbers(report, "r.html");
    }
  }
  return 0;
}
