/*
 * Draws a one-line text bar on standard error and keeps it quiet for short work. update() stores
 * the newest count and decides by the clock whether draw() runs; drawn_ then tells the destructor
 * that there is a line to wipe.
 */
#include "refhost/progress.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define refhost_isatty _isatty
#else
#include <unistd.h>
#define refhost_isatty isatty
#endif

namespace bendwise {

bool progress::terminal() { return refhost_isatty(2) != 0; }

progress::progress(std::string what, long total)
    : what_(std::move(what)), total_(total), on_(terminal()), start_(std::chrono::steady_clock::now()), last_(start_) {}

progress::~progress() {
  if (!drawn_) return;
  // Wipe the bar so that what follows starts on a clean line.
  std::fprintf(stderr, "\r%80s\r", "");
  std::fflush(stderr);
}

void progress::update(long done, const std::string& note) {
  done_ = done;
  note_ = note;
  if (!on_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < std::chrono::seconds(1)) return;
  if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  draw();
}

void progress::draw() {
  constexpr int width = 24;
  char bar[width + 1];
  // A count past the expected total stretches the total, and an unknown total (0) becomes the
  // count itself, which gives a full bar; 3 of 8 fills 24 * 3 / 8 = 9 cells.
  const long total = total_ > done_ ? total_ : done_;
  const int filled = total > 0 ? static_cast<int>(width * done_ / total) : 0;
  for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
  bar[width] = '\0';
  std::string line = what_ + " [" + bar + "] " + std::to_string(done_);
  if (total_ > 0) line += "/" + std::to_string(total);
  if (!note_.empty()) line += " " + note_;
  if (line.size() > 79) line.resize(79);
  std::fprintf(stderr, "\r%-79s", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace bendwise
