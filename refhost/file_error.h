#pragma once
// A bad input file: the message reads "FILE:LINE: what is wrong" (without the
// line, "FILE: what is wrong", when the fault is not on one line, e.g. an
// unreadable file).
#include <stdexcept>
#include <string>

namespace bendwise {

class file_error : public std::runtime_error {
 public:
  file_error(const std::string& file, int line, const std::string& message)
      : std::runtime_error(file + ":" + (line > 0 ? std::to_string(line) + ":" : std::string()) + " " + message),
        file_(file),
        line_(line),
        message_(message) {}

  const std::string& file() const { return file_; }
  // Returns the 1-based line, or 0 when the fault is not on one line.
  int line() const { return line_; }
  const std::string& message() const { return message_; }

 private:
  std::string file_;
  int line_;
  std::string message_;
};

// Returns the whole file's bytes; throws file_error when it cannot be read.
std::string read_whole_file(const std::string& path);

}  // namespace bendwise
