#pragma once
// The encodings the text readers (polyline text, OBJ, scene documents) take.
// How messages show what they quote is refhost/text/printable_text.h.
//
// Readers take UTF-8, with or without a byte-order mark, and UTF-16 with a
// byte-order mark (converted to UTF-8). Text that is UTF-32, or that looks
// like UTF-16 without a byte-order mark (NUL bytes in every other place), is
// refused with a message that says so, rather than read as garbage.
#include <string>
#include <string_view>

#include "refhost/text/printable_text.h"

namespace bendwise {

// Text as UTF-8: a view into the bytes read (a UTF-8 byte-order mark
// stepped over) or into the conversion of UTF-16 that it owns.
class utf8_text {
 public:
  // Throws file_error naming file for UTF-32, unmarked UTF-16 or UTF-16
  // that is not well formed.
  utf8_text(std::string_view bytes, const std::string& file);
  utf8_text(const utf8_text&) = delete;
  utf8_text& operator=(const utf8_text&) = delete;
  // Returns the text; it lives as long as this object and the bytes given.
  std::string_view view() const { return view_; }

 private:
  std::string converted_;
  std::string_view view_;
};

// Returns text as UTF-8 in a string of its own (see utf8_text).
std::string text_as_utf8(std::string_view text, const std::string& file);

// Returns the encoding's name when bytes start as a text encoding that no
// reader takes ("UTF-32 text", "UTF-16 text without a byte-order mark"), else
// empty.
std::string refused_encoding(std::string_view bytes);

}  // namespace bendwise
