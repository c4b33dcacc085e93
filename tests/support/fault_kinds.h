#pragma once
// The kinds of fault the tests inject, one table for every walk: the
// command's fault harness (tests/support/fault_harness.h: every kind) and the
// Microsoft-ABI host (tests/msabi: host calls, each thrown in every form).
// The Microsoft-ABI side builds without a C++ standard library, so this is
// plain constants and arrays.

namespace bendwise::testing {

// Where a run meets the fault: a host call that throws, an allocation that
// fails, a Release that throws.
enum class fault_kind : int { host_call = 0, allocation = 1, release = 2 };
inline constexpr int fault_kind_count = 3;
inline constexpr const char* fault_kind_names[fault_kind_count] = {"host call", "allocation", "Release"};

inline constexpr const char* fault_name(fault_kind kind) { return fault_kind_names[static_cast<int>(kind)]; }

// How a failing host call throws: an object of a host class, or text (a
// thrown char*, as the host's own errors travel).
enum class host_throw : int { host_class = 0, text = 1 };
inline constexpr int host_throw_count = 2;
inline constexpr const char* host_throw_names[host_throw_count] = {"an object of a host class", "text"};

}  // namespace bendwise::testing
