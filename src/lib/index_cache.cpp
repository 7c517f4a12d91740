#include "lib/index_cache.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/input_text.h"

namespace kestrel {
namespace {

constexpr char kMagic[] = "KESTRELIndexCache 1\n";
// The key's own lines come before the project text, which has the reader's
// limit of its own.
constexpr size_t kMaxKeyBytes = size_t{1} << 20;

// Creates `dir` and the folders above it (private to the user, as caches are).
bool MakeFolders(const std::string& dir) {
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st{};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

}  // namespace

std::string IndexCacheDir(const char* dir) {
  if (dir && *dir) return dir;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // A relative XDG path is to be ignored.
  if (xdg && *xdg == '/') return std::string(xdg) + "/kestrel";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.cache/kestrel";
  return {};
}

std::string IndexCacheKey(const InputFileList& files, const std::string& settings) {
  std::string key = "settings " + settings + "\n";
  for (const InputFile& f : files.files) {
    struct stat st{};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0) return {};
    char line[200];
    std::snprintf(line, sizeof line, " %lld %lld %lld.%09ld %llu %llu %lld %lld\n", static_cast<long long>(f.size),
                  static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                  static_cast<long>(st.st_mtim.tv_nsec), static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), static_cast<long long>(f.offset),
                  static_cast<long long>(f.extent));
    key += "input " + std::to_string(f.path.size()) + " " + f.path + line;
  }
  return key;
}

std::string IndexCacheEntry(const std::string& dir, const std::string& key) {
  char name[32];
  std::snprintf(name, sizeof name, "/%016llx.kic", static_cast<unsigned long long>(Fnv1a(key)));
  return dir + name;
}

bool ReadIndexCache(const std::string& entry, const std::string& key, ProjectIndex* index) {
  const std::string head = std::string(kMagic) + std::to_string(key.size()) + "\n" + key;
  if (head.size() > kMaxKeyBytes) return false;
  std::string text, why;
  if (ReadTextFile(entry, head.size() + kMaxProjectFileBytes, &text, &why) != TextRead::kOk) return false;
  if (text.compare(0, head.size(), head) != 0) return false;
  ProjectIndex read;
  const std::string dir = entry.substr(0, entry.rfind('/') + 1);
  if (ParseProjectText(std::move(text.erase(0, head.size())), dir, &read).error != ProjectError::kNone) return false;
  if (read.interrupted) return false;
  *index = std::move(read);
  return true;
}

std::unique_ptr<OutputFile> CreateIndexCache(const std::string& entry, const std::string& key, std::string* error) {
  const std::string dir = entry.substr(0, entry.rfind('/'));
  if (!MakeFolders(dir)) return *error = "cannot create the cache folder " + dir + ": " + std::strerror(errno), nullptr;
  auto f = std::make_unique<OutputFile>();
  if (!f->Create(entry)) return *error = f->error(), nullptr;
  const std::string head = std::string(kMagic) + std::to_string(key.size()) + "\n" + key;
  if (!f->Put(head)) return *error = f->error(), nullptr;
  return f;
}

}  // namespace kestrel
