#include "plugin/plugin_uuid.h"

#include <stdint.h>

namespace bendwise {

// Zero-initialised static storage: holds zeros until the initialiser below runs.
uuid_value plugin_uuid;

namespace {

// '1'..'9' -> 1..9, 'A'..'F' and 'a'..'f' -> 10..15, anything else (even '0') -> 0.
uint32_t digit_value(char c) {
  if (c >= '1' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  return 0;
}

// Accumulates the digits at [first, first + count) into word, most significant first.
uint32_t take_digits(uint32_t word, const char* text, int first, int count) {
  for (int i = first; i < first + count; ++i) word = word * 16u + digit_value(text[i]);
  return word;
}

// The module's one static initialiser of its own.
struct plugin_uuid_initialiser {
  plugin_uuid_initialiser() { plugin_uuid = parse_uuid(plugin_uuid_text); }
};
plugin_uuid_initialiser initialise_plugin_uuid;

}  // namespace

uuid_value parse_uuid(const char* text) {
  uuid_value id{0, 0, 0, 0};
  id.w0 = take_digits(0, text, 0, 8);
  id.w1 = take_digits(take_digits(0, text, 9, 4), text, 14, 4);
  id.w2 = take_digits(take_digits(0, text, 19, 4), text, 24, 4);
  id.w3 = take_digits(0, text, 28, 8);
  return id;
}

}  // namespace bendwise
