#include "lib/index_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "app/jobs.h"
#include "app/threaded_jobs.h"
#include "platform/input_text.h"
#include "platform/output_file.h"
#include "run/program.h"
#include "run/run_driver.h"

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

namespace {

// The project text of the entry when it was written under this very key.
bool ReadEntryText(const std::string& entry, const std::string& key, std::string* text) {
  const std::string head = std::string(kMagic) + std::to_string(key.size()) + "\n" + key;
  if (head.size() > kMaxKeyBytes) return false;
  std::string why;
  if (ReadTextFile(entry, head.size() + kMaxProjectFileBytes, text, &why) != TextRead::kOk) return false;
  if (text->compare(0, head.size(), head) != 0) return false;
  text->erase(0, head.size());
  return true;
}

}  // namespace

bool ReadIndexCache(const std::string& entry, const std::string& key, ProjectIndex* index, std::string* text) {
  std::string body;
  if (!ReadEntryText(entry, key, &body)) return false;
  ProjectIndex read;
  const std::string dir = entry.substr(0, entry.rfind('/') + 1);
  if (ParseProjectText(body, dir, &read).error != ProjectError::kNone) return false;
  if (read.interrupted) return false;
  *index = std::move(read);
  if (text) *text = std::move(body);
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

namespace {

// Where the range of the run `p` is set for begins in the whole input, and
// its bytes.
void RangeBytes(const Program& p, int64_t* start, int64_t* span) {
  const InputFileList& fl = p.files;
  const StreamLocation a = p.run.selected_start, b = p.run.selected_end;
  *start = std::clamp<int64_t>(fl.BaseOf(a.file) + a.block * kBlockSize, 0, fl.total_size);
  // A range marked to the input's last block runs to its end.
  const bool to_the_end = RangeEndOffset(fl, b) == std::numeric_limits<int64_t>::max();
  const int64_t end =
      std::clamp<int64_t>(to_the_end ? fl.total_size : fl.BaseOf(b.file) + b.block * kBlockSize, *start, fl.total_size);
  *span = end - *start;
}

// A complete run's progress.
IndexProgress Completed(int64_t bytes, int64_t pictures) {
  IndexProgress done;
  done.bytes_done = done.bytes_total = bytes;
  done.pictures_done = done.pictures_total = pictures;
  done.complete = true;
  return done;
}

}  // namespace

JobOptions IndexRequest::Job() const {
  JobOptions job = choices;
  job.quiet = true;
  return job;
}

IndexStatus RunIndexing(Program& p, const JobOptions& job, const IndexProgressFn& progress, std::string* why) {
  JobOptions o = job;
  int64_t start = 0, span = 0;
  RangeBytes(p, &start, &span);
  bool cancelled = false;
  if (progress)
    // How far the run read, from the position it publishes for others (the
    // range itself is the run thread's).
    o.poll = [&, outer = job.poll] {
      if (outer && outer()) return true;
      IndexProgress at;
      at.bytes_total = span;
      at.bytes_done = std::clamp<int64_t>(p.run.progress_position.load(std::memory_order_relaxed) - start, 0, span);
      at.pictures_done = p.run.pictures_indexed.load(std::memory_order_relaxed);
      if (at.bytes_done > 0)
        at.pictures_total = static_cast<int64_t>(static_cast<double>(at.pictures_done) * span / at.bytes_done);
      return cancelled = progress(at);
    };
  p.run.project_output_active.store(1);
  p.run.display_on.store(0);
  const bool ran = RunRangeJob(p, o);
  if (cancelled) return *why = "indexing cancelled", IndexStatus::kCancelled;
  if (!ran) return *why = "the indexing run stopped: " + p.run.error, IndexStatus::kDecode;
  if (progress) progress(Completed(span, p.run.pictures_indexed.load(std::memory_order_relaxed)));
  return IndexStatus::kOk;
}

IndexStatus IndexInputs(const IndexRequest& request, std::shared_ptr<const ProjectIndex>* index, std::string* why) {
  auto p = std::make_unique<Program>();
  JobOptions job = request.Job();
  // The cache knows an input by its absolute path, and so does the project text it keeps.
  if (request.cache)
    for (std::string& in : job.inputs) in = AbsolutePath(in);
  int code = 0;
  if (!OpenInputs(*p, job, why, &code)) return code == 2 ? IndexStatus::kChoice : IndexStatus::kInput;
  if (!p->video.sequence().seen_sequence_extension) return *why = kMpeg1Video, IndexStatus::kInput;
  const std::string& project = request.project_path;
  if (!project.empty())
    if (std::string clash = FindOutputClash({{project}, {}}, InputPaths(*p)); !clash.empty())
      return *why = clash, IndexStatus::kOutput;
  // The run's defaults are the same for every caller: the format of the
  // project text stands for them, and is counted up when they change. A
  // disc's choices and the frames are part of the key (the audio is not in
  // the index).
  std::string settings = "defaults 1 " + request.settings;
  if (job.title || job.first_chapter || job.angle)
    settings += " title " + std::to_string(job.title) + " chapters " + std::to_string(job.first_chapter) + "-" +
                std::to_string(job.last_chapter) + " angle " + std::to_string(job.angle);
  if (!job.from.empty() || !job.to.empty()) settings += " from " + job.from + " to " + job.to;
  const std::string key = request.cache ? IndexCacheKey(p->files, settings) : std::string();
  const std::string dir = key.empty() ? std::string() : IndexCacheDir(request.cache_dir.c_str());
  const std::string entry = dir.empty() ? std::string() : IndexCacheEntry(dir, key);
  int64_t start = 0, span = 0;
  RangeBytes(*p, &start, &span);
  if (!entry.empty()) {
    auto cached = std::make_shared<ProjectIndex>();
    std::string text;
    if (ReadIndexCache(entry, key, cached.get(), project.empty() ? nullptr : &text)) {
      if (!project.empty() && !WriteWholeFile(project, text, why)) return IndexStatus::kOutput;
      if (request.progress) request.progress(Completed(span, static_cast<int64_t>(cached->field_codes.size())));
      *index = std::move(cached);
      return IndexStatus::kOk;
    }
  }
  IndexingRun indexing;
  indexing.Prepare(*p, "");
  p->audio.none_wanted = true;
  if (!entry.empty()) {
    // The run writes the project text into the entry as it fills the index;
    // a cache that cannot be written only costs the next call its time.
    std::string unwritable;
    p->project.file = CreateIndexCache(entry, key, &unwritable);
    if (!unwritable.empty() && request.choices.note) request.choices.note(unwritable);
  }
  // The project file is the text the run writes (into the entry, or a
  // file of this call's own beside the project), copied once it is whole: a
  // stopped or failed run leaves none.
  const std::string part =
      project.empty() || p->project.file ? std::string() : project + ".kestrel-" + std::to_string(::getpid()) + ".part";
  if (!part.empty()) {
    auto f = std::make_unique<OutputFile>();
    if (!f->Create(part)) return *why = f->error(), IndexStatus::kOutput;
    p->project.file = std::move(f);
  }
  const IndexStatus ran = RunIndexing(*p, job, request.progress, why);
  // The run completes its files even when it stops: a stopped one is no index.
  const bool complete = ran == IndexStatus::kOk && p->project.index_error.empty() && p->project.error.empty();
  if (!entry.empty() && !complete) ::unlink(entry.c_str());
  std::string text, unread;
  const bool have_text = complete && !project.empty() &&
                         (part.empty() ? ReadEntryText(entry, key, &text)
                                       : ReadTextFile(part, kMaxProjectFileBytes, &text, &unread) == TextRead::kOk);
  if (!part.empty()) ::unlink(part.c_str());
  if (ran != IndexStatus::kOk) return ran;
  if (!p->project.error.empty()) {
    if (!project.empty()) return *why = p->project.error, IndexStatus::kOutput;
    if (request.choices.note) request.choices.note(p->project.error);
  }
  *index = indexing.Take(*p, why);
  if (!*index) return IndexStatus::kDecode;
  if (!project.empty()) {
    if (!have_text)
      return *why = "the project text written for " + project + " could not be read back", IndexStatus::kOutput;
    if (!WriteWholeFile(project, text, why)) return IndexStatus::kOutput;
  }
  return IndexStatus::kOk;
}

}  // namespace kestrel
