#pragma once
// BENDWISE_TEST_SANITIZED is 1 in a build with AddressSanitizer (GCC or clang),
// whose heap figures and speeds differ from the optimised build's; and the
// sanitizer's own count of the bytes allocated, for heap checks there.
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define BENDWISE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BENDWISE_TEST_SANITIZED 1
#endif
#endif

#ifdef BENDWISE_TEST_SANITIZED
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif
