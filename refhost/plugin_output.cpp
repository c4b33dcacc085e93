/*
 * Sends descriptor 1 to a temporary file for a while and condenses printed text into a short
 * summary. captured_output redirects from its constructor until finish(), which hands back the
 * text; collapse_messages reduces such text to counted lines, and describe_messages joins those
 * into one string.
 */
#include "refhost/plugin_output.h"

#include <cstdio>
#include <map>

#ifdef _WIN32
#include <io.h>
#define refhost_dup _dup
#define refhost_dup2 _dup2
#define refhost_close _close
#define refhost_fileno _fileno
#else
#include <unistd.h>
#define refhost_dup dup
#define refhost_dup2 dup2
#define refhost_close close
#define refhost_fileno fileno
#endif

namespace bendwise {

// Example: "a\r\n\nb\na" gives {a, 2}, {b, 1}; the carriage return is trimmed before comparing.
std::vector<plugin_message> collapse_messages(const std::string& text) {
  std::vector<plugin_message> out;
  // Maps a line to its index in out, which stays valid when out reallocates.
  std::map<std::string, std::size_t> seen;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    const auto it = seen.find(line);
    if (it != seen.end()) {
      ++out[it->second].count;
      continue;
    }
    seen.emplace(line, out.size());
    out.push_back({line, 1});
  }
  return out;
}

std::string describe_messages(const std::vector<plugin_message>& messages) {
  std::string s;
  for (const plugin_message& m : messages) {
    s += s.empty() ? "the plug-in said \"" : "; \"";
    s += m.text + "\"";
    if (m.count > 1) s += " (" + std::to_string(m.count) + " times)";
  }
  return s;
}

captured_output::captured_output() {
  // Text buffered earlier must reach the real output first, or it would land in the capture.
  std::fflush(stdout);
  saved_ = refhost_dup(1);
  if (saved_ < 0) return;
  std::FILE* f = std::tmpfile();
  if (f != nullptr && refhost_dup2(refhost_fileno(f), 1) >= 0) {
    file_ = f;
    return;
  }
  if (f != nullptr) std::fclose(f);
  refhost_dup2(2, 1);
}

void captured_output::restore() {
  // A saved_ of -1 means nothing to restore, so the destructor's call after finish() does nothing.
  if (saved_ < 0) return;
  // Flushed while descriptor 1 still points at the capture, so buffered text goes there.
  std::fflush(stdout);
  refhost_dup2(saved_, 1);
  refhost_close(saved_);
  saved_ = -1;
}

std::string captured_output::finish() {
  restore();
  std::string text;
  if (file_ == nullptr) return text;
  std::FILE* f = static_cast<std::FILE*>(file_);
  file_ = nullptr;
  std::rewind(f);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  return text;
}

captured_output::~captured_output() {
  restore();
  if (file_ != nullptr) std::fclose(static_cast<std::FILE*>(file_));
}

}  // namespace bendwise
