// The table file: a text file written through list statements in 1024-byte
// blocks, with the fatal failure reports of the sample driver.
#ifndef RHOFAC_DRIVER_TABLE_FILE_HPP
#define RHOFAC_DRIVER_TABLE_FILE_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "file_system.hpp"
#include "list_statement.hpp"

namespace rhofac::driver {

inline constexpr std::size_t output_block_size = 1024;

// The state a table file passes through, each once.
enum class TableFileState { closed, open, writing, closed_again };

// Every failure is fatal: the report goes to standard error and the process
// ends with status 1, after the termination step has written out and closed
// every table file still open.
class TableFile final : public RecordSink {
 public:
  TableFile(FileSystem& file_system, std::string name);
  ~TableFile() override;
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  // Opens an existing file unchanged or creates a new one; read-write, else
  // read-only, else write-only.
  void open();
  // The bytes of one ended statement. The first cuts a file that existed
  // before the open to length 0; full blocks go to the file as more bytes
  // arrive. Returns written, or file_not_open when the file is not open
  // (and the bytes are dropped); a failure of the file does not return.
  StatementStatus put_statement(std::string_view bytes) override;
  // Writes what is left in the block and releases the handle.
  void close();

  TableFileState state() const noexcept { return state_; }

  // The termination step: writes out and closes every table file still
  // open, reporting failures without ending the process. Runs by itself at
  // process end; callable earlier (a library being unloaded).
  static void terminate_all() noexcept;

 private:
  enum class Operation { open, write, close };
  std::string report(Operation operation, const FileResult& result) const;
  [[noreturn]] void fail(Operation operation, const FileResult& result);
  // Leaves the open list and closes the handle.
  FileResult release();
  // Writes the block's bytes; false with result set on failure. The block is
  // empty afterwards either way: a failed block is dropped whole, the file
  // being cut back to its length before the write, so that it only ever
  // holds whole blocks until the close.
  bool flush_block(FileResult& result);
  void terminate() noexcept;

  FileSystem& file_system_;
  std::string name_;
  TableFileState state_ = TableFileState::closed;
  bool existed_ = false;
  bool read_only_ = false;  // opened by the read-only fallback
  FileHandle handle_ = 0;
  std::unique_ptr<char[]> block_;
  std::size_t block_used_ = 0;
  std::uint64_t file_length_ = 0;  // bytes written since the cut or the creation
};

// The failure report's bytes for an operation on a file, as written to
// standard error: CR LF, "run-time error <code>: <WORD>(<name>)", CR LF,
// "- <text>", CR LF.
std::string failure_report(std::string_view code, std::string_view word, std::string_view name,
                           std::string_view text);

}  // namespace rhofac::driver

#endif  // RHOFAC_DRIVER_TABLE_FILE_HPP
