#pragma once
// What the plug-in prints while it runs. Its numeric routines print fixed
// messages on standard output (a singular matrix, a failed allocation), at
// times hundreds of them in one run; the program keeps standard output for
// one report line per curve and shows each distinct message once, with a count.
#include <string>
#include <vector>

namespace bendwise {

struct plugin_message {
  std::string text;  // one line, without its line break
  int count = 0;     // how many times it was printed
};

// Returns the distinct lines of text in the order they first appear, each
// with the number of times it occurs (blank lines are dropped).
std::vector<plugin_message> collapse_messages(const std::string& text);

// Returns "the plug-in said \"TEXT\" (N times); \"TEXT2\"" for messages.
std::string describe_messages(const std::vector<plugin_message>& messages);

// Captures standard output (file descriptor 1, C stream flushed first) from
// construction until finish() or destruction, into a temporary file. Where no
// temporary file can be made, the output goes to standard error instead and
// finish() returns nothing.
class captured_output {
 public:
  captured_output();
  ~captured_output();
  captured_output(const captured_output&) = delete;
  captured_output& operator=(const captured_output&) = delete;

  // Restores standard output and returns what was printed meanwhile.
  std::string finish();

 private:
  void restore();
  int saved_ = -1;
  void* file_ = nullptr;  // the temporary std::FILE
};

}  // namespace bendwise
