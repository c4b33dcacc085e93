#pragma once
// A few threads for the length of one call, sharing its work by tasks.
//
// The plug-in has no threads of its own: run_tasks and run_team start their
// workers, run the work on them and on the calling thread, and join every
// worker before they return, so nothing outlives the call. POSIX threads on Linux,
// CreateThread and WaitForSingleObject from kernel32 on Windows. When a
// thread cannot be started the work runs on the threads that did start (at
// least the caller's); the workers allocate nothing and throw nothing.
//
// Why tasks and not a fixed split: a thread whose processor is taken by
// another process (or by another thread of the host) for a while must not
// hold the others up. Every thread takes its next piece of work from shared
// counters, so a thread that is not running takes none and the others do
// its share; a thread waits only for work another has already taken. A wait
// spins briefly and then sleeps (a condition variable: pthreads, or a slim
// reader-writer lock and condition variable on Windows), so that a waiting
// thread gives its processor to the one it waits for.
#include <stdint.h>

namespace bendwise {

// Runs task(context, t) for every t in 0 ... tasks - 1, each exactly once,
// in any order and at the same time, on up to wanted threads (the caller's
// among them, wanted >= 1), each thread taking the next task not yet taken;
// returns how many threads took part, after all of them have finished.
// Each thread takes the caller's floating-point control state (rounding,
// denormals) first. The results must not depend on which thread ran a
// task: that is what keeps them the same on any thread count.
typedef void (*thread_task)(void* context, int32_t task);
int32_t run_tasks(int32_t wanted, int32_t tasks, thread_task task, void* context);

// A team for work that schedules itself: every thread (the caller's among
// them) runs work(context, team) once, and the threads wait for each other
// through the team's event count: a thread that has changed what the others
// may do calls team_notify; one that finds nothing to do reads team_events
// before it looks and, having found nothing, calls team_wait with what it
// read. Returns how many threads ran work, after all of them have finished.
class thread_team;
typedef void (*team_work)(void* context, thread_team& team);
int32_t run_team(int32_t wanted, team_work work, void* context);
uint32_t team_events(thread_team& team);
void team_notify(thread_team& team);
// Returns once the event count differs from seen: at once when it already does.
void team_wait(thread_team& team, uint32_t seen);

// Test hook: from now on at most `starts` worker threads start in each
// run_tasks or run_team call, as if the system refused the rest; a negative count
// lifts the limit. Called from the command's thread only.
void limit_thread_starts(int32_t starts);

// Returns how many processors this process may run on (its affinity; 1 at least).
int32_t usable_processors();

}  // namespace bendwise
