// Any sequence of text items and numbers through one list statement. Input:
// a stream of items, each an opcode byte and its operands: 0 a number (four
// bytes of bits), 1 a text item (a length byte, then that many bytes, mapped
// to lower-case letters so that they cannot be taken for CR, LF, blanks or
// digits), 2 a text item with a negative length.
// Checks: every record ends in CR LF and holds at most 80 characters; a
// record holds at most four numbers unless the statement has an empty text
// item (which drops the separator charge of the next number); the numbers
// appear whole, in order, as rendered.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/list_statement.hpp"
#include "driver/real32_text.hpp"

namespace {
void check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rhofac::driver::MemorySink sink;
  rhofac::driver::ListStatement statement;
  statement.list_begin(sink);
  std::string numbers;
  bool empty_text = false;
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t op = data[i++] % 3;
    if (op == 0) {
      std::uint32_t bits = 0;
      for (int b = 0; b < 4 && i < size; ++b) bits |= std::uint32_t{data[i++]} << (8 * b);
      float value;
      static_assert(sizeof value == sizeof bits);
      __builtin_memcpy(&value, &bits, 4);
      statement.list_real32(value);
      char text[rhofac::driver::real32_text_max];
      numbers.append(text, rhofac::driver::render_real32(value, text));
    } else if (op == 1) {
      const std::size_t length = i < size ? data[i++] : 0;
      std::string text;
      for (std::size_t k = 0; k < length && i < size; ++k) {
        text += static_cast<char>('a' + data[i++] % 26);
      }
      empty_text = empty_text || text.empty();
      statement.list_text(text.data(), static_cast<std::int32_t>(text.size()));
    } else {
      statement.list_text("xyz", -static_cast<std::int32_t>(i < size ? data[i++] : 1) - 1);
      empty_text = true;
    }
  }
  check(statement.list_end() == 0);

  const std::string& bytes = sink.bytes();
  std::string seen;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", start);
    check(end != std::string::npos);
    const std::string record = bytes.substr(start, end - start);
    check(record.size() <= 80);
    check(record.find_first_of("\r\n") == std::string::npos);
    int in_record = 0;
    bool in_number = false;
    for (char c : record) {
      const bool part = c != ' ' && !(c >= 'a' && c <= 'z');
      if (part) seen += c;
      if (part && !in_number) ++in_record;
      in_number = part;
    }
    check(empty_text || in_record <= 4);
    start = end + 2;
  }
  check(seen == numbers);
  return 0;
}
