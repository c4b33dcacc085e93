#include "numerics/message_sink.h"

#include <stdio.h>

namespace bendwise {

void emit_message(message_stream stream, const char* text) {
  fputs(text, stream == message_stream::standard_output ? stdout : stderr);
}

}  // namespace bendwise
