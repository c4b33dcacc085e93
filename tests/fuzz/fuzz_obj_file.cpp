// The Wavefront OBJ reader on any bytes: it returns polylines or throws
// file_error; anything else is a fault.
#include <cstdint>
#include <string_view>

#include "refhost/file_error.h"
#include "refhost/obj_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    bendwise::read_obj_text(text, "fuzz.obj");
  } catch (const bendwise::file_error&) {
  }
  return 0;
}
