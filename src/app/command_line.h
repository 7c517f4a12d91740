#pragma once

namespace kestrel {

// Entry of the kestrel executable: subcommands, the "/preview" and "/saveavi"
// automation, or the GUI when there are no arguments. Returns the exit status.
int RunCommandLine(int argc, char** argv);

}  // namespace kestrel
