#pragma once
// How the plug-in's code fails: by throwing one of these small types.
//
// The plug-in is built for the host's C++ ABI, where no C++ standard library
// is available, so it has no std::bad_alloc or std::runtime_error of its own
// to throw. Every failure ends in the command's one catch-all, which turns it
// into a failed run; nothing here is shown to the user.

namespace bendwise {

// Thrown when a buffer cannot be had: the heap refused it, its size cannot be
// expressed, or a test armed the allocation seam to fail.
struct out_of_memory {};

// Thrown when a run cannot go on. reason is a static English text for
// developers (never owned, never freed).
struct run_failure {
  const char* reason;
};

// Throws out_of_memory.
[[noreturn]] inline void fail_out_of_memory() { throw out_of_memory{}; }

// Throws run_failure with the static text reason.
[[noreturn]] inline void fail_run(const char* reason) { throw run_failure{reason}; }

}  // namespace bendwise
