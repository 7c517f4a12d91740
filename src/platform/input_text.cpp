/*
 * Opens a path without blocking and checks its type on the open descriptor, so the file checked is
 * the file read, then hands that descriptor over or reads the whole content under a size limit.
 */
#include "platform/input_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kestrel {

int OpenRegularFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  const int why = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (why != 0) {
    ::close(fd);
    // Set again after close, which may change errno itself.
    errno = why;
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

TextRead ReadTextFile(const std::string& path, size_t max_bytes, std::string* text, std::string* error) {
  text->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int why = errno;
    *error = "cannot open " + path + ": " + std::strerror(why);
    return why == ENOENT ? TextRead::kMissing : TextRead::kError;
  }
  struct stat st;
  TextRead r = TextRead::kOk;
  if (::fstat(fd, &st) != 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    r = TextRead::kError;
  } else if (!S_ISREG(st.st_mode)) {
    *error = path + " is not a regular file";
    r = TextRead::kNotRegular;
  } else if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    *error = path + " is larger than " + std::to_string(max_bytes >> 20) + " MB";
    r = TextRead::kTooLarge;
  }
  if (r == TextRead::kOk) {
    // A file that grows while it is read is cut at the limit, and then refused.
    text->resize(static_cast<size_t>(st.st_size) + 1);
    // The buffer is one byte larger than the size fstat gave, so a file that has not grown ends
    // with room left.
    size_t got = 0;
    while (got < text->size()) {
      const ssize_t n = ::read(fd, text->data() + got, text->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        r = TextRead::kError;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
      // A full buffer means more may follow, so it doubles, up to one byte past the limit: with a
      // limit of 100 and a reported size of 60 it goes from 61 to 101, and filling 101 proves the
      // file too large.
      if (got == text->size() && got <= max_bytes) text->resize(std::min(max_bytes + 1, got * 2));
    }
    if (r == TextRead::kOk && got > max_bytes) {
      *error = path + " is larger than " + std::to_string(max_bytes >> 20) + " MB";
      r = TextRead::kTooLarge;
    }
    // Cuts the spare bytes, or drops a partial read after a failure.
    text->resize(r == TextRead::kOk ? got : 0);
  }
  ::close(fd);
  return r;
}

}  // namespace kestrel
