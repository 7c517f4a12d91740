#include "lib/index_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/jobs.h"
#include "app/threaded_jobs.h"
#include "platform/input_text.h"
#include "run/program.h"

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
  struct stat st {};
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
    struct stat st {};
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

IndexStatus IndexInputs(const IndexRequest& request, std::shared_ptr<const ProjectIndex>* index, std::string* why) {
  auto p = std::make_unique<Program>();
  JobOptions job;
  job.inputs = request.inputs;
  job.quiet = true;
  // The cache knows an input by its absolute path, and so does the project text it keeps.
  if (request.cache)
    for (std::string& in : job.inputs) in = AbsolutePath(in);
  int code = 0;
  if (!OpenInputs(*p, job, why, &code)) return IndexStatus::kInput;
  // The run's defaults are the same for every caller: the format of the
  // project text stands for them, and is counted up when they change.
  const std::string key = request.cache ? IndexCacheKey(p->files, "defaults 1 " + request.settings) : std::string();
  const std::string dir = key.empty() ? std::string() : IndexCacheDir(request.cache_dir.c_str());
  const std::string entry = dir.empty() ? std::string() : IndexCacheEntry(dir, key);
  const int64_t total = p->files.total_size;
  if (!entry.empty()) {
    auto cached = std::make_shared<ProjectIndex>();
    if (ReadIndexCache(entry, key, cached.get())) {
      if (request.progress) request.progress(total, total);
      *index = std::move(cached);
      return IndexStatus::kOk;
    }
  }
  bool cancelled = false;
  // How far the run read, from the position it publishes for others (the
  // range itself is the run thread's): the whole input is indexed.
  job.poll = [&] {
    if (!request.progress) return false;
    const int64_t at = std::clamp<int64_t>(p->run.progress_position.load(std::memory_order_relaxed), 0, total);
    return cancelled = request.progress(at, total);
  };
  IndexingRun indexing;
  indexing.Prepare(*p, "");
  p->run.display_on.store(0);
  p->audio.none_wanted = true;
  if (!entry.empty()) {
    // The run writes the project text into the entry as it fills the index;
    // a cache that cannot be written only costs the next call its time.
    std::string unwritable;
    p->project.file = CreateIndexCache(entry, key, &unwritable);
    if (!unwritable.empty() && request.note) request.note(unwritable);
  }
  const bool ran = RunRangeJob(*p, job);
  // The run completes the entry even when it stops: a stopped one is no index.
  const bool complete = !cancelled && ran && p->project.index_error.empty();
  if (!entry.empty() && !complete) ::unlink(entry.c_str());
  if (cancelled) return *why = "indexing cancelled", IndexStatus::kCancelled;
  if (!ran) return *why = "the indexing run stopped: " + p->run.error, IndexStatus::kDecode;
  if (request.progress) request.progress(total, total);
  *index = indexing.Take(*p, why);
  return *index ? IndexStatus::kOk : IndexStatus::kDecode;
}

}  // namespace kestrel
