#pragma once
// Which vector kernels this processor and its operating system can run.
//
// Read from the processor itself (cpuid, and xgetbv for the register state
// the operating system saves), not through the compiler runtime's
// __builtin_cpu_supports: the host-ABI module links no compiler runtime.
#include <stdint.h>

namespace bendwise {

// The kernels of the double-precision solves. Every kernel gives the same
// bits; they differ only in speed.
enum class simd_kernel : int32_t {
  automatic = 0,  // the fastest this machine runs
  sse2 = 1,       // two lanes: every x86-64 processor
  avx2 = 2,       // four lanes, no fused multiply-add
};

// Returns true when the processor has AVX2 and the operating system saves
// the AVX register state across thread switches (read once, then cached).
bool cpu_runs_avx2();

// Returns the kernel that a request resolves to: automatic becomes avx2
// where cpu_runs_avx2() and sse2 elsewhere; avx2 on a machine without it
// becomes sse2; sse2 stays.
simd_kernel resolve_kernel(simd_kernel wanted);

}  // namespace bendwise
