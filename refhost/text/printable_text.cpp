/*
 * Decodes UTF-8 one character at a time to show it with unseen or broken parts escaped. printable
 * steps through the text by the lengths utf8_sequence returns and chooses by code point. excerpt
 * decodes nothing: it looks only at the bits that mark a continuation byte.
 */
#include "refhost/text/printable_text.h"

#include <cstdio>

namespace bendwise {
namespace {

unsigned byte(std::string_view t, std::size_t i) { return static_cast<unsigned char>(t[i]); }

// Invisible characters that would hide in a message, or reorder it.
bool invisible(unsigned long c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0xAD || c == 0xFEFF || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFFFE || c == 0xFFFF;
}

}  // namespace

// i must be below t.size(). code_point is left as it was when the result is 0.
std::size_t utf8_sequence(std::string_view t, std::size_t i, unsigned long* code_point) {
  const unsigned b0 = byte(t, i);
  std::size_t n = 0;
  unsigned long c = 0, least = 0;
  if (b0 < 0x80) {
    *code_point = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, c = b0 & 0x1F, least = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, c = b0 & 0x0F, least = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, c = b0 & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (i + n > t.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned b = byte(t, i + k);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  // Rejects a character written in more bytes than it needs: E0 80 AF decodes to 0x2F, below the
  // 0x800 where three bytes begin.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *code_point = c;
  return n;
}

std::string printable(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  char b[32];
  for (std::size_t i = 0; i < t.size();) {
    unsigned long c = 0;
    const std::size_t n = utf8_sequence(t, i, &c);
    if (n == 0) {
      std::snprintf(b, sizeof b, "\\x%02X", byte(t, i));
      out += b;
      // Only one byte is passed over, so a valid character right after it is still read.
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(b, sizeof b, "\\x%02X", static_cast<unsigned>(c));
      out += b;
    } else if (invisible(c)) {
      std::snprintf(b, sizeof b, "\\u%04lX", c);
      out += b;
    } else {
      out.append(t.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string excerpt(std::string_view t, std::size_t max_bytes) {
  if (t.size() <= max_bytes) return std::string(t);
  // Cutting "a€" (61 E2 82 AC) at 2 lands on 82, steps back to E2 and gives "a...". The dots come
  // on top of max_bytes.
  std::size_t end = max_bytes;
  // Back to the start of a character: never inside a UTF-8 sequence.
  while (end > 0 && (byte(t, end) & 0xC0) == 0x80 && max_bytes - end < 3) --end;
  return std::string(t.substr(0, end)) + "...";
}

}  // namespace bendwise
