#pragma once
// The module's own string tables, read from the resource files, for hosts that
// run the command in this process (no module is loaded to serve them).
#include <string>

#include "refhost/files/file_error.h"
#include "refhost/host/ref_text_resource.h"
#include "refhost/xml/string_table_xml.h"

namespace bendwise::testing {

inline string_pairs module_table(const char* file) {
  const std::string bytes = read_whole_file(std::string(BENDWISE_SOURCE_DIR) + "/resources/" + file);
  return parse_string_table_xml(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
// Returns the English table (parsed once).
inline const string_pairs& english_texts() {
  static const string_pairs t = module_table("strings.en.xml");
  return t;
}
// Returns the Japanese table (parsed once).
inline const string_pairs& japanese_texts() {
  static const string_pairs t = module_table("strings.ja.xml");
  return t;
}

}  // namespace bendwise::testing
