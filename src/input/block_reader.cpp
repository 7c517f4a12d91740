#include "input/block_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "run/program.h"
#include "run/run_driver.h"

namespace kestrel {

namespace {

// Reads up to n bytes at the file position; a failed read counts as the end
// of the file rather than as data.
int32_t ReadAt(Program& p, uint8_t* dst, int32_t n) {
  InputFile& f = p.files.files[p.files.current_file];
  int32_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(f.fd, dst + got, static_cast<size_t>(n - got), p.buf.file_position);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<int32_t>(r);
    p.buf.file_position += r;
  }
  return got;
}

}  // namespace

void SeekInput(Program& p, int index, int64_t offset) {
  p.files.current_file = index;
  p.files.file_base = p.files.BaseOf(index);
  p.buf.file_position = offset;
}

void ReadBlock(Program& p) {
  BlockBuffer& b = p.buf;
  if (p.files.count() == 0) EndRun(p, kFinishEndOfInput);
  std::memcpy(b.storage, b.data + kBlockSize - BlockBuffer::kCarry, BlockBuffer::kCarry);
  b.count = ReadAt(p, b.data, kBlockSize);
  if (b.count < kBlockSize) NextFile(p);
  b.read_pointer = 0;
  if (p.stream_kind != kElementaryStream)
    b.video_end -= kBlockSize;
  else
    p.out.video_bytes += b.count;
}

void NextFile(Program& p) {
  BlockBuffer& b = p.buf;
  InputFileList& fl = p.files;
  int32_t have = b.count;
  // The last file's final short block is still data: keep it (zero-padded) and
  // end the run at the next read.
  if (fl.current_file >= fl.count() - 1) {
    if (have == 0) EndRun(p, kFinishEndOfInput);
    std::memset(b.data + have, 0, kBlockSize - have);
    return;
  }
  // Continue the block from the following files; a file shorter than the
  // missing part passes the rest on to the next one.
  while (have < kBlockSize && fl.current_file < fl.count() - 1) {
    SeekInput(p, fl.current_file + 1, 0);
    have += ReadAt(p, b.data + have, kBlockSize - have);
  }
  if (have < kBlockSize) std::memset(b.data + have, 0, kBlockSize - have);
}

void RefillSlow(Program& p) {
  while (p.buf.read_pointer >= kBlockSize) {
    int64_t rp = p.buf.read_pointer;
    ReadBlock(p);  // sets read_pointer to 0 and moves video_end
    p.buf.read_pointer = rp - kBlockSize;
  }
}

}  // namespace kestrel
