#include "numerics/worker_threads.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#endif

namespace bendwise {

namespace {

constexpr int32_t most_threads = 64;

// Pauses a waiting thread spins through before it sleeps: about 25 us on
// the processors measured (a pause takes 40-140 cycles). The waits inside
// a phase last a task or less, a few tens of microseconds, when every
// thread runs; a longer wait means the thread waited for is not running,
// and sleeping hands it the processor if they share one.
constexpr int32_t spins_before_sleep = 1024;

// The test hook's limit on the workers a call may start (-1: none).
int32_t start_limit = -1;

// The caller's MXCSR (rounding mode, flush-to-zero, denormals-are-zero): a
// new thread starts with the system default on Windows, and the workers
// must round exactly as the caller does.
uint32_t read_control() { return __builtin_ia32_stmxcsr(); }
void write_control(uint32_t word) { __builtin_ia32_ldmxcsr(word); }

// A lock and a condition variable for the threads that sleep while they wait.
#if defined(_WIN32)
struct sleep_place {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE wake = CONDITION_VARIABLE_INIT;
  void enter() { AcquireSRWLockExclusive(&lock); }
  void leave() { ReleaseSRWLockExclusive(&lock); }
  void sleep() { SleepConditionVariableSRW(&wake, &lock, INFINITE, 0); }
  void wake_all() { WakeAllConditionVariable(&wake); }
};
#else
struct sleep_place {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
  ~sleep_place() {
    pthread_cond_destroy(&wake);
    pthread_mutex_destroy(&lock);
  }
  void enter() { pthread_mutex_lock(&lock); }
  void leave() { pthread_mutex_unlock(&lock); }
  void sleep() { pthread_cond_wait(&wake, &lock); }
  void wake_all() { pthread_cond_broadcast(&wake); }
};
#endif

}  // namespace

// The threads of one call and what they wait on.
class thread_team {
 public:
  team_work work = nullptr;
  void* context = nullptr;
  uint32_t control = 0;
  uint32_t events = 0;   // atomic
  int32_t sleepers = 0;  // atomic; changed under place's lock
  sleep_place place;
};

uint32_t team_events(thread_team& team) { return __atomic_load_n(&team.events, __ATOMIC_ACQUIRE); }

// A notice costs no lock while no thread sleeps: the event count changes
// first and the sleepers are read after it, while a sleeper counts itself
// first and reads the event count after that (all sequentially
// consistent), so either the notifier sees the sleeper and wakes it under
// the lock, or the sleeper sees the new count and does not sleep.
void team_notify(thread_team& team) {
  __atomic_add_fetch(&team.events, 1, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&team.sleepers, __ATOMIC_SEQ_CST) == 0) return;
  team.place.enter();
  team.place.wake_all();
  team.place.leave();
}

void team_wait(thread_team& team, uint32_t seen) {
  for (int32_t spins = 0; spins < spins_before_sleep; ++spins) {
    if (team_events(team) != seen) return;
    __builtin_ia32_pause();
  }
  team.place.enter();
  __atomic_add_fetch(&team.sleepers, 1, __ATOMIC_SEQ_CST);
  while (__atomic_load_n(&team.events, __ATOMIC_SEQ_CST) == seen) team.place.sleep();
  __atomic_sub_fetch(&team.sleepers, 1, __ATOMIC_SEQ_CST);
  team.place.leave();
}

namespace {

void run_worker(thread_team* t) {
  write_control(t->control);
  t->work(t->context, *t);
}

#if defined(_WIN32)
DWORD WINAPI worker_entry(LPVOID argument) {
  run_worker(static_cast<thread_team*>(argument));
  return 0;
}
#else
void* worker_entry(void* argument) {
  run_worker(static_cast<thread_team*>(argument));
  return nullptr;
}
#endif

// Tasks taken in turn from a shared counter.
struct task_run {
  int32_t tasks;
  thread_task task;
  void* context;
  int32_t claimed;  // atomic: the next task to take
};

void take_tasks(void* context, thread_team&) {
  task_run& r = *static_cast<task_run*>(context);
  for (int32_t t; (t = __atomic_fetch_add(&r.claimed, 1, __ATOMIC_RELAXED)) < r.tasks;) r.task(r.context, t);
}

}  // namespace

int32_t run_team(int32_t wanted, team_work work, void* context) {
  if (wanted > most_threads) wanted = most_threads;
  thread_team t;
  t.work = work;
  t.context = context;
  t.control = read_control();
#if defined(_WIN32)
  HANDLE handles[most_threads];
#else
  pthread_t handles[most_threads];
#endif
  int32_t started = 0;
  for (int32_t i = 1; i < wanted; ++i) {
    if (start_limit >= 0 && started >= start_limit) break;
#if defined(_WIN32)
    HANDLE h = CreateThread(nullptr, 0, worker_entry, &t, 0, nullptr);
    if (h == nullptr) break;
    handles[started] = h;
#else
    if (pthread_create(&handles[started], nullptr, worker_entry, &t) != 0) break;
#endif
    started = started + 1;
  }
  work(context, t);
  for (int32_t i = 0; i < started; ++i) {
#if defined(_WIN32)
    WaitForSingleObject(handles[i], INFINITE);
    CloseHandle(handles[i]);
#else
    pthread_join(handles[i], nullptr);
#endif
  }
  return started + 1;
}

int32_t run_tasks(int32_t wanted, int32_t tasks, thread_task task, void* context) {
  task_run r{tasks, task, context, 0};
  // No thread for work that the caller alone has: one task, or none.
  return run_team(tasks < 2 ? 1 : wanted, take_tasks, &r);
}

void limit_thread_starts(int32_t starts) { start_limit = starts; }

int32_t usable_processors() {
#if defined(_WIN32)
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 1;
  // Counted bit by bit: a population-count built-in would call into a
  // compiler runtime the host-ABI module does not link.
  int32_t n = 0;
  for (DWORD_PTR m = process_mask; m != 0; m = m & (m - 1)) n = n + 1;
  return n > 0 ? n : 1;
#else
#if defined(CPU_COUNT)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
#endif
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int32_t>(n) : 1;
#endif
}

}  // namespace bendwise
