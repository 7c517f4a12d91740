#pragma once

namespace kestrel {

// Entry of the kestrel executable: subcommands, the "/preview" and "/saveavi"
// automation, or the GUI when there are no arguments. Returns the exit status.
int RunCommandLine(int argc, char** argv);

// The window, in builds that have one: no arguments and "/preview SESSION"
// start it. Without it those print why they cannot.
using GuiEntry = int (*)(int argc, char** argv);
void SetGuiEntry(GuiEntry entry);

// Said (after "kestrel: ") with exit status 2 when the window cannot open
// for want of a screen.
inline constexpr const char* kNoDisplay = "no display; use a command (kestrel --help)";

}  // namespace kestrel
