// List statements of any items, checked byte for byte against a model of
// the record layout written here from the layout rules alone, with the
// numbers' text from the GMP reference renderer in tests/. Input: a stream
// of operations, each an opcode byte and its operands:
//   0 a number (four bytes of bits);
//   1 a text item: a length byte, then that many bytes of any value (CR,
//     LF, NUL and blanks included), so every split position comes up;
//   2 a long text item: two length bytes (up to 400), then the bytes;
//   3 a text item with a negative length;
//   4 the end of the statement, and the start of the next.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "list_statement.hpp"
#include "reference_text.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// One statement laid out by the rules: a record space of 79 after a
// leading blank, numbers charged 15 (16 with their separator blank) and
// right-justified, a number that does not fit starting a new record with
// its blanks, text copied as it is and split where the record is full,
// CR LF after every record.
class Model {
 public:
  explicit Model(std::string& out) : out_(out) {}

  void number(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const std::string text = rhofac::test::reference_text(bits);
    int charge = 15;
    if (separator_) charge = 16;
    separator_ = true;
    pending_ += charge - static_cast<int>(text.size());
    if (charge < space_) {
      put(text);
      space_ -= charge;
    } else {
      out_ += "\r\n";
      put(text);
      space_ = 79 - charge;
    }
  }

  void text(std::string chars) {
    if (pending_ != 1) pending_ = 0;
    while (static_cast<int>(chars.size()) >= space_) {
      put(chars.substr(0, static_cast<std::size_t>(space_)));
      out_ += "\r\n";
      chars.erase(0, static_cast<std::size_t>(space_));
      space_ = 79;
      pending_ = 1;
    }
    put(chars);
    space_ -= static_cast<int>(chars.size());
    separator_ = false;
  }

  void end() {
    out_.append(static_cast<std::size_t>(pending_), ' ');
    out_ += "\r\n";
  }

  // A new statement: a new record with its leading blank.
  void start() {
    pending_ = 1;
    space_ = 79;
    separator_ = false;
  }

 private:
  void put(const std::string& text) {
    out_.append(static_cast<std::size_t>(pending_), ' ');
    out_ += text;
    pending_ = 0;
  }
  std::string& out_;
  int pending_ = 1;
  int space_ = 79;
  bool separator_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rhofac::driver::MemorySink sink;
  rhofac::driver::ListStatement statement;
  std::string expected;
  Model model(expected);
  statement.list_begin(sink);
  std::size_t i = 0;
  auto byte = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
  while (i < size) {
    const int op = byte() % 5;
    switch (op) {
      case 0: {
        std::uint32_t bits = 0;
        for (int b = 0; b < 4; ++b) bits |= std::uint32_t{byte()} << (8 * b);
        float value;
        std::memcpy(&value, &bits, 4);
        statement.list_real32(value);
        model.number(value);
        break;
      }
      case 1:
      case 2: {
        std::size_t length = byte();
        if (op == 2) length = (length << 8 | byte()) % 401;
        std::string text;
        for (std::size_t k = 0; k < length && i < size; ++k) text += static_cast<char>(byte());
        statement.list_text(text.data(), static_cast<std::int32_t>(text.size()));
        model.text(text);
        break;
      }
      case 3:
        statement.list_text("xyz", -static_cast<std::int32_t>(byte()) - 1);
        model.text("");
        break;
      case 4:
        check(statement.list_end() == rhofac::driver::StatementStatus::written);
        model.end();
        statement.list_begin(sink);
        model.start();
        break;
    }
  }
  check(statement.list_end() == rhofac::driver::StatementStatus::written);
  model.end();
  check(sink.bytes() == expected);
  return 0;
}
