#pragma once
// The numerics' fixed texts, received through the message sink instead of the
// standard streams, byte for byte, with whether the code ended in out_of_memory.
#include <string>

#include "numerics/failure.h"
#include "numerics/message_sink.h"

namespace bendwise::testing {

struct captured_run {
  std::string out;  // what went to standard output
  std::string err;  // what went to standard error
  bool out_of_memory = false;
};

inline void receive_message(message_stream stream, const char* text, void* context) {
  captured_run& run = *static_cast<captured_run*>(context);
  (stream == message_stream::standard_output ? run.out : run.err) += text;
}

// Runs body with the sink's texts captured; restores the previous receiver.
template <class F>
captured_run capture_run(F&& body) {
  captured_run run;
  const message_receiver before = set_message_receiver(receive_message, &run);
  try {
    body();
  } catch (const out_of_memory&) {
    run.out_of_memory = true;
  } catch (...) {
    set_message_receiver(before, nullptr);
    throw;
  }
  set_message_receiver(before, nullptr);
  return run;
}

}  // namespace bendwise::testing
