#pragma once
// A bad input file: the message reads "FILE:LINE: what is wrong" (without the
// line, "FILE: what is wrong", when the fault is not on one line, e.g. an
// unreadable file). File names and messages are shown printable: a control
// character or a byte that is not UTF-8 appears escaped (\x00, \x1B, \uFEFF),
// so that a message is never cut short or hidden by what it quotes.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "refhost/text/printable_text.h"

namespace bendwise {

// Line numbers count from 1; 64 bits, as a file may hold more than 2^31 lines.
using line_number = std::int64_t;

class file_error : public std::runtime_error {
 public:
  file_error(const std::string& file, line_number line, const std::string& message)
      : std::runtime_error(printable(file) + ":" + (line > 0 ? std::to_string(line) + ":" : std::string()) + " " +
                           printable(message)),
        file_(file),
        line_(line),
        message_(printable(message)) {}

  // Returns the file's name as given (not escaped).
  const std::string& file() const { return file_; }
  // Returns the 1-based line, or 0 when the fault is not on one line.
  line_number line() const { return line_; }
  // Returns what is wrong, printable.
  const std::string& message() const { return message_; }

 private:
  std::string file_;
  line_number line_;
  std::string message_;
};

// Returns the whole file's bytes; throws file_error when it cannot be read.
std::string read_whole_file(const std::string& path);

}  // namespace bendwise
