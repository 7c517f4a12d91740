#include "input/block_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrel {

// Fills the read-ahead chunk from the file position; a failed read counts as
// the end of the file rather than as data.
void BlockReader::FillChunk() {
  if (!chunk_) chunk_.reset(new uint8_t[kChunk]);
  const InputFile& f = files_.files[current_file_];
  chunk_file_ = current_file_;
  chunk_start_ = buf.file_position;
  chunk_len_ = 0;
  while (chunk_len_ < kChunk) {
    ssize_t r =
        ::pread(f.fd, chunk_.get() + chunk_len_, static_cast<size_t>(kChunk - chunk_len_), chunk_start_ + chunk_len_);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    chunk_len_ += r;
  }
}

// Reads up to n bytes at the file position of the current file.
int32_t BlockReader::ReadAt(uint8_t* dst, int32_t n) {
  int32_t got = 0;
  while (got < n) {
    int64_t at = buf.file_position - chunk_start_;
    if (chunk_file_ != current_file_ || at < 0 || at >= chunk_len_) {
      FillChunk();
      at = 0;
      if (chunk_len_ == 0) break;
    }
    int64_t take = std::min<int64_t>(n - got, chunk_len_ - at);
    std::memcpy(dst + got, chunk_.get() + at, static_cast<size_t>(take));
    got += static_cast<int32_t>(take);
    buf.file_position += take;
  }
  return got;
}

// A block that ends the video: 00 00 01 B7 as elementary stream, as the
// payload of a video PES packet, or of transport packets on the video PID.
void BlockReader::FillEndBlock() {
  uint8_t* d = buf.data;
  std::memset(d, 0, kBlockSize);
  static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
  if (kind == kProgramStream) {
    const uint8_t head[9] = {0, 0, 1, 0xE0, (kBlockSize - 6) >> 8, (kBlockSize - 6) & 0xFF, 0x81, 0, 0};
    std::memcpy(d, head, sizeof head);
    std::memcpy(d + sizeof head, kEnd, 4);
  } else if (kind == kTransportStream) {
    const int pid = video_pid & 0x1FFF;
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

void BlockReader::Seek(int index, int64_t offset) {
  end_code_sent_ = false;
  current_file_ = index;
  file_base_ = files_.BaseOf(index);
  buf.file_position = offset;
}

void BlockReader::ReadBlock() {
  if (files_.count() == 0) throw InputEnded{};
  std::memcpy(buf.storage, buf.data + kBlockSize - BlockBuffer::kCarry, BlockBuffer::kCarry);
  buf.count = ReadAt(buf.data, kBlockSize);
  if (buf.count < kBlockSize) NextFile();
  buf.read_pointer = 0;
  if (kind != kElementaryStream)
    buf.video_end -= kBlockSize;
  else
    video_bytes += buf.count;
}

// After a short read: continues the block from the next file.
void BlockReader::NextFile() {
  int32_t have = buf.count;
  // The last file's final short block is still data: keep it (zero-padded) and
  // end the input at the next read.
  if (current_file_ >= files_.count() - 1) {
    if (have == 0) {
      if (!append_end_code || end_code_sent_) throw InputEnded{};
      FillEndBlock();
      end_code_sent_ = true;
      return;
    }
    std::memset(buf.data + have, 0, kBlockSize - have);
    return;
  }
  // Continue the block from the following files; a file shorter than the
  // missing part passes the rest on to the next one.
  while (have < kBlockSize && current_file_ < files_.count() - 1) {
    Seek(current_file_ + 1, 0);
    have += ReadAt(buf.data + have, kBlockSize - have);
  }
  if (have < kBlockSize) std::memset(buf.data + have, 0, kBlockSize - have);
}

void BlockReader::RefillOne() {
  const int64_t rp = buf.read_pointer;
  ReadBlock();  // sets read_pointer to 0 and moves video_end
  buf.read_pointer = rp - kBlockSize;
}

}  // namespace kestrel
