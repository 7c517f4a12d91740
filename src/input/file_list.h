#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

// One input file, open for reading while it is in the list. A piece of a
// file (a title's cells in a VOB, a VOB inside a disc image) is read as if
// it were the whole file: `extent` bytes from `offset`.
struct InputFile {
  std::string path;
  int fd = -1;
  int64_t size = 0;
  int64_t offset = 0;
  int64_t extent = -1;  // -1: to the end of the file
};

// The ordered list of files read as one stream. The pieces of one file share
// its descriptor (an angle of a disc title is read as many pieces).
struct InputFileList {
  static constexpr int kMaxFiles = 256;     // whole files
  static constexpr int kMaxPieces = 16384;  // entries, pieces included
  std::vector<InputFile> files;
  int64_t total_size = 0;

  int count() const { return static_cast<int>(files.size()); }
  int64_t BaseOf(int index) const;  // sum of the sizes of the files before index
  int64_t SizeOf(int index) const { return files[index].size; }
};

// A file index and a 2048-byte block number within that file.
struct StreamLocation {
  int32_t file = 0;
  int64_t block = 0;
};
inline bool operator<(const StreamLocation& a, const StreamLocation& b) {
  return a.file != b.file ? a.file < b.file : a.block < b.block;
}

// Absolute, lexically normalised form of a path, as a file dialog returns it.
std::string AbsolutePath(const std::string& path);

// Opens and appends one regular file; false when it cannot be opened, is not
// a regular file (a FIFO is never waited on) or the list is full.
bool AppendFile(InputFileList& list, const std::string& path);
// The same for `extent` bytes at `offset` of the file (2048-byte multiples),
// up to kMaxPieces entries; a piece of the file the last entry reads shares
// its descriptor.
bool AppendFilePiece(InputFileList& list, const std::string& path, int64_t offset, int64_t extent);

// Appends the file and its numbered successors (VTS_01_1.VOB brings VTS_01_2.VOB
// ...). Returns the number of files added. A successor that is there but is no
// regular file ends the list; its name goes to *skipped.
int AddFileWithSuccessors(InputFileList& list, const std::string& path, std::string* skipped = nullptr);

// The name a project or a session gives an input: its path, and for a piece
// of a file "@" with its first block and its block count in hex
// ("/d/VTS_01_1.VOB@AF+DA").
std::string InputName(const InputFile& f);
// The path and the piece (offset and extent in bytes) of such a name; false
// when it names no piece.
bool ParsePieceName(const std::string& name, std::string* path, int64_t* offset, int64_t* extent);
// Appends an input by its name: a file, or a piece of a file.
bool AppendNamedInput(InputFileList& list, const std::string& name);

void RemoveFile(InputFileList& list, int index);
void CloseAll(InputFileList& list);

// Takes every file's size from its handle and sums them.
void MeasureFiles(InputFileList& list);

}  // namespace kestrel
