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

// The test hook's limit on the workers a call may start (-1: none).
int32_t start_limit = -1;

// The caller's MXCSR (rounding mode, flush-to-zero, denormals-are-zero): a
// new thread starts with the system default on Windows, and the workers
// must round exactly as the caller does.
uint32_t read_control() { return __builtin_ia32_stmxcsr(); }
void write_control(uint32_t word) { __builtin_ia32_ldmxcsr(word); }

void pause_briefly() { __builtin_ia32_pause(); }

void yield_processor() {
#if defined(_WIN32)
  SwitchToThread();
#else
  sched_yield();
#endif
}

// One call's team: the workers wait at the gate until the caller knows how
// many of them started.
struct team {
  thread_work work;
  void* context;
  uint32_t control;
  int32_t gate;  // -1 until the count is known (atomic)
};

struct worker_start {
  team* shared;
  int32_t index;
};

void run_worker(worker_start* start) {
  team* t = start->shared;
  write_control(t->control);
  int32_t count = -1;
  for (int32_t spins = 0; (count = __atomic_load_n(&t->gate, __ATOMIC_ACQUIRE)) < 0; ++spins) {
    if (spins < 256)
      pause_briefly();
    else
      yield_processor();
  }
  t->work(t->context, start->index, count);
}

#if defined(_WIN32)
DWORD WINAPI worker_entry(LPVOID argument) {
  run_worker(static_cast<worker_start*>(argument));
  return 0;
}
#else
void* worker_entry(void* argument) {
  run_worker(static_cast<worker_start*>(argument));
  return nullptr;
}
#endif

}  // namespace

int32_t run_on_threads(int32_t wanted, thread_work work, void* context) {
  if (wanted > most_threads) wanted = most_threads;
  team t{work, context, read_control(), -1};
  worker_start starts[most_threads];
#if defined(_WIN32)
  HANDLE handles[most_threads];
#else
  pthread_t handles[most_threads];
#endif
  int32_t started = 0;
  for (int32_t i = 1; i < wanted; ++i) {
    if (start_limit >= 0 && started >= start_limit) break;
    starts[started] = worker_start{&t, started + 1};
#if defined(_WIN32)
    HANDLE h = CreateThread(nullptr, 0, worker_entry, &starts[started], 0, nullptr);
    if (h == nullptr) break;
    handles[started] = h;
#else
    if (pthread_create(&handles[started], nullptr, worker_entry, &starts[started]) != 0) break;
#endif
    started = started + 1;
  }
  const int32_t count = started + 1;
  __atomic_store_n(&t.gate, count, __ATOMIC_RELEASE);
  work(context, 0, count);
  for (int32_t i = 0; i < started; ++i) {
#if defined(_WIN32)
    WaitForSingleObject(handles[i], INFINITE);
    CloseHandle(handles[i]);
#else
    pthread_join(handles[i], nullptr);
#endif
  }
  return count;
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

void thread_barrier::wait(int32_t count) {
  const int32_t round = __atomic_load_n(&round_, __ATOMIC_ACQUIRE);
  if (__atomic_add_fetch(&arrived_, 1, __ATOMIC_ACQ_REL) == count) {
    __atomic_store_n(&arrived_, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&round_, round + 1, __ATOMIC_RELEASE);
    return;
  }
  for (int32_t spins = 0; __atomic_load_n(&round_, __ATOMIC_ACQUIRE) == round; ++spins) {
    // The rounds it separates last tens of microseconds: spin through
    // them, and give the processor away only when a thread is held up.
    if (spins < 65536)
      pause_briefly();
    else
      yield_processor();
  }
}

}  // namespace bendwise
