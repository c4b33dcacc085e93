#pragma once
// One fault at a time, at every place a run can meet one, in the manner of
// SQLite's fault simulator: the k-th fault opportunity (allocation, host call,
// Release...) fails, for k = 1, 2, ... until a run completes without meeting
// the armed fault.
#include <gtest/gtest.h>

namespace bendwise::testing {

// prepare(k) makes a fresh case and arms its k-th fault; body() runs it and
// returns whether the armed fault fired (and disarms it); check(k, fired)
// judges the run: a run in which the fault fired must fail cleanly, the one
// in which it did not (every opportunity passed) must succeed. Returns how
// many runs were faulted. Stops with a failure after limit runs.
template <class Prepare, class Body, class Check>
long fault_walk(Prepare prepare, Body body, Check check, long limit = 100000) {
  for (long k = 1; k <= limit; ++k) {
    prepare(k);
    const bool fired = body();
    check(k, fired);
    if (!fired) return k - 1;
  }
  ADD_FAILURE() << "the fault walk did not end within " << limit << " runs";
  return limit;
}

}  // namespace bendwise::testing
