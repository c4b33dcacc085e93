#pragma once
// The inverse of a band matrix, applied to three-coordinate vectors, with the
// bits of the dense inverse and O(n) memory.
//
// The dense inverse of a band matrix is full, and the result is defined
// through every one of its n^2 elements, so all of them are formed, each by
// its own division; but the factors stay in the band (band_lu), the unit
// columns are solved a group at a time with the vector kernels
// (inverse_kernels.h), and each solved group is applied to the running sums
// while it is still in cache and then dropped. Large systems share the
// work among a few threads (worker_threads.h) by rows: each thread owns a
// range of rows and solves, tiles and applies that range of every group,
// handing the few running rows of each substitution on to the next range,
// so a solved group never travels between processors and every sum still
// takes its steps in increasing j. A range whose thread is held up is
// taken over by the others.
//
// Where the band cannot give the dense bits (band_lu::factor incomplete, or
// a solved value that is not finite) the system is not solved: in a fit that
// happens only to singular or overflowing systems, whose control points would
// be made of 1e20s, and the caller has a better curve to fit than theirs.
#include <stdint.h>

#include "host/vec3f.h"
#include "numerics/band_matrix.h"
#include "numerics/cpu_features.h"

namespace bendwise {

struct inverse_options {
  simd_kernel kernel = simd_kernel::automatic;
  // 0: automatic (one thread below threaded_inverse_size, then one for every
  // rows_per_thread rows, as many as the processors allow, at most eight);
  // otherwise at most this many.
  int32_t threads = 0;
  // True: a matrix that has an all-zero row or needs a pivot replaced is
  // not inverted at all (the M^2 work is skipped): for a caller that has a
  // better curve to fit than one from a singular system. False: such a
  // matrix is inverted where the band can carry it, with the dense method's
  // 1e-20 pivots.
  bool refuse_singular = false;
};

// What one inversion met and how it ran.
struct inverse_report {
  int32_t zero_rows = 0;        // all-zero rows of the matrix
  int32_t replaced_pivots = 0;  // zero pivots replaced by 1e-20
  simd_kernel kernel = simd_kernel::sse2;  // the kernel of the banded route
  int32_t threads = 1;          // threads that ran the banded route
  // False when the band could not give the dense bits (a singular or
  // overflowing system) or refuse_singular turned the matrix away. The
  // vectors are then all NaN and the counts are those the band met before
  // it stopped.
  bool solved = true;
  // True when refuse_singular turned the matrix away (solved is false then).
  bool refused = false;
};

// The size from which the automatic choice uses more than one thread:
// below it, starting and joining threads costs more than they save (measured
// with bench/fitting's BM_FitThreadThreshold: even at about 400, a clear gain
// from 600). From there one more thread for every further 150 rows, at most
// eight.
inline constexpr int32_t threaded_inverse_size = 600;
inline constexpr int32_t rows_per_thread = 150;

// Replaces v (n vectors, n = a.size(); a of half-bandwidth
// inverse_bandwidth, 3) by -inverse(a) v with the dense
// method's rounding: per coordinate, v'[i] is the sum over j = 0 ... n - 1
// in increasing j of -(double v[j]) * inverse[i][j], starting at +0.0 and
// rounded to single precision after every step, inverse being what the dense
// method (band_matrix.h) gives for the full matrix (zero outside the band),
// column by column from its factors. Where the band cannot give those bits,
// or with options.refuse_singular a matrix the band finds singular: v all
// NaN, solved false (refused true when options.refuse_singular is set), the
// counts the band met.
// Returns what it met. Throws out_of_memory when its buffers cannot be had,
// leaving v alone.
inverse_report apply_negated_inverse(const band_matrix& a, vec3f* v, const inverse_options& options);

}  // namespace bendwise
