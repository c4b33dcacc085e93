#pragma once
// A progress bar on standard error for work that takes more than about a
// second: drawn only when standard error is a terminal and only once the
// work has run for a second, redrawn at most ten times a second, as wide as
// the terminal (one column short of it, so it never wraps), and wiped when
// the work ends or before anything else is written to the terminal
// (clear_for_output). Elsewhere (a pipe, a file, a test) it prints nothing.
// Its total is fixed when it starts, so that it never runs backwards.
#include <chrono>
#include <string>

namespace bendwise {

class progress {
 public:
  // what: "fitting", "searching"...; total: the number of steps (0: unknown).
  progress(std::string what, long total);
  ~progress();
  progress(const progress&) = delete;
  progress& operator=(const progress&) = delete;

  // Records done steps of total (at most total), with a short note ("at 45 segments").
  void update(long done, const std::string& note = std::string());
  // Sets the total of a bar made before it was known; only before the first
  // update (afterwards the total stays fixed).
  void set_total(long total) {
    if (done_ == 0 && !drawn_) total_ = total;
  }
  // Wipes the bar for good (the work is done).
  void finish();

  // Wipes the bar on the screen, if one is drawn, so that a line written
  // next starts at the left margin; it comes back at the next update.
  static void clear_for_output();

  // Returns true when standard error is a terminal (the bar can show).
  static bool terminal();
  // Returns the terminal's width in columns (80 when it does not say; at least 20).
  static int terminal_width();
  // Returns the bar's line for a width: "what [####....] done/total note", cut to width - 1 columns.
  static std::string line(const std::string& what, long done, long total, const std::string& note, int width);

 private:
  void draw();
  void wipe();

  std::string what_, note_;
  long total_ = 0, done_ = 0;
  bool on_ = false, drawn_ = false;
  int drawn_width_ = 0;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace bendwise
