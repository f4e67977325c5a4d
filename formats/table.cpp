/*
 * Writes a table of floats as list statements, CSV, JSON or hexadecimal bit patterns, with one
 * writer class for each, chosen by make_table_writer(). A writer takes the header in begin(), then
 * blocks of station records, and is closed by end(); each block goes out as it arrives. List and
 * hex treat the header as one more record, while CSV makes column titles of it and JSON a list of
 * distances. JSON alone may ask for the records again, to list the values it wrote as null. In
 * each record, field 0 is the station, field 1 the position, and the line values follow.
 */
#include "formats/table.hpp"

#include <bit>
#include <charconv>
#include <nlohmann/json.hpp>
#include <string>

#include "list_statement.hpp"
#include "numbers/numbers.hpp"

namespace rhofac::tools {
namespace {

const char* values_name(Values values) {
  switch (values) {
    case Values::point_dipole:
      return "point_dipole";
    case Values::exact_dipole:
      return "exact_dipole";
    case Values::relative_difference:
      return "relative_difference";
  }
  // Reached only by a value outside the three enumerators; with no default above, a compiler can
  // warn when a new one is not handled.
  return "";
}

void put_float(OutputStream& out, float value) {
  char text[float_text_max];
  out.put(std::string_view(text, static_cast<std::size_t>(float_text(value, text))));
}

// A float's exact value as a JSON number: the double it converts to, by
// the one JSON rule for reals, so the float comes back bit for bit.
void put_json_number(OutputStream& out, float value) {
  char text[json_real_max];
  out.put(std::string_view(text,
                           static_cast<std::size_t>(json_real(static_cast<double>(value), text))));
}

// Formats that write every record, the header included, the same way.
class RecordWriter : public TableWriter {
 public:
  // Copies the field count, so the shape is not needed after construction.
  RecordWriter(OutputStream& out, const TableShape& shape) : out_(out), fields_(shape.fields) {}
  void begin(const float* header) override { record(header); }
  void records(std::int64_t, const float* values, std::int64_t count) override {
    // Records lie one after another, fields_ floats each, so record r starts r * fields_ floats
    // in.
    for (std::int64_t r = 0; r < count; ++r) record(values + r * fields_);
  }
  void end() override {}

 protected:
  virtual void record(const float* values) = 0;
  OutputStream& out_;
  std::int64_t fields_;
};

// Formats each record as one list statement. The writer is itself the sink: list_begin() is given
// *this, and the finished bytes come back through put_statement() to the output.
class ListWriter final : public RecordWriter, private driver::RecordSink {
 public:
  using RecordWriter::RecordWriter;

 private:
  void record(const float* values) override {
    statement_.list_begin(*this);
    for (std::int64_t f = 0; f < fields_; ++f) statement_.list_real32(values[f]);
    statement_.list_end();
  }
  driver::StatementStatus put_statement(std::string_view bytes) override {
    out_.put(bytes);
    return driver::StatementStatus::written;
  }
  driver::ListStatement statement_;
};

// Keeps references to the layout and the shape, which have to outlive the writer.
class CsvWriter final : public TableWriter {
 public:
  CsvWriter(OutputStream& out, const Layout& layout, const TableShape& shape, Values values)
      : out_(out), layout_(layout), shape_(shape), values_(values) {}
  void begin(const float* header) override {
    const char* name = values_ == Values::relative_difference ? "dK" : "K";
    out_.put("station,position");
    // Starts at 2 because the titles of fields 0 and 1 are already written.
    for (std::int64_t f = 2; f < shape_.fields; ++f) {
      out_.put(',');
      out_.put(name);
      out_.put("(y=");
      put_float(out_, header[f]);
      out_.put(')');
    }
    // CRLF ends each row, as RFC 4180 has it for CSV.
    out_.put("\r\n");
  }
  void records(std::int64_t first_record, const float* values, std::int64_t count) override {
    for (std::int64_t r = 0; r < count; ++r) {
      const float* record = values + r * shape_.fields;
      // Records count from 1, so record 1 is the first station: with first = 10 and step = 2,
      // records 1, 2 and 3 are stations 10, 12 and 14. Field 0 of the record is not used.
      put_integer(out_, layout_.first + (first_record + r - 1) * std::int64_t{shape_.step});
      for (std::int64_t f = 1; f < shape_.fields; ++f) {
        out_.put(',');
        put_float(out_, record[f]);
      }
      out_.put("\r\n");
    }
  }
  void end() override {}

 private:
  OutputStream& out_;
  const Layout& layout_;
  const TableShape& shape_;
  Values values_;
};

// Builds one JSON object piece by piece. Its state says how far the text has come, so that
// brackets and commas fit whether or not there are records or non-finite values.
class JsonWriter final : public TableWriter {
 public:
  JsonWriter(OutputStream& out, const Layout& layout, const TableShape& shape, Values values)
      : out_(out), layout_(layout), shape_(shape), values_(values) {}

  void begin(const float* header) override {
    out_.put("{\"layout\": ");
    out_.put(layout_json(layout_));
    out_.put(",\n \"station_step\": ");
    put_integer(out_, shape_.step);
    out_.put(",\n \"values\": \"");
    out_.put(values_name(values_));
    out_.put("\",\n \"line_distances\": [");
    for (std::int64_t f = 2; f < shape_.fields; ++f) {
      if (f > 2) out_.put(", ");
      value(header[f]);
    }
    // Copied because open_list() reads the header after the records, when the caller's pointer may
    // no longer hold.
    header_ = std::vector<float>(header, header + shape_.fields);
    out_.put("],\n \"records\": [");
  }

  void records(std::int64_t first_record, const float* values, std::int64_t count) override {
    for (std::int64_t r = 0; r < count; ++r) {
      const float* record = values + r * shape_.fields;
      // Goes by the record's number in the whole table, not its place in the block, so that only
      // the very first record lacks the comma.
      out_.put(first_record + r == 1 ? "\n  {\"station\": " : ",\n  {\"station\": ");
      put_integer(out_, layout_.first + (first_record + r - 1) * std::int64_t{shape_.step});
      out_.put(", \"position\": ");
      value(record[1]);
      out_.put(", \"k\": [");
      for (std::int64_t f = 2; f < shape_.fields; ++f) {
        if (f > 2) out_.put(", ");
        value(record[f]);
      }
      out_.put("]}");
    }
  }

  // The non-finite values are listed after the records, found by a second
  // pass, so that not even their list is held in memory.
  bool needs_replay() override {
    // Opening the list here makes the answer true once at most: asked again after the second pass,
    // it finds the list open and says no.
    const bool needed = any_non_finite_ && !list_open_;
    if (needed) open_list();
    return needed;
  }
  void replay(std::int64_t first_record, const float* values, std::int64_t count) override {
    // Does nothing if needs_replay() has already opened the list.
    open_list();
    for (std::int64_t r = 0; r < count; ++r) {
      const float* record = values + r * shape_.fields;
      // Field 0 is passed over, since the station is written as an integer and cannot have become
      // null.
      for (std::int64_t f = 1; f < shape_.fields; ++f) {
        if (!is_finite(record[f])) list_non_finite(first_record + r, f, record[f]);
      }
    }
  }

  void end() override {
    // Without non-finite values the list has not been opened yet; it is opened here and closed
    // empty, so the key is always present.
    open_list();
    out_.put(listed_ ? "\n ]}\n" : "]}\n");
  }

 private:
  // JSON has no NaN or infinity. Writing null loses which of them it was, so the flag set here
  // asks for the second pass that names it.
  void value(float v) {
    if (is_finite(v)) {
      put_json_number(out_, v);
    } else {
      out_.put("null");
      any_non_finite_ = true;
    }
  }
  // Closes the records and opens the list, with the header's entries first.
  void open_list() {
    if (list_open_) return;
    list_open_ = true;
    // With more than one record in the shape the bracket goes on a line of its own; otherwise it
    // closes the empty list on the same line.
    out_.put(shape_.records > 1 ? "\n ],\n \"non_finite\": [" : "],\n \"non_finite\": [");
    for (std::int64_t f = 2; f < shape_.fields; ++f) {
      const float v = header_[static_cast<std::size_t>(f)];
      // The header's entries are listed as record 0, station records from 1.
      if (!is_finite(v)) list_non_finite(0, f, v);
    }
  }
  void list_non_finite(std::int64_t record, std::int64_t field, float v) {
    // listed_ tells the first entry, which has no comma before it, from the later ones, whether
    // they come from the header or a record.
    out_.put(listed_ ? ",\n  {\"record\": " : "\n  {\"record\": ");
    listed_ = true;
    put_integer(out_, record);
    out_.put(", \"field\": ");
    put_integer(out_, field);
    // Quoted, because the text of a non-finite value is not a JSON number.
    out_.put(", \"value\": \"");
    put_float(out_, v);
    out_.put("\"}");
  }

  OutputStream& out_;
  const Layout& layout_;
  const TableShape& shape_;
  Values values_;
  std::vector<float> header_;
  bool any_non_finite_ = false;
  bool list_open_ = false;
  bool listed_ = false;
};

class HexWriter final : public RecordWriter {
 public:
  using RecordWriter::RecordWriter;

 private:
  void record(const float* values) override {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (std::int64_t f = 0; f < fields_; ++f) {
      char text[9];
      std::uint32_t pattern = std::bit_cast<std::uint32_t>(values[f]);
      // Fills the eight digits from the right, taking the lowest four bits each time, so leading
      // zeros stay: 1.0 gives 3F800000.
      for (int i = 7; i >= 0; --i, pattern >>= 4) text[i] = digits[pattern & 0xF];
      // The ninth character separates the values, or ends the line after the last field.
      text[8] = f + 1 < fields_ ? ' ' : '\n';
      out_.put(std::string_view(text, 9));
    }
  }
};

}  // namespace

void put_integer(OutputStream& out, std::int64_t value) {
  // The longest 64-bit value, the lowest negative one, takes 20 characters, so to_chars cannot run
  // out of room.
  char text[24];
  out.put(std::string_view(
      text, static_cast<std::size_t>(std::to_chars(text, text + sizeof text, value).ptr - text)));
}

std::string layout_json(const Layout& layout) {
  // The same conversion as in put_json_number(), so the floats of the layout read back exactly as
  // well.
  auto real = [](float value) {
    char text[json_real_max];
    return std::string(text, static_cast<std::size_t>(json_real(static_cast<double>(value), text)));
  };
  // The keys stand in alphabetical order and the object has no spaces or line breaks.
  return "{\"a_station\":" + std::to_string(layout.a_station) + ",\"ab\":" + real(layout.ab) +
         ",\"first\":" + std::to_string(layout.first) + ",\"last\":" + std::to_string(layout.last) +
         ",\"line_spacing\":" + real(layout.line_spacing) +
         ",\"lines\":" + std::to_string(layout.lines) + ",\"mn\":" + real(layout.mn) +
         ",\"station_spacing\":" + real(layout.station_spacing) + ",\"unit\":" + real(layout.unit) +
         "}";
}

std::unique_ptr<TableWriter> make_table_writer(TableFormat format, OutputStream& out,
                                               const Layout& layout, const TableShape& shape,
                                               Values values) {
  switch (format) {
    case TableFormat::list:
      return std::make_unique<ListWriter>(out, shape);
    case TableFormat::csv:
      return std::make_unique<CsvWriter>(out, layout, shape, values);
    case TableFormat::json:
      return std::make_unique<JsonWriter>(out, layout, shape, values);
    case TableFormat::hex:
      // Hex leaves the switch for the return below it, so the function returns a writer on every
      // path.
      break;
  }
  return std::make_unique<HexWriter>(out, shape);
}

}  // namespace rhofac::tools
