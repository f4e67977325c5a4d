// Text from outside (a header, a field, a typed value) as messages show it:
// bounded, and printable on any terminal.
#ifndef RHOFAC_IO_TEXT_HPP
#define RHOFAC_IO_TEXT_HPP

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rhofac::tools {

// The longest piece of outside text a message echoes.
inline constexpr std::size_t echo_limit = 200;

// text with every control byte, and every byte that is not part of valid
// UTF-8, written as \xNN (a backslash as \\), cut at about limit bytes with
// "... (N bytes in all)" after the cut.
std::string printable(std::string_view text, std::size_t limit = echo_limit);

// A file's name without its folders ("day3.csv" of "/data/2026/day3.csv",
// either slash on Windows), for titles: a whole path is no title.
std::string file_name_of(std::string_view path);

// Whether text is valid UTF-8 (no overlong form, surrogate or point beyond
// Unicode).
bool is_utf8(std::string_view text) noexcept;

// text as UTF-8: unchanged when it is valid UTF-8, else read as
// Windows-1252, which instruments and spreadsheets write ("N\xB0 electrode"
// becomes "N° electrode"); its five unassigned bytes become U+FFFD.
std::string to_utf8(std::string_view text);

// The one of known that name is a typo of (at most two edits away, the
// nearest, the first of equals), or empty: the "did you mean" of a
// message.
std::string nearest_name(std::string_view name, const std::vector<std::string>& known);

// Whether text is printable ASCII with nothing to escape: most of a
// picture's text, numbers and names (a path's data is most of its bytes).
bool plain_markup(std::string_view text);

// Text as XML takes it (SVG, HTML, KML): the five markup characters
// escaped, made valid UTF-8 (see to_utf8), and the characters XML 1.0
// forbids shown as U+FFFD.
std::string xml_escaped(std::string_view raw);

}  // namespace rhofac::tools

#endif  // RHOFAC_IO_TEXT_HPP
