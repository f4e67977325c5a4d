/*
 * Decodes, repairs and escapes text byte by byte, and finds the closest of a list of names and the
 * last part of a path. One decoder, utf8_length, decides what counts as a character both for the
 * validity check and for the escaping in messages, with a flag for the one range they treat
 * differently. The XML escaping converts its input to valid UTF-8 first, and its scan relies on
 * that. Nothing is kept between calls: results are new strings, and the tables are constant.
 */
#include "io/text.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace rhofac::tools {
namespace {

// The length of the valid UTF-8 sequence at text[i], or 0.
// With any_point, C1 controls count as text too (they are valid UTF-8);
// messages want them escaped.
std::size_t utf8_length(std::string_view text, std::size_t i, bool any_point = false) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  std::uint32_t point = 0;
  // Leads C0 and C1 are left out because they could only start overlong forms. For E2 82 AC the
  // lead gives length 3 and point 2, and the two continuation bytes then make it 0x82 and 0x20AC.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused here, before the loop would read past it.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
    point = point << 6 | (byte(i + k) & 0x3Fu);
  }
  // Overlong forms, surrogates and points beyond Unicode are not text.
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < least[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return 0;
  // C1 controls garble terminals as C0 ones do.
  if (!any_point && point >= 0x80 && point <= 0x9F) return 0;
  return length;
}

}  // namespace

bool is_utf8(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    // C1 controls must pass here: otherwise valid text holding C2 85 would be taken for
    // Windows-1252 by to_utf8 and come out as two other characters.
    const std::size_t n = utf8_length(text, i, true);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_utf8(std::string_view text) {
  // The choice is made for the whole text: a single invalid byte has every byte read as
  // Windows-1252, even those that form valid sequences.
  if (is_utf8(text)) return std::string(text);
  // The code points of 0x80 ... 0x9F in Windows-1252; 0 where unassigned.
  static constexpr char16_t high[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    std::uint32_t point = byte;
    // Bytes from 0xA0 up equal their code points, so only 32 need the table. Byte 0x80 becomes
    // 0x20AC and is written as E2 82 AC; 0xB0 stays 0xB0 and is written as C2 B0.
    if (byte >= 0x80 && byte < 0xA0) point = high[byte - 0x80] != 0 ? high[byte - 0x80] : 0xFFFD;
    if (point < 0x80) {
      out += static_cast<char>(point);
    } else if (point < 0x800) {
      out += static_cast<char>(0xC0 | (point >> 6));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (point >> 12));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    }
  }
  return out;
}

std::string printable(std::string_view text, std::size_t limit) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t i = 0;
  // The limit is tested before each character, which is then written whole, so no sequence or
  // escape is cut in half. With limit 200 the text can reach 203 bytes before the note on its
  // size.
  while (i < text.size() && out.size() < limit) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      if (c == '\\') out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (const std::size_t n = c >= 0x80 ? utf8_length(text, i) : 0; n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      // Just one byte is consumed, so decoding resumes at the next: a refused C2 85 comes out as
      // \xC2\x85.
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
      ++i;
    }
  }
  if (i < text.size()) out += "... (" + std::to_string(text.size()) + " bytes in all)";
  return out;
}

namespace {

// The edits that turn a into b (Levenshtein).
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the distance table is enough: after pass i, row[j] is the distance from the first i
  // bytes of a to the first j of b. Bytes are compared, not characters, so a two-byte letter
  // replaced by an ASCII one costs 2.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, since it is the diagonal neighbour of the next column.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string nearest_name(std::string_view name, const std::vector<std::string>& known) {
  std::string nearest;
  std::size_t best = 3;  // more edits than this is no typo
  for (const std::string& candidate : known) {
    if (const std::size_t d = edit_distance(name, candidate); d < best) {
      best = d;
      nearest = candidate;
    }
  }
  return nearest;
}

std::string file_name_of(std::string_view path) {
#if defined(_WIN32)
  const std::size_t cut = path.find_last_of("/\\");
#else
  const std::size_t cut = path.find_last_of('/');
#endif
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  // A path that ends in a separator leaves nothing after the cut, so the whole path is returned
  // instead.
  return std::string(name.empty() ? path : name);
}

bool plain_markup(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    // Bytes from 0x80 up fail whether char is signed (negative) or unsigned (above 0x7e).
    return c >= 0x20 && c <= 0x7e && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
  });
}

std::string xml_escaped(std::string_view raw) {
  if (plain_markup(raw)) return std::string(raw);
  // Valid UTF-8 whatever came in (a Latin-1 file name or header), and no
  // character XML 1.0 forbids: the controls but tab and line feed, and
  // U+FFFE and U+FFFF (EF BF BE, EF BF BF), each shown as U+FFFD.
  const std::string text = to_utf8(raw);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool forbidden = (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') ||
                           (c == '\xEF' && i + 2 < text.size() && text[i + 1] == '\xBF' &&
                            (text[i + 2] == '\xBE' || text[i + 2] == '\xBF'));
    if (forbidden) {
      out += "\xEF\xBF\xBD";
      // Skips two of the three bytes; the loop's own step takes the third.
      if (c == '\xEF') i += 2;
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Bytes of multi-byte characters pass through here one by one; all are 0x80 or above, so
        // none can match a markup character.
        out += c;
    }
  }
  return out;
}

}  // namespace rhofac::tools
