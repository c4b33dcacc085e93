#pragma once
// The one place where the numerics' fixed texts leave the plug-in.
//
// The numeric routines report a singular matrix and failed allocations with
// fixed English texts on the standard streams and carry on (or fail through
// numerics/failure.h). Every such text goes through emit_message, so the
// bytes and streams are decided here once, and a test can receive them
// instead of the streams.

namespace bendwise {

enum class message_stream { standard_output, standard_error };

// Writes text (null-terminated, copied out at once) to the stream, or hands
// it to the receiver installed by set_message_receiver; returns nothing.
// Called only from the thread that runs the command.
void emit_message(message_stream stream, const char* text);

// Receives every text emit_message is given, with the context it was installed with.
typedef void (*message_receiver)(message_stream stream, const char* text, void* context);

// Test hook: sends the texts to receiver (null restores the standard
// streams); returns the receiver installed before.
message_receiver set_message_receiver(message_receiver receiver, void* context);

}  // namespace bendwise
