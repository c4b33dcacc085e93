#pragma once
// How messages show the text they quote: file names, names in a scene,
// excerpts of a bad line.
#include <cstddef>
#include <string>
#include <string_view>

namespace bendwise {

// Returns text as it may be shown in a one-line message on a terminal:
// valid UTF-8 printable characters as they are; control characters, invalid
// bytes and invisible format characters (byte-order marks, zero-width and
// direction marks) escaped as \xNN or \uXXXX. Nothing is dropped or cut.
std::string printable(std::string_view text);

// Returns at most max_bytes of the start of text, cut at a character
// boundary, with "..." when it was cut.
std::string excerpt(std::string_view text, std::size_t max_bytes);

// The most bytes of the input a message quotes (a key, a name, a number): a
// file may hold a million-byte one.
constexpr std::size_t quote_bytes = 40;

// Returns the length of the valid UTF-8 sequence at text[i] and its code
// point, or 0 when the byte there starts none (a stray or invalid byte).
std::size_t utf8_sequence(std::string_view text, std::size_t i, unsigned long* code_point);

}  // namespace bendwise
