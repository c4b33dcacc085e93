/*
 * Fetches the string table afresh on every call, and fails with a different message for a missing
 * table than for a missing text.
 */
#include "command/texts.h"

#include "numerics/failure.h"

namespace bendwise {

const char* text_for(text_resource* resource, const char* key) {
  string_table* table = resource->get_string_table(0);
  if (table == nullptr) fail_run("the text resource has no string table");
  const char* text = table->lookup(key);
  if (text == nullptr) fail_run("the string table lacks a text the command needs");
  return text;
}

}  // namespace bendwise
