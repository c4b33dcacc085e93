#pragma once
// A progress bar on standard error for work that takes more than about a
// second: drawn only when standard error is a terminal and only once the
// work has run for a second, redrawn at most ten times a second, and wiped
// when the work ends. Elsewhere (a pipe, a file, a test) it prints nothing.
#include <chrono>
#include <string>

namespace bendwise {

class progress {
 public:
  // what: "fitting", "searching"...; total: the expected number of steps (0: unknown).
  progress(std::string what, long total);
  ~progress();
  progress(const progress&) = delete;
  progress& operator=(const progress&) = delete;

  // Records done steps of total, with a short note ("at 45 segments").
  void update(long done, const std::string& note = std::string());
  // Changes the expected total (a search that learns its length).
  void set_total(long total) { total_ = total; }

  // Returns true when standard error is a terminal (the bar can show).
  static bool terminal();

 private:
  void draw();

  std::string what_, note_;
  long total_ = 0, done_ = 0;
  bool on_ = false, drawn_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace bendwise
