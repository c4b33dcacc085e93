#pragma once
// The system's words for a Windows error code, as the module messages quote
// them (Windows only): the loader's and the module file check's.
#include <windows.h>

#include <string>

namespace bendwise {

// Returns the system's text for an error code, without its trailing line
// end. Texts written for an insert ("%1 is not a valid Win32 application")
// name the module in the insert's place.
inline std::string system_message(DWORD code) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n && text ? std::string(text, n) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  for (std::size_t at; (at = message.find("%1")) != std::string::npos;) message.replace(at, 2, "the module");
  return message;
}

}  // namespace bendwise
