/*
 * Keeps one status line on standard error by rewriting it in place with carriage returns. update()
 * stores the state and decides by the clock whether to draw; draw() composes the line, pads over
 * leftovers and registers the bar in a file-wide pointer, which wipe() clears again. That pointer
 * lets a second bar or other output blank the bar on screen first. It has no lock, so bars belong
 * on one thread.
 */
#include "refhost/program/progress.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#include <windows.h>
#define refhost_isatty _isatty
#else
#include <sys/ioctl.h>
#include <unistd.h>
#define refhost_isatty isatty
#endif

namespace bendwise {
namespace {

progress* shown = nullptr;  // the bar on the screen; one at a time

// The number of columns the UTF-8 text takes (one per character).
std::size_t columns(const std::string& s) {
  std::size_t n = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a two-byte
  // letter adds 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Cuts the UTF-8 text to at most n columns, at a character boundary.
std::string cut(const std::string& s, std::size_t n) {
  std::size_t cols = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Stops only at the first byte of a character, so the continuation bytes of the nth one are
      // still kept.
      if (cols == n) break;
      ++cols;
    }
  }
  return s.substr(0, i);
}

}  // namespace

bool progress::terminal() { return refhost_isatty(2) != 0; }

int progress::terminal_width() {
  int width = 0;
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
    width = info.srWindow.Right - info.srWindow.Left + 1;
#else
  struct winsize w {};
  if (ioctl(2, TIOCGWINSZ, &w) == 0) width = w.ws_col;
#endif
  if (width <= 0)
    if (const char* c = std::getenv("COLUMNS")) width = std::atoi(c);
  if (width <= 0) width = 80;
  return width < 20 ? 20 : width;
}

std::string progress::line(const std::string& what, long done, long total, const std::string& note, int width) {
  const int bar_width = width >= 60 ? 24 : 10;
  std::string bar(static_cast<std::size_t>(bar_width), '.');
  // With 24 cells, 5 of 12 steps fill 24 * 5 / 12 = 10. An unknown total fills none.
  const int filled = total > 0 ? static_cast<int>(bar_width * (done < total ? done : total) / total) : 0;
  for (int i = 0; i < filled; ++i) bar[static_cast<std::size_t>(i)] = '#';
  std::string s = what + " [" + bar + "] " + std::to_string(done);
  if (total > 0) s += "/" + std::to_string(total);
  if (!note.empty()) s += " " + note;
  return cut(s, static_cast<std::size_t>(width - 1));
}

progress::progress(std::string what, long total)
    : what_(std::move(what)), total_(total), on_(terminal()), start_(std::chrono::steady_clock::now()), last_(start_) {}

progress::~progress() { finish(); }

void progress::finish() {
  wipe();
  on_ = false;
}

void progress::wipe() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r%*s\r", drawn_width_, "");
  std::fflush(stderr);
  drawn_ = false;
  if (shown == this) shown = nullptr;
}

void progress::clear_for_output() {
  if (shown != nullptr) shown->wipe();
}

void progress::update(long done, const std::string& note) {
  done_ = total_ > 0 && done > total_ ? total_ : done;
  note_ = note;
  if (!on_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < std::chrono::seconds(1)) return;
  // The first drawing skips this interval, since last_ starts at the start time.
  if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  draw();
}

void progress::draw() {
  if (shown != nullptr && shown != this) shown->wipe();
  const int width = terminal_width();
  const std::string s = line(what_, done_, total_, note_, width);
  const int used = static_cast<int>(columns(s));
  // The rest of the line blanked: the last drawing may have been longer.
  std::fprintf(stderr, "\r%s%*s", s.c_str(), (drawn_ ? drawn_width_ : 0) > used ? drawn_width_ - used : 0, "");
  std::fflush(stderr);
  // Never shrinks while the bar is drawn: after 50 columns, a 44-column line is padded by 6 and
  // the width stays 50, so wipe() blanks everything written.
  drawn_width_ = drawn_ && drawn_width_ > used ? drawn_width_ : used;
  drawn_ = true;
  shown = this;
}

}  // namespace bendwise
