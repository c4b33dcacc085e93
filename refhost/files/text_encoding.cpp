/*
 * Turns the bytes of a text into UTF-8 or throws a file_error. The constructor steps over a UTF-8
 * mark, then asks refused_encoding about UTF-32 and unmarked UTF-16, and then either keeps a view
 * of the caller's bytes or converts marked UTF-16 unit by unit through append_utf8. Unmarked bytes
 * are not checked for being valid UTF-8.
 */
#include "refhost/files/text_encoding.h"

#include <cstdio>

#include "refhost/files/file_error.h"

namespace bendwise {
namespace {

// The cast keeps bytes from 0x80 up positive where char is signed, so comparisons with 0xFF and
// the shifts work.
unsigned byte(std::string_view t, std::size_t i) { return static_cast<unsigned char>(t[i]); }

void append_utf8(std::string& out, unsigned long c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool utf32_marked(std::string_view t) {
  return t.size() >= 4 && ((byte(t, 0) == 0xFF && byte(t, 1) == 0xFE && byte(t, 2) == 0 && byte(t, 3) == 0) ||
                           (byte(t, 0) == 0 && byte(t, 1) == 0 && byte(t, 2) == 0xFE && byte(t, 3) == 0xFF));
}

// Unmarked UTF-16 of mostly ASCII text: among the first bytes, NULs in every
// other place and nowhere else. (Text of our formats is mostly ASCII.)
bool looks_like_unmarked_utf16(std::string_view t) {
  // Rounded down to an even count, so even and odd places are equally many.
  const std::size_t n = std::min<std::size_t>(t.size(), 256) & ~std::size_t(1);
  if (n < 4) return false;
  std::size_t even_nul = 0, odd_nul = 0;
  for (std::size_t i = 0; i < n; ++i) (i % 2 ? odd_nul : even_nul) += t[i] == '\0' ? 1 : 0;
  const std::size_t half = n / 2;
  // Three quarters is enough, which leaves room for some non-ASCII characters: of 10 odd places, 8
  // must be NUL, and no even one may be.
  return (odd_nul * 4 >= half * 3 && even_nul == 0) || (even_nul * 4 >= half * 3 && odd_nul == 0);
}

}  // namespace

std::string refused_encoding(std::string_view t) {
  // Must come before the UTF-16 test: the little-endian UTF-32 mark FF FE 00 00 starts with the
  // UTF-16 mark FF FE.
  if (utf32_marked(t)) return "UTF-32 text";
  const bool marked16 = t.size() >= 2 && ((byte(t, 0) == 0xFF && byte(t, 1) == 0xFE) ||
                                          (byte(t, 0) == 0xFE && byte(t, 1) == 0xFF));
  if (!marked16 && looks_like_unmarked_utf16(t)) return "UTF-16 text without a byte-order mark";
  return std::string();
}

utf8_text::utf8_text(std::string_view t, const std::string& file) {
  view_ = t;
  if (t.size() >= 3 && byte(t, 0) == 0xEF && byte(t, 1) == 0xBB && byte(t, 2) == 0xBF) {
    view_ = t.substr(3);
    return;
  }
  const std::string refused = refused_encoding(t);
  if (!refused.empty())
    throw file_error(file, 0, "is " + refused + "; save it as UTF-8 (or as UTF-16 with a byte-order mark)");
  const bool le = t.size() >= 2 && byte(t, 0) == 0xFF && byte(t, 1) == 0xFE;
  const bool be = t.size() >= 2 && byte(t, 0) == 0xFE && byte(t, 1) == 0xFF;
  if (!le && !be) return;
  if (t.size() % 2 != 0) throw file_error(file, 0, "UTF-16 text of an odd number of bytes");
  converted_.reserve(t.size() / 2 + 1);
  long long line = 1;
  for (std::size_t i = 2; i < t.size(); i += 2) {
    const unsigned long unit = le ? byte(t, i) | (byte(t, i + 1) << 8) : (byte(t, i) << 8) | byte(t, i + 1);
    unsigned long c = unit;
    if (unit >= 0xD800 && unit < 0xDC00) {
      if (i + 3 >= t.size()) throw file_error(file, line, "UTF-16 text ends inside a character");
      const unsigned long low = le ? byte(t, i + 2) | (byte(t, i + 3) << 8) : (byte(t, i + 2) << 8) | byte(t, i + 3);
      if (low < 0xDC00 || low >= 0xE000) throw file_error(file, line, "UTF-16 text with a broken surrogate pair");
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, which
      // append_utf8 writes as F0 9F 98 80.
      c = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (unit >= 0xDC00 && unit < 0xE000) {
      throw file_error(file, line, "UTF-16 text with a broken surrogate pair");
    }
    if (c == '\n') ++line;
    append_utf8(converted_, c);
  }
  // Set only after the last append, since growing converted_ can move its characters.
  view_ = converted_;
}

std::string text_as_utf8(std::string_view text, const std::string& file) {
  const utf8_text t(text, file);
  // Copied out because the view may point into t, which ends here.
  return std::string(t.view());
}

}  // namespace bendwise
