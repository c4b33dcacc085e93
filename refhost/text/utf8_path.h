#pragma once
// File names are UTF-8 inside refhost on every platform. On Windows the
// narrow file functions take the system's ANSI code page, which cannot name
// "中文.txt" and turns "é" into another byte or "?": every file is reached
// there through the wide-character functions, its name converted from UTF-8.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace bendwise {

#if defined(_WIN32)
// Returns text (UTF-8) as UTF-16; invalid UTF-8 gives an empty string.
inline std::wstring utf16_of(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

// Returns UTF-16 text as UTF-8 (a lone surrogate becomes U+FFFD).
inline std::string utf8_of(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &text[0], n, nullptr, nullptr);
  return text;
}
#endif

// The filesystem path a UTF-8 name names.
inline std::filesystem::path path_of(const std::string& utf8) {
#if defined(_WIN32)
  return std::filesystem::path(utf16_of(utf8));
#else
  return std::filesystem::path(utf8);
#endif
}

// The UTF-8 name of a filesystem path.
inline std::string name_of(const std::filesystem::path& p) {
#if defined(_WIN32)
  return utf8_of(p.wstring());
#else
  return p.string();
#endif
}

// Returns the extension of the file a path names, with its dot and in lower
// case (".svg" for "Drawing.SVG"), or empty when the name has none (a dot in
// a folder's name is not the file's).
inline std::string lower_extension(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string e = path.substr(dot);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// std::fopen for a UTF-8 name.
inline std::FILE* open_file(const std::string& utf8, const char* mode) {
#if defined(_WIN32)
  const std::wstring m(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(utf16_of(utf8).c_str(), m.c_str());
#else
  return std::fopen(utf8.c_str(), mode);
#endif
}

}  // namespace bendwise
