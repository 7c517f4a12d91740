#include "input/block_reader.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "run/program.h"
#include "run/run_driver.h"

namespace kestrel {

namespace {

// Fills the read-ahead chunk from the file position; a failed read counts as
// the end of the file rather than as data.
void FillChunk(Program& p) {
  BlockBuffer& b = p.buf;
  if (!b.chunk) b.chunk.reset(new uint8_t[BlockBuffer::kChunk]);
  InputFile& f = p.files.files[p.files.current_file];
  b.chunk_file = p.files.current_file;
  b.chunk_start = b.file_position;
  b.chunk_len = 0;
  while (b.chunk_len < BlockBuffer::kChunk) {
    ssize_t r = ::pread(f.fd, b.chunk.get() + b.chunk_len, static_cast<size_t>(BlockBuffer::kChunk - b.chunk_len),
                        b.chunk_start + b.chunk_len);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    b.chunk_len += r;
  }
}

// Reads up to n bytes at the file position of the current file.
int32_t ReadAt(Program& p, uint8_t* dst, int32_t n) {
  BlockBuffer& b = p.buf;
  int32_t got = 0;
  while (got < n) {
    int64_t at = b.file_position - b.chunk_start;
    if (b.chunk_file != p.files.current_file || at < 0 || at >= b.chunk_len) {
      FillChunk(p);
      at = 0;
      if (b.chunk_len == 0) break;
    }
    int64_t take = std::min<int64_t>(n - got, b.chunk_len - at);
    std::memcpy(dst + got, b.chunk.get() + at, static_cast<size_t>(take));
    got += static_cast<int32_t>(take);
    b.file_position += take;
  }
  return got;
}

}  // namespace

namespace {

// A block that ends the video: 00 00 01 B7 as elementary stream, as the
// payload of a video PES packet, or of transport packets on the video PID.
void FillEndBlock(Program& p) {
  uint8_t* d = p.buf.data;
  std::memset(d, 0, kBlockSize);
  static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
  if (p.stream_kind == kProgramStream) {
    const uint8_t head[9] = {0, 0, 1, 0xE0, (kBlockSize - 6) >> 8, (kBlockSize - 6) & 0xFF, 0x81, 0, 0};
    std::memcpy(d, head, sizeof head);
    std::memcpy(d + sizeof head, kEnd, 4);
  } else if (p.stream_kind == kTransportStream) {
    const int pid = p.settings.MPEG2_Transport_PID[0] & 0x1FFF;
    std::memset(d, 0xFF, kBlockSize);
    for (int k = 0; k + 188 <= kBlockSize; k += 188) {
      uint8_t* t = d + k;
      t[0] = 0x47;
      t[1] = static_cast<uint8_t>(pid >> 8);
      t[2] = static_cast<uint8_t>(pid);
      t[3] = 0x10;
      std::memset(t + 4, 0, 184);
      if (k == 0) std::memcpy(t + 4, kEnd, 4);
    }
  } else {
    std::memcpy(d, kEnd, 4);
  }
}

}  // namespace

void SeekInput(Program& p, int index, int64_t offset) {
  p.buf.end_code_sent = false;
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
    if (have == 0) {
      if (!b.append_end_code || b.end_code_sent) EndRun(p, kFinishEndOfInput);
      FillEndBlock(p);
      b.end_code_sent = true;
      return;
    }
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
