/*
 * Routes each text to a single receiver kept in file-wide state, or to stdio when none is set.
 */
#include "numerics/message_sink.h"

#include <stdio.h>

namespace bendwise {

namespace {
message_receiver installed = nullptr;
void* installed_context = nullptr;
}  // namespace

void emit_message(message_stream stream, const char* text) {
  if (installed != nullptr) {
    installed(stream, text, installed_context);
    return;
  }
  fputs(text, stream == message_stream::standard_output ? stdout : stderr);
}

message_receiver set_message_receiver(message_receiver receiver, void* context) {
  const message_receiver before = installed;
  installed = receiver;
  installed_context = context;
  // The earlier context is not handed back, so whoever restores that receiver must supply it
  // again.
  return before;
}

}  // namespace bendwise
