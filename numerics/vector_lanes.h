#pragma once
// Vectors of doubles for the kernels that exist in an SSE2 and an AVX2
// build: two and four lanes with the compiler's vector extensions, loads and
// stores at any double's address, and the step that rounds to single.
//
// Only for files that are compiled once for each kernel (the AVX2 one with
// -mavx2): everything here is internal to each including file, so that no
// function compiled for AVX2 can stand in for one the rest of the module
// calls. Such a file must not include headers whose inline functions the
// rest of the module shares.
#include <stddef.h>
#include <stdint.h>

#define BENDWISE_INLINE inline __attribute__((always_inline))
// The loops over the vectors of a group row, the chunks and the coordinates
// have a few constant trips; GCC at -O2 would keep them rolled and their
// vectors in memory.
#define BENDWISE_UNROLL _Pragma("GCC unroll 16")

// The four-lane helpers take and return AVX vectors; they are always inlined
// into the kernel functions, so GCC's note that such values would be passed
// differently without AVX concerns no call that exists.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace bendwise {
// Internal to each file that includes it: the two copies must stay apart.
namespace {

struct lanes_sse2 {
  typedef double vd __attribute__((vector_size(16)));
  typedef float vf __attribute__((vector_size(8)));
  static constexpr int32_t width = 2;
};

struct lanes_avx2 {
  typedef double vd __attribute__((vector_size(32)));
  typedef float vf __attribute__((vector_size(16)));
  static constexpr int32_t width = 4;
};

// Vectors at any double's address: unaligned, and allowed to alias doubles.
template <class V>
struct unaligned;
template <>
struct unaligned<lanes_sse2::vd> {
  typedef double type __attribute__((vector_size(16), aligned(8), may_alias));
};
template <>
struct unaligned<lanes_avx2::vd> {
  typedef double type __attribute__((vector_size(32), aligned(8), may_alias));
};

template <class V>
BENDWISE_INLINE V load(const double* p) {
  return *reinterpret_cast<const typename unaligned<V>::type*>(p);
}

template <class V>
BENDWISE_INLINE void store(double* p, const V& v) {
  *reinterpret_cast<typename unaligned<V>::type*>(p) = v;
}

// d rounded to single precision and widened back: the running sums' step.
template <class L>
BENDWISE_INLINE typename L::vd to_single(const typename L::vd& d) {
  const typename L::vf single = __builtin_convertvector(d, typename L::vf);
#if defined(__GNUC__) && !defined(__clang__) && defined(__AVX__)
  // GCC 12 widens four floats in two halves and a merge; its builtin is the
  // one instruction (vcvtps2pd), which clang's own conversion already is.
  if constexpr (L::width == 4) return __builtin_ia32_cvtps2pd256(single);
#endif
  return __builtin_convertvector(single, typename L::vd);
}

}  // namespace
}  // namespace bendwise
