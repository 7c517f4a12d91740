/*
 * Builds and tears down the ordered list of open descriptors that is read as one stream, each
 * entry being a whole file or a byte range of one. Appending opens a file, or borrows the
 * descriptor of the last entry when a piece comes from the same path, and leaves the new size at
 * zero. MeasureFiles must therefore run after the list changes and before sizes, bases or the
 * total are used. Removing and closing both allow for shared descriptors. InputName and
 * ParsePieceName are the two directions of one text form, which AppendNamedInput opens.
 */
#include "input/file_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/input_text.h"

namespace kestrel {

// An index past the end gives the sum of all sizes rather than reading outside the list.
int64_t InputFileList::BaseOf(int index) const {
  int64_t base = 0;
  for (int i = 0; i < index && i < count(); ++i) base += files[i].size;
  return base;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) return path;
  return p.lexically_normal().string();
}

namespace {

// A FIFO or a device is no input: opened without blocking, it is refused.
int OpenInput(const std::string& path) {
  const int fd = OpenRegularFile(path);
  if (fd >= 0) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

bool SharedFd(const InputFileList& list, int index) {
  const int fd = list.files[index].fd;
  for (int i = 0; i < list.count(); ++i)
    if (i != index && list.files[i].fd == fd) return true;
  return false;
}

}  // namespace

bool AppendFile(InputFileList& list, const std::string& path) {
  // Pieces count as entries here too: a list holding 256 of them takes no further whole file,
  // although AppendFilePiece would still add to it.
  if (list.count() >= InputFileList::kMaxFiles) return false;
  const int fd = OpenInput(path);
  if (fd < 0) return false;
  list.files.push_back(InputFile{path, fd, 0});
  return true;
}

bool AppendFilePiece(InputFileList& list, const std::string& path, int64_t offset, int64_t extent) {
  if (offset < 0 || extent < 0 || list.count() >= InputFileList::kMaxPieces) return false;
  // Only the last entry is compared, so pieces that alternate between two files open a new
  // descriptor at each change.
  const bool same = !list.files.empty() && list.files.back().path == path && list.files.back().fd >= 0;
  const int fd = same ? list.files.back().fd : OpenInput(path);
  if (fd < 0) return false;
  list.files.push_back(InputFile{path, fd, 0, offset, extent});
  return true;
}

std::string InputName(const InputFile& f) {
  if (f.extent < 0) return f.path;
  char piece[48];
  // Written in whole 2048-byte blocks: offset 4096 and extent 6144 give "@2+3". A remainder would
  // be lost in the name.
  std::snprintf(piece, sizeof piece, "@%llX+%llX", static_cast<unsigned long long>(f.offset / 2048),
                static_cast<unsigned long long>(f.extent / 2048));
  return f.path + piece;
}

bool ParsePieceName(const std::string& name, std::string* path, int64_t* offset, int64_t* extent) {
  const size_t at = name.rfind('@');
  if (at == std::string::npos || at == 0) return false;
  unsigned long long first = 0, count = 0;
  char tail = 0;
  // The %c catches trailing text: exactly two conversions mean that nothing follows the block
  // count.
  if (std::sscanf(name.c_str() + at, "@%llX+%llX%c", &first, &count, &tail) != 2) return false;
  // The bound keeps the multiplication by 2048 within 64 bits: 2^40 blocks are 2^51 bytes.
  if (first > (1ull << 40) || count > (1ull << 40)) return false;
  *path = name.substr(0, at);
  *offset = static_cast<int64_t>(first) * 2048;
  *extent = static_cast<int64_t>(count) * 2048;
  return true;
}

bool AppendNamedInput(InputFileList& list, const std::string& name) {
  std::string path;
  int64_t offset = 0, extent = 0;
  struct stat st;
  // A file that exists under the full name wins, even when that name also reads as a piece.
  if (::stat(name.c_str(), &st) == 0 || !ParsePieceName(name, &path, &offset, &extent)) return AppendFile(list, name);
  return AppendFilePiece(list, path, offset, extent);
}

int AddFileWithSuccessors(InputFileList& list, const std::string& path, std::string* skipped) {
  std::string name = path;
  int added = 0;
  if (!AppendFile(list, name)) return 0;
  ++added;
  // The digit before a three-letter extension numbers the parts of a title.
  while (name.size() >= 5) {
    // A reference into the name, so raising the digit makes the next file's name in place: in
    // "VTS_01_1.VOB" it is the 1. The series ends after 9.
    char& digit = name[name.size() - 5];
    if (digit < '0' || digit > '8') break;
    ++digit;
    if (!AppendFile(list, name)) {
      struct stat st;
      if (skipped && ::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) *skipped = name;
      break;
    }
    ++added;
  }
  return added;
}

void RemoveFile(InputFileList& list, int index) {
  if (index < 0 || index >= list.count()) return;
  // The descriptor stays open while another piece still reads through it.
  if (list.files[index].fd >= 0 && !SharedFd(list, index)) ::close(list.files[index].fd);
  list.files.erase(list.files.begin() + index);
}

void CloseAll(InputFileList& list) {
  // Pieces of one file share its descriptor: each is closed once.
  std::vector<int> fds;
  for (const InputFile& f : list.files)
    if (f.fd >= 0) fds.push_back(f.fd);
  std::sort(fds.begin(), fds.end());
  fds.erase(std::unique(fds.begin(), fds.end()), fds.end());
  for (int fd : fds) ::close(fd);
  list.files.clear();
  list.total_size = 0;
}

void MeasureFiles(InputFileList& list) {
  list.total_size = 0;
  for (InputFile& f : list.files) {
    struct stat st;
    f.size = (f.fd >= 0 && ::fstat(f.fd, &st) == 0) ? static_cast<int64_t>(st.st_size) : 0;
    // A piece is cut to what the file really holds: in a file of 10000 bytes, offset 8192 with
    // extent 4096 measures 1808, and an offset past the end measures 0.
    if (f.extent >= 0) f.size = std::clamp<int64_t>(f.size - f.offset, 0, f.extent);
    list.total_size += f.size;
  }
}

}  // namespace kestrel
