#pragma once
// Runs a piece of code and records what it wrote to stdout and stderr and
// whether it ended in out_of_memory. The C streams are flushed on both
// sides, so nothing buffered escapes the capture or leaks into it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "numerics/failure.h"

namespace bendwise::testing_support {

struct captured_run {
  std::string out;
  std::string err;
  bool out_of_memory = false;
};

template <class F>
captured_run capture_run(F&& body) {
  captured_run run;
  std::fflush(stdout);
  std::fflush(stderr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  try {
    body();
  } catch (const bendwise::out_of_memory&) {
    run.out_of_memory = true;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  run.err = ::testing::internal::GetCapturedStderr();
  run.out = ::testing::internal::GetCapturedStdout();
  return run;
}

}  // namespace bendwise::testing_support
