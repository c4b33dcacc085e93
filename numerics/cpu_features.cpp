#include "numerics/cpu_features.h"

namespace bendwise {

namespace {

struct cpuid_words {
  uint32_t a, b, c, d;
};

cpuid_words cpuid(uint32_t leaf, uint32_t subleaf) {
  cpuid_words w;
  __asm__ volatile("cpuid" : "=a"(w.a), "=b"(w.b), "=c"(w.c), "=d"(w.d) : "a"(leaf), "c"(subleaf));
  return w;
}

// The low word of the extended control register 0: which register states
// the operating system saves (bit 1 SSE, bit 2 AVX).
uint32_t enabled_register_state() {
  uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0u));
  return low;
}

bool detect_avx2() {
  const cpuid_words top = cpuid(0, 0);
  if (top.a < 7) return false;
  const cpuid_words one = cpuid(1, 0);
  const bool osxsave = (one.c & (1u << 27)) != 0;
  const bool avx = (one.c & (1u << 28)) != 0;
  // xgetbv faults unless OSXSAVE says the operating system enabled it.
  if (!osxsave || !avx) return false;
  if ((enabled_register_state() & 0x6u) != 0x6u) return false;
  const cpuid_words seven = cpuid(7, 0);
  return (seven.b & (1u << 5)) != 0;
}

// 0 unknown, 1 no, 2 yes. A plain integer: a race between two first calls
// only repeats the same detection.
int32_t avx2_state = 0;

}  // namespace

bool cpu_runs_avx2() {
  if (avx2_state == 0) avx2_state = detect_avx2() ? 2 : 1;
  return avx2_state == 2;
}

simd_kernel resolve_kernel(simd_kernel wanted) {
  if (wanted == simd_kernel::sse2) return simd_kernel::sse2;
  return cpu_runs_avx2() ? simd_kernel::avx2 : simd_kernel::sse2;
}

}  // namespace bendwise
