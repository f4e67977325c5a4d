// Any 32-bit pattern through the renderer: at most 15 characters of the
// documented form, equal to the GMP reference path of the record tests.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "real32_text.hpp"
#include "reference_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, data, size < 4 ? size : 4);
  char text[rhofac::driver::real32_text_max];
  float value;
  std::memcpy(&value, &bits, 4);
  const std::string rendered(text, rhofac::driver::render_real32(value, text));
  if (!rhofac::test::well_formed(rendered)) std::abort();
  if (rendered != rhofac::test::reference_text(bits)) std::abort();
  return 0;
}
