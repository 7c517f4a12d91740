#pragma once

// The files a fuzz target's readers open: one scratch folder per process,
// an input split off the front of the data, and the text written as a file.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestrel::fuzz {

inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string d = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/kestrel-fuzz-XXXXXX";
    if (!mkdtemp(d.data())) __builtin_trap();
    return d;
  }();
  static const bool cleaned = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
    return true;
  }();
  (void)cleaned;
  return dir;
}

inline bool WriteScratch(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// The data as [2 bytes: stream length L, big-endian][L bytes: the stream]
// [the text]: the stream goes to in.m2v in the scratch folder (which a
// relative input name finds beside the file), and every "@IN@" of the text
// becomes that file's path. False when the data is too short.
inline bool SplitStreamAndText(const uint8_t* data, size_t size, std::string* text) {
  if (size < 2) return false;
  const size_t len = (size_t{data[0]} << 8) | data[1];
  if (len > size - 2) return false;
  const std::string in = ScratchDir() + "/in.m2v";
  if (!WriteScratch(in, data + 2, len)) return false;
  text->assign(reinterpret_cast<const char*>(data + 2 + len), size - 2 - len);
  for (size_t at = 0; (at = text->find("@IN@", at)) != std::string::npos; at += in.size()) text->replace(at, 4, in);
  return true;
}

// SplitStreamAndText, then the text written as `name` in the scratch folder;
// its path in *path. False when the data does not split.
inline bool WriteFileBesideStream(const uint8_t* data, size_t size, const char* name, std::string* path) {
  std::string text;
  if (!SplitStreamAndText(data, size, &text)) return false;
  *path = ScratchDir() + "/" + name;
  return WriteScratch(*path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace kestrel::fuzz
