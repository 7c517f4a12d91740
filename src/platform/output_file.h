#pragma once

// Output files that appear complete or not at all. A file is written under a
// temporary name in its destination's folder and renamed into place by
// Commit, so a reader (or a second run writing the same name) never sees a
// half-written file under the final name. The first failing write is kept:
// later writes are skipped, and Commit reports it with the system's reason
// and removes the temporary file instead of renaming it.

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // an uncommitted file is discarded
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file for `path`. "-" writes to standard output and
  // an existing file that is not a regular one (a device, a pipe) is written
  // directly; neither is renamed. `readable` opens it for reading too (data
  // that is rewritten in place). False with error() "cannot create PATH:
  // reason".
  bool Create(const std::string& path, bool readable = false);

  // Buffered sequential writes. False once any write has failed.
  bool Write(const void* data, size_t bytes);
  bool Put(std::string_view text) { return Write(text.data(), text.size()); }
  // Text with every "\n" written as CR LF.
  bool PutCrLf(std::string_view text);
  // The buffer first, then all of the parts straight from where they lie.
  bool WriteV(const iovec* parts, int count);
  // Positioned write that bypasses the buffer (and leaves the sequential
  // position alone).
  bool WriteAt(const void* data, size_t bytes, int64_t offset);
  // Hands the buffered bytes to the file.
  bool Flush();
  // Keeps `err` (an errno value) as the file's error unless one is kept
  // already: for writes made through fd() by other code.
  void SetError(int err);

  // Flushes, closes and renames the file into place. False with error()
  // "writing PATH: reason" (the temporary file is removed then); false
  // without a file.
  bool Commit();
  // Closes and removes the temporary file; nothing appears under the name.
  void Discard();

  bool is_open() const { return fd_ >= 0; }
  bool ok() const { return error_code_ == 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // The name being written now (the temporary one until Commit).
  const std::string& temp_path() const { return temp_; }
  const std::string& error() const { return error_; }
  int error_code() const { return error_code_; }

 private:
  void Fail(const char* what, int err);
  void CloseFd();

  int fd_ = -1;
  bool direct_ = false;  // standard output or a device: no rename
  bool own_fd_ = true;   // false for standard output
  std::string path_;     // as the caller named it, for messages
  std::string final_;    // where Commit renames to (symbolic links resolved)
  std::string temp_;
  std::string error_;
  int error_code_ = 0;
  std::vector<char> buf_;
  size_t used_ = 0;
};

// Writes a whole small file through OutputFile. False with `error`.
bool WriteWholeFile(const std::string& path, std::string_view contents, std::string* error);

// --- outputs that would overwrite inputs -------------------------------------

// A file's identity: device and inode (symbolic links followed).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};
bool IdentifyFile(const std::string& path, FileIdentity* id);

// The absolute path with every symbolic link of its folder resolved (and of
// the name itself when it exists); the path unchanged when it cannot be.
std::string ResolvedPath(const std::string& path);

// Outputs of a run: exact names, and name families "<base><suffix>" whose
// suffixes start with one of the `leads` and end in one of the `endings`
// (the numbered AVI pieces, the audio files named by their stream).
struct OutputPlan {
  std::vector<std::string> files;
  struct Family {
    std::string base;
    std::vector<std::string> leads;
    std::vector<std::string> endings;
  };
  std::vector<Family> families;
};

// The first output that is one of the inputs: compared by device and inode
// for existing files, else by resolved path. Empty when none is; otherwise
// the one-line refusal "OUTPUT would overwrite the input INPUT".
std::string FindOutputClash(const OutputPlan& plan, const std::vector<std::string>& inputs);

}  // namespace kestrel
