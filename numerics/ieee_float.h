#pragma once
// Exact IEEE-754 tests and operations, the same in every build.
//
// The compiler's built-ins, not <cmath> (which the host-ABI build lacks) and
// not the C library's macros (whose expansions differ between C libraries).
// Each is exact: classification, sign, magnitude, and the correctly rounded
// square root (SSE2's sqrtss/sqrtsd), so results do not depend on the library.

namespace bendwise {

// Returns true when x is neither infinite nor not-a-number.
inline bool is_finite(double x) { return __builtin_isfinite(x); }
inline bool is_finite(float x) { return __builtin_isfinite(x); }

// Returns true when the sign bit of x is set (-0.0 and negative NaNs included).
inline bool sign_bit(double x) { return __builtin_signbit(x) != 0; }

// Returns true when x is -0.0.
inline bool is_negative_zero(double x) { return x == 0.0 && sign_bit(x); }

// Returns |x| (clears the sign bit).
inline double magnitude(double x) { return __builtin_fabs(x); }

// Returns the single-precision square root of x, correctly rounded.
inline float square_root(float x) { return __builtin_sqrtf(x); }

// Returns the double next to x toward -inf and +inf, for x finite and
// positive or +inf (below) and for x finite and non-negative (above).
inline double next_below(double x) {
  unsigned long long bits;
  __builtin_memcpy(&bits, &x, sizeof bits);
  bits = bits - 1;
  __builtin_memcpy(&x, &bits, sizeof bits);
  return x;
}
inline double next_above(double x) {
  unsigned long long bits;
  __builtin_memcpy(&bits, &x, sizeof bits);
  bits = bits + 1;
  __builtin_memcpy(&x, &bits, sizeof bits);
  return x;
}

// Returns x rounded toward zero to an integer in double; x itself when it is
// not finite or already beyond 2^52 (every such double is an integer).
inline double truncate_toward_zero(double x) {
  if (!(magnitude(x) < 4503599627370496.0)) return x;
  const double t = static_cast<double>(static_cast<long long>(x));
  // Keeps the sign of a result of zero, as trunc does (-0.5 gives -0.0).
  return t == 0.0 && sign_bit(x) ? -0.0 : t;
}

}  // namespace bendwise
