#pragma once

// The index cache: the project text of an indexing run, kept under a name
// made of what the index depends on (the inputs' paths, sizes, modification
// times and the settings that change it), so the same inputs open again
// without being read whole. An entry holds its whole key before the text: a
// name that happens to be the same never serves another index.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/jobs.h"
#include "input/file_list.h"
#include "platform/output_file.h"
#include "project/project_file.h"

namespace kestrel {

struct Program;

// The folder of the cache: `dir` when given, else $XDG_CACHE_HOME/kestrel,
// else $HOME/.cache/kestrel; empty when none can be named.
std::string IndexCacheDir(const char* dir);

// The key of an index of `files` (open, as the run reads them) made with
// `settings`, a text naming whatever else changes the index. Empty when a
// file cannot be looked at.
std::string IndexCacheKey(const InputFileList& files, const std::string& settings);

// Where the entry of `key` lies in `dir`.
std::string IndexCacheEntry(const std::string& dir, const std::string& key);

// The index of the entry when it holds a complete project under this very
// key; false for a missing, damaged, oversized or interrupted one (it is
// then built again and replaced).
// With `text`, the entry's project text goes there too.
bool ReadIndexCache(const std::string& entry, const std::string& key, ProjectIndex* index, std::string* text = nullptr);

// A new entry, written under a temporary name with the key at its head: the
// project text follows, and Commit renames it into place. Null (with
// *error) when the folder or the file cannot be created.
std::unique_ptr<OutputFile> CreateIndexCache(const std::string& entry, const std::string& key, std::string* error);

// How far an indexing run got: the bytes of its range read (up to the
// last I-picture met) and the pictures listed.
struct IndexProgress {
  int64_t bytes_done = 0;
  int64_t bytes_total = 0;
  int64_t pictures_done = 0;
  // Until the run is complete: pictures_done scaled by the bytes still to
  // read (0 before the first I-picture); then the count.
  int64_t pictures_total = 0;
  bool complete = false;
};
// Told the progress about every 50 ms (and once complete); true stops the run.
using IndexProgressFn = std::function<bool(const IndexProgress&)>;

// kChoice: a title, chapter, angle or audio track the disc does not have.
enum class IndexStatus { kOk, kInput, kChoice, kCancelled, kDecode, kOutput };

// The indexing run of `kestrel project` over the inputs `p` has open, with
// its settings, range and frame window: the project text goes to the file
// p.project holds open and into the index it fills (either or both), and
// the audio files of the selected track are written as the settings say
// (none with p.audio.none_wanted). `job` is the command's (its progress bar
// and quiet flag), its poll joined by `progress`. kCancelled when
// `progress` stopped it, kDecode when it stopped otherwise (interrupted, or
// an error: *why).
IndexStatus RunIndexing(Program& p, const JobOptions& job, const IndexProgressFn& progress, std::string* why);

// An indexing run of `kestrel project` (the default settings, no audio)
// over inputs given by name, as the library and `kestrel serve INPUT...`
// make it.
struct IndexRequest {
  // The inputs (one brings its numbered successors), a disc's choices and
  // the frame window as `kestrel project` takes them, and `note`: told why
  // the cache could not be written (the index is made all the same) and the
  // notes opening the inputs has.
  JobOptions choices;
  bool cache = false;
  std::string cache_dir;     // empty: IndexCacheDir's default
  std::string settings;      // what else the index depends on (none yet), for the key
  std::string project_path;  // also write the project file here (as `kestrel project` does)
  IndexProgressFn progress;

  // The job options of `kestrel project` for these inputs and disc choices.
  JobOptions Job() const;
};

// Indexes the inputs, or opens the cache's entry for them; *why says why not.
IndexStatus IndexInputs(const IndexRequest& request, std::shared_ptr<const ProjectIndex>* index, std::string* why);

}  // namespace kestrel
