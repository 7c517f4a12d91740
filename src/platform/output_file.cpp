/*
 * Writes output files through a 64 KiB buffer into a temporary sibling that Commit renames over
 * the destination, and finds outputs that would overwrite inputs. Create picks the descriptor and
 * must succeed before a write can; the first error then stays in error_code_ and turns later
 * writes away until Commit unlinks the temporary file and returns false. Standard output and
 * special files share the write path but skip the rename. FindOutputClash works apart from the
 * class, on paths and file identities.
 */
#include "platform/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrel {

namespace {

constexpr size_t kBufferBytes = 1 << 16;

std::string Reason(int err) { return std::strerror(err); }

// write(2) until all is out; 0 or the errno value.
int WriteFully(int fd, const char* p, size_t n) {
  // A write may take only part of the bytes, as on a pipe, so p and n advance by what went out. A
  // call interrupted by a signal is repeated; a zero return becomes EIO, since retrying it could
  // loop without end.
  while (n > 0) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return errno;
    if (k == 0) return EIO;
    p += k;
    n -= size_t(k);
  }
  return 0;
}

// A name no other run picks: the process, a counter and the clock.
std::string TempSuffix() {
  static std::atomic<uint32_t> counter{0};
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const uint64_t mix = (uint64_t(::getpid()) << 32) ^ (uint64_t(counter.fetch_add(1)) << 20) ^ uint64_t(ts.tv_nsec) ^
                       (uint64_t(ts.tv_sec) << 40);
  char text[32];
  // The mask keeps 44 bits, at most 11 hex digits, so the suffix with its 6-character prefix and
  // terminator needs 18 of the 32 bytes.
  std::snprintf(text, sizeof text, ".part-%llx", static_cast<unsigned long long>(mix & 0xFFFFFFFFFFFull));
  return text;
}

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

OutputFile::~OutputFile() {
  if (is_open()) Discard();
}

// Only the first failure is recorded, so a later one caused by it cannot hide the reason. A zero
// err becomes EIO because an error_code_ of 0 means ok().
void OutputFile::Fail(const char* what, int err) {
  if (error_code_ != 0) return;
  error_code_ = err ? err : EIO;
  error_ = std::string(what) + " " + path_ + ": " + Reason(error_code_);
}

void OutputFile::SetError(int err) { Fail("writing", err); }

bool OutputFile::Create(const std::string& path, bool readable) {
  if (is_open()) Discard();
  path_ = path;
  error_.clear();
  error_code_ = 0;
  used_ = 0;
  temp_.clear();
  direct_ = false;
  own_fd_ = true;
  const int access = readable ? O_RDWR : O_WRONLY;
  if (path == "-") {
    direct_ = true;
    own_fd_ = false;
    fd_ = STDOUT_FILENO;
  } else {
    struct stat st;
    // stat follows links, so a link to a device counts as the device and is written directly. When
    // stat fails the path is taken as new, and an obstacle such as a missing folder shows up when
    // the temporary file is opened.
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
      Fail("cannot create", EISDIR);
      return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
      direct_ = true;
      fd_ = ::open(path.c_str(), access | O_CLOEXEC);
      if (fd_ < 0) {
        Fail("cannot create", errno);
        return false;
      }
    } else if (exists && ::access(path.c_str(), W_OK) != 0) {
      // A file the user may not write is not replaced by a rename either.
      Fail("cannot create", errno);
      return false;
    } else {
      // A link to an existing file stays a link: its target is replaced.
      final_ = exists ? ResolvedPath(path) : path;
      for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_ = final_ + TempSuffix();
        // O_EXCL refuses a name that exists already, and that case alone leads to another suffix;
        // other errors end the loop with errno intact for Fail.
        fd_ = ::open(temp_.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
      }
      if (fd_ < 0) {
        Fail("cannot create", errno);
        temp_.clear();
        return false;
      }
      // The rename puts a new inode in place of the old file, so the old permission bits are
      // copied over. A failure here is ignored.
      if (exists) (void)::fchmod(fd_, st.st_mode & 07777);
    }
  }
  buf_.resize(kBufferBytes);
  return true;
}

bool OutputFile::Flush() {
  if (!is_open() || !ok()) return false;
  const int err = WriteFully(fd_, buf_.data(), used_);
  used_ = 0;
  if (err) Fail("writing", err);
  return ok();
}

bool OutputFile::Write(const void* data, size_t bytes) {
  if (!is_open() || !ok()) return false;
  const char* p = static_cast<const char*>(data);
  // Large blocks go out without a copy, but the buffered bytes must leave first to keep the order.
  // With the 65536-byte buffer, 70000 bytes take this path; 100 bytes with 65500 buffered flush
  // first and are then copied.
  if (bytes >= buf_.size()) {
    if (!Flush()) return false;
    const int err = WriteFully(fd_, p, bytes);
    if (err) Fail("writing", err);
    return ok();
  }
  if (used_ + bytes > buf_.size() && !Flush()) return false;
  std::memcpy(buf_.data() + used_, p, bytes);
  used_ += bytes;
  return true;
}

bool OutputFile::PutCrLf(std::string_view text) {
  for (size_t nl; (nl = text.find('\n')) != std::string_view::npos; text.remove_prefix(nl + 1))
    if (!Write(text.data(), nl) || !Write("\r\n", 2)) return false;
  return Write(text.data(), text.size());
}

bool OutputFile::WriteV(const iovec* parts, int count) {
  if (!Flush()) return false;
  // A copy, since a partial writev edits the entries. With parts of 10 and 20 bytes and 15
  // written, the first is dropped and the second continues at byte 5 with 15 left.
  std::vector<iovec> left(parts, parts + count);
  iovec* at = left.data();
  while (count > 0) {
    const ssize_t n = ::writev(fd_, at, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail("writing", n < 0 ? errno : EIO);
      return false;
    }
    size_t done = size_t(n);
    while (count > 0 && done >= at->iov_len) {
      done -= at->iov_len;
      ++at;
      --count;
    }
    if (count > 0) {
      at->iov_base = static_cast<char*>(at->iov_base) + done;
      at->iov_len -= done;
    }
  }
  return true;
}

bool OutputFile::WriteAt(const void* data, size_t bytes, int64_t offset) {
  if (!is_open() || !ok()) return false;
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::pwrite(fd_, p, bytes, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail("writing", n < 0 ? errno : EIO);
      return false;
    }
    p += n;
    bytes -= size_t(n);
    offset += n;
  }
  return true;
}

void OutputFile::CloseFd() {
  // close can report a delayed write error, so it counts as a failed write. Standard output is
  // left open for the rest of the process.
  if (fd_ >= 0 && own_fd_ && ::close(fd_) != 0) Fail("writing", errno);
  fd_ = -1;
  buf_.clear();
  buf_.shrink_to_fit();
  used_ = 0;
}

bool OutputFile::Commit() {
  if (!is_open()) return false;
  // The order matters: the buffer goes out, then close gets its chance to fail, and only a file
  // without an error replaces the destination.
  if (ok()) Flush();
  CloseFd();
  if (direct_) return ok();
  if (ok() && ::rename(temp_.c_str(), final_.c_str()) != 0) Fail("writing", errno);
  if (!ok()) ::unlink(temp_.c_str());
  temp_.clear();
  return ok();
}

void OutputFile::Discard() {
  if (!is_open()) return;
  const int kept = error_code_;
  CloseFd();
  error_code_ = kept;  // a failing close of a discarded file is no news
  if (!direct_ && !temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

bool WriteWholeFile(const std::string& path, std::string_view contents, std::string* error) {
  OutputFile f;
  // Put's result can be dropped because Commit returns false after a failed write.
  if (!f.Create(path) || (f.Put(contents), !f.Commit())) {
    if (error) *error = f.error();
    return false;
  }
  return true;
}

// --- outputs that would overwrite inputs -------------------------------------

bool IdentifyFile(const std::string& path, FileIdentity* id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  id->device = st.st_dev;
  id->inode = st.st_ino;
  return true;
}

std::string ResolvedPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  // Not there yet: resolve the folder and keep the name.
  if (::realpath(Folder(path).c_str(), buf)) {
    std::string dir = buf;
    return (dir == "/" ? dir : dir + "/") + Name(path);
  }
  return path;
}

namespace {

struct InputId {
  const std::string* path;
  bool known;
  FileIdentity id;
  std::string resolved;
};

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The input `path` would be, or "" when it is none of them.
const std::string* Clash(const std::string& path, const std::vector<InputId>& inputs) {
  FileIdentity id;
  // When the output exists, identity alone decides, which also catches hard links under different
  // names. Only a path that cannot be identified is compared by its resolved spelling.
  if (IdentifyFile(path, &id)) {
    for (const InputId& in : inputs)
      if (in.known && in.id.device == id.device && in.id.inode == id.inode) return in.path;
    return nullptr;
  }
  const std::string resolved = ResolvedPath(path);
  for (const InputId& in : inputs)
    if (in.resolved == resolved) return in.path;
  return nullptr;
}

std::string Refusal(const std::string& output, const std::string& input) {
  return output + " would overwrite the input " + input;
}

}  // namespace

std::string FindOutputClash(const OutputPlan& plan, const std::vector<std::string>& inputs) {
  std::vector<InputId> ids;
  for (const std::string& in : inputs) {
    InputId i{&in, false, {}, ResolvedPath(in)};
    i.known = IdentifyFile(in, &i.id);
    ids.push_back(i);
  }
  for (const std::string& out : plan.files)
    if (const std::string* in = out == "-" ? nullptr : Clash(out, ids)) return Refusal(out, *in);
  for (const OutputPlan::Family& f : plan.families) {
    const std::string folder = Folder(f.base), stem = Name(f.base);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    std::string found;
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      // The name must go on past the stem. With base out/movie, lead _ and ending .avi,
      // movie_2.avi leaves _2.avi and matches, while movie.avi fails the lead.
      if (name.size() <= stem.size() || name.substr(0, stem.size()) != stem) continue;
      const std::string_view rest = name.substr(stem.size());
      bool lead = false, ending = false;
      for (const std::string& l : f.leads) lead |= rest.substr(0, l.size()) == l;
      for (const std::string& end : f.endings) ending |= EndsWith(rest, end);
      if (!lead || !ending) continue;
      const std::string path = (f.base.find('/') == std::string::npos ? "" : folder + "/") + std::string(name);
      if (const std::string* in = Clash(path, ids)) {
        found = Refusal(path, *in);
        // Leaves the loop rather than returning, so that the directory is closed first.
        break;
      }
    }
    ::closedir(dir);
    if (!found.empty()) return found;
  }
  return {};
}

}  // namespace kestrel
