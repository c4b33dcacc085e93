#pragma once
// Bit-for-bit comparison of arrays, with the index of the first difference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

namespace bendwise::testing {

// Returns the index of the first of count elements whose bits differ in a
// and b, count when none does; any_nan as for same_bits.
template <class T>
std::size_t first_difference(const T* a, const T* b, std::size_t count, bool any_nan = false) {
  static_assert(std::is_trivially_copyable<T>::value, "compared bit for bit");
  for (std::size_t i = 0; i < count; ++i) {
    if (std::memcmp(a + i, b + i, sizeof(T)) == 0) continue;
    if (any_nan && sizeof(T) % sizeof(float) == 0) {
      // Field by field: float fields (vec3f) or double fields.
      bool same = true;
      if constexpr (std::is_same<T, double>::value) {
        same = std::isnan(a[i]) && std::isnan(b[i]);
      } else {
        const unsigned char* x = reinterpret_cast<const unsigned char*>(a + i);
        const unsigned char* y = reinterpret_cast<const unsigned char*>(b + i);
        for (std::size_t f = 0; f < sizeof(T) && same; f += sizeof(float)) {
          float u, v;
          std::memcpy(&u, x + f, sizeof u);
          std::memcpy(&v, y + f, sizeof v);
          same = std::memcmp(&u, &v, sizeof u) == 0 || (std::isnan(u) && std::isnan(v));
        }
      }
      if (same) continue;
    }
    return i;
  }
  return count;
}

// Returns true when count elements of a and b have the same bits. With
// any_nan, a NaN matches any NaN (in a double or in a float field): which
// operand's NaN an x86 operation passes on depends on the operand order the
// compiler picked, which carries no meaning.
template <class T>
bool same_bits(const T* a, const T* b, std::size_t count, bool any_nan = false) {
  return first_difference(a, b, count, any_nan) == count;
}

template <class T>
std::string difference_note(const T* a, const T* b, std::size_t count, bool any_nan = false) {
  const std::size_t i = first_difference(a, b, count, any_nan);
  return i == count ? std::string("no difference") : "first difference at element " + std::to_string(i);
}

}  // namespace bendwise::testing

#define EXPECT_SAME_BITS(a, b, count)                                                        \
  EXPECT_TRUE(::bendwise::testing::same_bits((a), (b), (count))) << #a << " vs " << #b << ": " \
                                                                  << ::bendwise::testing::difference_note((a), (b), (count))
