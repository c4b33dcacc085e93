#pragma once
// Where the program finds the Bendwise module when --plugin is not given.
#include <string>

namespace bendwise {

// Returns $BENDWISE_PLUGIN when set, else the first module that exists among
// the executable's folder, ../lib/bendwise/ of it (an installed tree; also
// lib64 and the library folder the build installs to) and ../plugin/ of it
// (the build tree's layout):
// bendwise.so on Linux, bendwise.dll on Windows (whose build tree has it in the
// windows-msvc build, a path the build gives). When none exists, returns the
// build-tree path, so that the load error names where it looked.
std::string default_plugin_path();

}  // namespace bendwise
