#pragma once

// Save BMP: the last converted RGB picture, at its clipped size and before
// resizing, as a 24-bit bitmap in the home folder.

#include <ctime>
#include <string>

namespace kestrel {

struct Program;

// "%sKESTREL %02d%02d%02d%02d%02d.bmp" with the folder and the month, day,
// hour, minute and second of `local`.
std::string SnapshotFileName(const std::string& folder, const std::tm& local);

// Writes the snapshot named after the local time now: a 24-bit bottom-up
// bitmap, rows padded to four bytes. False (nothing kept) when there is no
// RGB picture or the file cannot be written, with the reason in `error`;
// `path`, when given, receives the name tried.
bool SaveSnapshot(const Program& p, const std::string& folder, std::string* path = nullptr,
                  std::string* error = nullptr);

}  // namespace kestrel
