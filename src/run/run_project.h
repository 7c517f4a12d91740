#pragma once

// The project file of a Save Project run, and Load Project.

#include <cstdint>
#include <string>

#include "project/project_file.h"

namespace kestrel {

struct Program;

// Opens "<base>.kpf" for writing. False (with `error` set) when it cannot be created.
bool OpenProjectFile(Program& p, const std::string& base);
// The header lines from the file list, the settings and the range.
void WriteProjectHeader(Program& p);
void WriteGopLine(Program& p, int32_t file, int32_t block_low);
void WriteFieldCode(Program& p, int32_t field_code);
void WriteProjectTrailer(Program& p, bool interrupted);
// Completes the file under its name; a failed write leaves `error` set and no file.
void CloseProjectFile(Program& p);

// Load Project: restores the file list, settings, range and frame window
// (a disc title's Frames and Chapters lines) from the header.
// Returns false when the file cannot be read or names a file that cannot be
// opened (the list is then empty). Does not start the run.
bool LoadProjectHeader(Program& p, const std::string& path, std::string* error);

}  // namespace kestrel
