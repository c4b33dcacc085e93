#pragma once
// Writing an output file so that a failure never leaves it half-written or
// clobbered: the bytes go to a temporary file beside it, which is flushed and
// then renamed over the target.
#include <string>
#include <string_view>

namespace bendwise {

// Replaces the file at path with bytes; throws file_error (and leaves any
// existing file as it was, with no temporary file behind) when it cannot.
void write_file_atomically(const std::string& path, std::string_view bytes);

}  // namespace bendwise
