#pragma once
// A few threads for the length of one call, and a barrier between them.
//
// The plug-in has no threads of its own: run_on_threads starts its workers,
// runs the work on them and on the calling thread, and joins every worker
// before it returns, so nothing outlives the call. POSIX threads on Linux,
// CreateThread and WaitForSingleObject from kernel32 on Windows. When a
// thread cannot be started the work runs on the threads that did start (at
// least the caller's); the workers allocate nothing and throw nothing.
#include <stdint.h>

namespace bendwise {

// The work of one thread: index is 0 (the caller) ... count - 1.
typedef void (*thread_work)(void* context, int32_t index, int32_t count);

// Runs work on up to wanted threads (the caller's among them, wanted >= 1)
// and returns how many ran it, after all of them have finished. Each thread
// takes the caller's floating-point control state (rounding, denormals) first.
int32_t run_on_threads(int32_t wanted, thread_work work, void* context);

// Test hook: from now on at most `starts` worker threads start in each
// run_on_threads call, as if the system refused the rest; a negative count
// lifts the limit. Called from the command's thread only.
void limit_thread_starts(int32_t starts);

// Returns how many processors this process may run on (1 at least).
int32_t usable_processors();

// Makes the threads of one run_on_threads call wait for each other;
// reusable, one wait per thread per round, every thread passing the same count.
class thread_barrier {
 public:
  thread_barrier() = default;
  thread_barrier(const thread_barrier&) = delete;
  thread_barrier& operator=(const thread_barrier&) = delete;
  // Returns once count threads have called wait in this round.
  void wait(int32_t count);

 private:
  int32_t arrived_ = 0;
  int32_t round_ = 0;
};

}  // namespace bendwise
