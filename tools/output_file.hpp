// Writing a whole output file or nothing.
#ifndef RHOFAC_TOOLS_OUTPUT_FILE_HPP
#define RHOFAC_TOOLS_OUTPUT_FILE_HPP

#include <string>
#include <string_view>

namespace rhofac::tools {

// Writes bytes to a temporary file beside path and renames it over path, so
// that readers see the old file or the complete new one, never a part. On
// failure returns false with a message and leaves no temporary file.
bool replace_file(const std::string& path, std::string_view bytes, std::string& error);

// Writes bytes to standard output; false with a message on failure.
bool write_stdout(std::string_view bytes, std::string& error);

}  // namespace rhofac::tools

#endif  // RHOFAC_TOOLS_OUTPUT_FILE_HPP
