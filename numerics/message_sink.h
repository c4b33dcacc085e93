#pragma once
// The one place where the numerics' fixed texts leave the plug-in.
//
// The numeric routines report a singular matrix and failed allocations with
// fixed English texts on the standard streams and carry on (or fail through
// numerics/failure.h). Every such text goes through emit_message, so the
// bytes and streams are decided here once.

namespace bendwise {

enum class message_stream { standard_output, standard_error };

// Writes text (null-terminated, copied out at once) to the stream; returns nothing.
void emit_message(message_stream stream, const char* text);

}  // namespace bendwise
