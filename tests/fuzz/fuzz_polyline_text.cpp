// The polyline text reader on any bytes: it returns finite points or throws
// file_error; anything else (another exception, a crash, a sanitizer report)
// is a fault.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "refhost/file_error.h"
#include "refhost/polyline_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    for (const bendwise::text_polyline& l : bendwise::read_polyline_text(text, "fuzz.txt").lines)
      for (const bendwise::vec3f& p : l.points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
          std::fprintf(stderr, "fuzz_polyline_text: a point that is not finite was accepted\n");
          std::abort();
        }
  } catch (const bendwise::file_error&) {
  }
  return 0;
}
