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

#include "input/file_list.h"
#include "platform/output_file.h"
#include "project/project_file.h"

namespace kestrel {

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
bool ReadIndexCache(const std::string& entry, const std::string& key, ProjectIndex* index);

// A new entry, written under a temporary name with the key at its head: the
// project text follows, and Commit renames it into place. Null (with
// *error) when the folder or the file cannot be created.
std::unique_ptr<OutputFile> CreateIndexCache(const std::string& entry, const std::string& key, std::string* error);

// An indexing run of `kestrel project` (the default settings, no audio, no
// file but the cache's) over inputs given by name, as the library and
// `kestrel serve INPUT...` make it.
struct IndexRequest {
  std::vector<std::string> inputs;  // one brings its numbered successors
  bool cache = false;
  std::string cache_dir;  // empty: IndexCacheDir's default
  std::string settings;   // what else the index depends on (none yet), for the key
  // Told the bytes read of the total about every 50 ms; true stops the run.
  std::function<bool(int64_t done, int64_t total)> progress;
  // Told why the cache could not be written (the index is made all the same).
  std::function<void(const std::string&)> note;
};

enum class IndexStatus { kOk, kInput, kCancelled, kDecode };

// Indexes the inputs, or opens the cache's entry for them; *why says why not.
IndexStatus IndexInputs(const IndexRequest& request, std::shared_ptr<const ProjectIndex>* index, std::string* why);

}  // namespace kestrel
