#include "list_statement.hpp"

#include "real32_text.hpp"

namespace rhofac::driver {
namespace {

constexpr int record_space = 79;  // characters after the leading blank
constexpr int field_width = 15;   // a number, not counting its separator
constexpr std::string_view record_end = "\r\n";

// Builds one statement's records, item by item: the text of the records
// so far and the state of the one being filled.
class RecordBuilder {
 public:
  explicit RecordBuilder(std::string& out) : out_(out) {}

  void number(float value) {
    char text[real32_text_max];
    const int length = static_cast<int>(render_real32(value, text));
    int charge = field_width;
    if (separator_) {
      charge = field_width + 1;
    } else {
      separator_ = true;
    }
    pending_ += charge - length;
    if (charge < space_left_) {
      space_left_ -= charge;
    } else {
      // The separator and fill blanks start the next record, with no
      // leading blank of their own.
      out_.append(record_end);
      space_left_ = record_space - charge;
    }
    write(text, static_cast<std::size_t>(length));
  }

  void text(const char* chars, std::size_t length) {
    if (pending_ != 1) pending_ = 0;  // only a record's leading blank survives
    // space_left_ is at least 1 here: every item leaves part of the record.
    while (length >= static_cast<std::size_t>(space_left_)) {
      const auto piece = static_cast<std::size_t>(space_left_);
      write(chars, piece);
      out_.append(record_end);
      chars += piece;
      length -= piece;
      space_left_ = record_space;
      pending_ = 1;
    }
    write(chars, length);
    space_left_ -= static_cast<int>(length);
    separator_ = false;
  }

  void end() {
    out_.append(static_cast<std::size_t>(pending_), ' ');
    out_.append(record_end);
  }

 private:
  void write(const char* chars, std::size_t length) {
    out_.append(static_cast<std::size_t>(pending_), ' ');
    out_.append(chars, length);
    pending_ = 0;
  }

  std::string& out_;
  int pending_ = 1;  // the leading blank
  int space_left_ = record_space;
  bool separator_ = false;
};

}  // namespace

void ListStatement::list_begin(RecordSink& file) {
  file_ = &file;
  items_.clear();
  text_.clear();
}

void ListStatement::list_text(const char* text, std::int32_t length) {
  const std::size_t size = length > 0 && text != nullptr ? static_cast<std::size_t>(length) : 0;
  items_.push_back(Item{true, 0.0f, text_.size(), size});
  text_.append(text == nullptr ? "" : text, size);
}

void ListStatement::list_text(std::string_view text) {
  items_.push_back(Item{true, 0.0f, text_.size(), text.size()});
  text_.append(text);
}

void ListStatement::list_real32(float value) { items_.push_back(Item{false, value, 0, 0}); }

void ListStatement::lay_out(std::string& records) const {
  RecordBuilder builder(records);
  for (const Item& item : items_) {
    if (item.is_text) {
      builder.text(text_.data() + item.text_offset, item.text_length);
    } else {
      builder.number(item.value);
    }
  }
  builder.end();
}

StatementStatus ListStatement::list_end() {
  if (file_ == nullptr) return StatementStatus::not_begun;
  records_.clear();
  lay_out(records_);
  RecordSink& file = *file_;
  file_ = nullptr;
  items_.clear();
  text_.clear();
  return file.put_statement(records_);
}

}  // namespace rhofac::driver
