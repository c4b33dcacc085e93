/*
 * Converts identifiers between four 32-bit words and dashed hex text. Both directions take the
 * digits from w0 to w3, most significant first, so a value written and read back gives the same
 * words.
 */
#include "refhost/host/uuid_text.h"

#include <cstdio>

namespace bendwise {

std::string uuid_to_text(const uuid_value& u) {
  char buf[40];
  // The middle words are split into halves: w1 = 0xA7D24CA3 prints as A7D2-4CA3, and the low half
  // of w2 joins w3 in the last group.
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%04X%08X", static_cast<unsigned>(u.w0),
                static_cast<unsigned>(u.w1 >> 16), static_cast<unsigned>(u.w1 & 0xFFFFu),
                static_cast<unsigned>(u.w2 >> 16), static_cast<unsigned>(u.w2 & 0xFFFFu), static_cast<unsigned>(u.w3));
  return buf;
}

std::optional<uuid_value> uuid_from_text(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::uint32_t words[4] = {0, 0, 0, 0};
  int digit_index = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (ch != '-') return std::nullopt;
      continue;
    }
    unsigned v;
    if (ch >= '0' && ch <= '9') v = static_cast<unsigned>(ch - '0');
    else if (ch >= 'A' && ch <= 'F') v = static_cast<unsigned>(ch - 'A' + 10);
    else if (ch >= 'a' && ch <= 'f') v = static_cast<unsigned>(ch - 'a' + 10);
    else return std::nullopt;
    // digit_index leaves out the dashes, so eight digits fill each word: the character at i = 9 is
    // digit 8 and starts words[1]. The length check keeps the index within words[3].
    std::uint32_t& w = words[digit_index / 8];
    w = (w << 4) | v;
    ++digit_index;
  }
  return uuid_value{words[0], words[1], words[2], words[3]};
}

}  // namespace bendwise
