// Numbers in the fields of a readings file as crews and instruments write
// them: reals with a decimal point or comma, whole numbers, and the marks
// of a reading not taken. Text in, values out: no files.
#ifndef RHOFAC_IO_FIELDS_HPP
#define RHOFAC_IO_FIELDS_HPP

#include <cstdint>
#include <optional>
#include <string_view>

namespace rhofac::tools {

// text without the blanks and tabs around it.
std::string_view trimmed(std::string_view text);

// A real in a field: blanks around it allowed; a decimal comma where the
// delimiter is not a comma. nullopt unless it is a finite number. The
// decimal value is divided by 10^shift before it is rounded to a double,
// so 11.8 mV is exactly the double nearest 0.0118 V.
std::optional<double> field_real(std::string_view text, char delimiter, int shift = 0);
// A decimal written with a comma for its point, as a file of semicolons
// or tabs has it ("4,1"): the same digits with a point ("4.1"), the
// blanks around them dropped, into out; false for anything else (a file
// of commas, text, a number with a point already), out then untouched.
bool comma_decimal(std::string_view text, char delimiter, std::string& out);
// A whole number in a field, blanks around it allowed.
std::optional<std::int64_t> field_integer_in_full(std::string_view text);
// The same, false where there is none. Its value comes back through a
// reference: an optional returned from here went through memory in pieces
// and was read back whole, which stalled the loop over the readings.
inline bool field_integer(std::string_view text, std::int64_t& value) {
  // Station and line numbers as written: a few digits, perhaps a minus,
  // read here in the caller's loop.
  if (!text.empty() && text.size() <= 18) {
    const bool negative = text.front() == '-';
    std::int64_t n = 0;
    std::size_t i = negative ? 1 : 0;
    bool digits = i < text.size();
    for (; i < text.size() && digits; ++i) {
      const auto digit = static_cast<unsigned>(text[i] - '0');
      digits = digit <= 9;
      n = n * 10 + digit;
    }
    if (digits) {
      value = negative ? -n : n;
      return true;
    }
  }
  const std::optional<std::int64_t> full = field_integer_in_full(text);
  if (full) value = *full;
  return full.has_value();
}

// A field that is a plain decimal as instruments write them ([-+]digits,
// a point or, where the delimiter is not a comma, a decimal comma, then
// digits; no blanks, no exponent, at most 15 significant digits, not
// zero), read with the value field_real gives and with the text
// plain_text writes for that value, both found from the digits alone: at
// most 15 significant digits name one double, and no shorter decimal names
// the same one. False for anything else, which field_real and plain_text
// then take. out holds at least plain_text_max bytes (those past the text
// may be written too). Without a unit shift, decimal (where given) gets
// the digits and how many follow the point, for sums in decimal.
struct DecimalDigits {
  std::int64_t digits = 0;  // signed; the value is digits / 10^places
  int places = -1;          // -1: not known
};
bool quick_decimal(std::string_view text, char delimiter, int shift, double& value, char* out,
                   int& length, DecimalDigits* decimal = nullptr) noexcept;

// What a spreadsheet or an instrument writes for a reading not taken: an
// empty field, NA, N/A, nan, *, - or -- in any case, blanks around allowed.
bool is_missing_mark(std::string_view text);
// The same, asked of every reading cell: most are numbers, and a digit or
// a point first (after a minus) says so at once.
inline bool is_missing(std::string_view text) {
  if (!text.empty()) {
    const char first = text.size() > 1 && text.front() == '-' ? text[1] : text.front();
    if ((first >= '0' && first <= '9') || first == '.') return false;
  }
  return is_missing_mark(text);
}

}  // namespace rhofac::tools

#endif  // RHOFAC_IO_FIELDS_HPP
