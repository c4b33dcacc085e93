// The scene document reader on any bytes: it returns a scene or throws
// file_error. A scene it accepts must survive a round trip: written out and
// read again, it writes out to the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "refhost/file_error.h"
#include "refhost/scene_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bendwise::scene_data scene;
  try {
    scene = bendwise::read_scene_document(text, "fuzz.json");
  } catch (const bendwise::file_error&) {
    return 0;
  }
  // An accepted document holds only finite numbers and valid indices, so
  // writing it cannot fail, and what is written must read back.
  const std::string once = bendwise::write_scene_document(scene);
  std::string twice;
  try {
    twice = bendwise::write_scene_document(bendwise::read_scene_document(once, "written.json"));
  } catch (const bendwise::file_error& e) {
    std::fprintf(stderr, "fuzz_scene_document: a written scene does not read back: %s\n", e.what());
    std::abort();
  }
  if (once != twice) {
    std::fprintf(stderr, "fuzz_scene_document: the round trip changed the scene\n");
    std::abort();
  }
  return 0;
}
