#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/output_file.h"

namespace kestrel {

struct Program;

// The project file being written by a Save Project run. Lines end in CR LF on
// every platform: the frame server that reads the file expects them.
struct ProjectOutput {
  std::unique_ptr<OutputFile> file;
  std::string base;   // output base name, without ".kpf"
  std::string error;  // why the last project file was not written; empty when it was
  int64_t gop_lines = 0;  // GOP lines written since it was opened
};

// Opens "<base>.kpf" for writing. False (with `error` set) when it cannot be created.
bool OpenProjectFile(Program& p, const std::string& base);
void WriteProjectHeader(Program& p);
void WriteGopLine(Program& p, int32_t file, int32_t block_low);
void WriteFieldCode(Program& p, int32_t field_code);
void WriteProjectTrailer(Program& p, bool interrupted);
// Completes the file under its name; a failed write leaves `error` set and no file.
void CloseProjectFile(Program& p);

// Cuts a typed ".kpf" off a chosen name, as the save dialog does.
std::string ProjectBaseName(const std::string& chosen);

// Load Project: restores the file list, settings and range from the header.
// Returns false when the file cannot be read or names a file that cannot be
// opened (the list is then empty). Does not start the run.
bool LoadProjectHeader(Program& p, const std::string& path, std::string* error);

}  // namespace kestrel
