#pragma once

// Small text files the program reads whole (project, session and settings
// files). Only a regular file is read, opened without blocking, so a FIFO or
// a device in its place never holds the program up; a file above the limit
// is refused before any of it is read.

#include <cstddef>
#include <string>

namespace kestrel {

// A project of a ten-hour title is a few MB.
inline constexpr size_t kMaxProjectFileBytes = size_t{64} << 20;
// Settings and session files hold a few dozen lines.
inline constexpr size_t kMaxSettingsFileBytes = size_t{1} << 20;

enum class TextRead { kOk, kMissing, kNotRegular, kTooLarge, kError };

// Reads the file at `path` into *text. Anything but kOk leaves *text empty
// and says why in *error ("cannot open PATH: reason", "PATH is not a regular
// file", "PATH is larger than N MB").
TextRead ReadTextFile(const std::string& path, size_t max_bytes, std::string* text, std::string* error);

// Opens `path` for reading when it is a regular file, without blocking on a
// FIFO or a device; -1 (errno set, EINVAL for a file that is not regular)
// otherwise. The descriptor blocks again once open.
int OpenRegularFile(const std::string& path);

}  // namespace kestrel
