#pragma once

// `kestrel info` of a disc: its titles with chapters, angles and streams, as
// text or as JSON; and the opening of a disc for the other commands.

#include <string>
#include <vector>

#include "input/disc.h"

namespace kestrel {

void PrintDiscText(const Disc& disc);
// The JSON of `info --json`: {"titles": [...], "longest_title": N}.
std::string DiscJson(const Disc& disc);

}  // namespace kestrel

namespace kestrel {

struct Program;

// `info` of one INPUT that is a folder or an image: prints the disc and
// returns the exit status, or -1 when the input is to be read as a plain
// one (not a disc; or a folder of VOBs without IFO files, whose VOBs then
// replace *inputs, said with a warning).
int InfoOfDisc(const std::string& input, bool json, std::vector<std::string>* inputs);

// The JSON of `info --json` for a plain input opened in `p`: one title, its
// frames counted by an indexing pass (written to a temporary folder).
// Returns false with the reason.
bool PlainInputJson(Program& p, std::string* json, std::string* error);

}  // namespace kestrel
