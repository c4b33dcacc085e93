#include "command/texts.h"

#include <stdexcept>
#include <string>

namespace bendwise {

const char* text_for(text_resource* resource, const char* key) {
  string_table* table = resource->get_string_table(0);
  if (table == nullptr) throw std::runtime_error("the text resource has no string table");
  const char* text = table->lookup(key);
  if (text == nullptr) throw std::runtime_error(std::string("no text for ") + key);
  return text;
}

}  // namespace bendwise
