#pragma once

namespace kestrel {

// The window of the Qt build: start-up with the command line's words after
// the program name ("/preview SESSION" or none), then the message loop.
int RunQtGui(int argc, char** argv);

}  // namespace kestrel
