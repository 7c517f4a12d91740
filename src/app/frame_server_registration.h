#pragma once

// How other programs find the frame server library: on Linux a small file
// stands in for the registry value, $XDG_CONFIG_HOME/kestrel/frameserver
// (~/.config/kestrel/frameserver without XDG_CONFIG_HOME), holding the
// library's absolute path on one line. The window writes it at start-up when
// the library is there, and checks "VFAPI Plug-In" when it did.

#include <string>

namespace kestrel {

// The registration file's path; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string FrameServerRegistrationPath();

// The library beside the executable in `exe_dir` (a build tree) or in the
// library folder of its installation; empty when there is none.
std::string FindFrameServerLibrary(const std::string& exe_dir);

// Writes the registration for the library found from `exe_dir` (kept as it
// is when it already says so). True when the library is registered; failure
// is silent.
bool RegisterFrameServer(const std::string& exe_dir, std::string* library = nullptr);

// The folder of the running executable.
std::string ExecutableDir();

}  // namespace kestrel
