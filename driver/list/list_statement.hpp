// List statements: text items and floats laid out as fixed-format records.
//
// A statement collects items and lays them out when it ends: records of at
// most 79 characters after a leading blank, floats right-justified in
// 15-character fields (see render_real32) with one separator blank between
// two numbers, at most four numbers a record, text copied as it is and split
// across records when it does not fit, CR LF after every record.
#ifndef RHOFAC_DRIVER_LIST_STATEMENT_HPP
#define RHOFAC_DRIVER_LIST_STATEMENT_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rhofac::driver {

// What became of an ended statement.
enum class StatementStatus {
  written,        // the sink took every byte
  not_begun,      // list_end without list_begin: nothing to write
  file_not_open,  // the table file is not open for writing (not yet, or no longer)
};

// Where a statement's records go: the table file, or memory in tests.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // Takes every byte of one ended statement, each record followed by CR LF.
  virtual StatementStatus put_statement(std::string_view bytes) = 0;
};

// A sink that keeps everything in memory.
class MemorySink final : public RecordSink {
 public:
  StatementStatus put_statement(std::string_view bytes) override {
    bytes_.append(bytes);
    return StatementStatus::written;
  }
  const std::string& bytes() const noexcept { return bytes_; }

 private:
  std::string bytes_;
};

class ListStatement {
 public:
  // Starts a statement on file; a statement still open is dropped.
  void list_begin(RecordSink& file);
  // Adds a text item of length characters, copied now; a negative length
  // adds an empty item.
  void list_text(const char* text, std::int32_t length);
  void list_text(std::string_view text);
  // Adds a float item.
  void list_real32(float value);
  // Lays the items out, hands the records to the file and ends the
  // statement. Returns the file's status, or not_begun.
  StatementStatus list_end();

  // The records of the items added so far, as list_end would lay them out.
  void lay_out(std::string& records) const;

 private:
  struct Item {
    bool is_text;
    float value;
    std::size_t text_offset;
    std::size_t text_length;
  };
  RecordSink* file_ = nullptr;
  std::vector<Item> items_;
  std::string text_;     // characters of the text items, back to back
  std::string records_;  // reused for every statement's layout
};

}  // namespace rhofac::driver

#endif  // RHOFAC_DRIVER_LIST_STATEMENT_HPP
