#pragma once

// The part of `kestrel info` that lists what the input carries besides the
// video: every audio stream of a program stream with the Track_Number that
// selects it, or the programs of a transport stream with their PIDs. It
// reads the start of the input once.

namespace kestrel {

struct Program;

void PrintStreamContents(const Program& p);

}  // namespace kestrel
