#pragma once

#include <cstdint>
#include <memory>

#include "input/file_list.h"

namespace kestrel {

constexpr int kBlockSize = 2048;

enum StreamKind : int32_t { kElementaryStream = 0, kProgramStream = 1, kTransportStream = 2 };

// The single input block and the read positions inside it. Positions are
// relative to the start of data[]; read_pointer may run past the block (a skip
// into later blocks), video_end may lie before or after it.
struct BlockBuffer {
  // The tail of the previous block stays in front of data[], so a reader may
  // step back a few bytes across a refill (read_pointer down to -kCarry).
  static constexpr int kCarry = 64;
  alignas(64) uint8_t storage[kCarry + kBlockSize + 64] = {};
  uint8_t* const data = storage + kCarry;
  int32_t count = 0;  // bytes of the last read
  int64_t read_pointer = kBlockSize;
  int64_t video_end = kBlockSize;
  int64_t file_position = 0;  // end of the block in the buffer, in the current file

  BlockBuffer() = default;
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;
};

// Thrown by the block reader when a read needs data beyond the last file.
// Whoever drives the reading (the video source, the run) catches it and
// treats it as the end of the input.
struct InputEnded {};

// Reads the file list as one stream of 2048-byte blocks into its buffer,
// crossing from one file to the next without its readers noticing. It owns
// the reading position; the list only has to stay unchanged while it reads.
class BlockReader {
 public:
  explicit BlockReader(const InputFileList& files);
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  BlockBuffer buf;

  // How the blocks are read: in a program or transport stream every read
  // moves video_end back with the read pointer; an elementary stream counts
  // its blocks as video bytes.
  int32_t kind = kElementaryStream;  // StreamKind
  // When set, one synthetic block carrying a sequence end code (as
  // elementary stream, or as the payload of a video PES packet or of
  // transport packets on video_pid) follows the last file, so the picture
  // being decoded when the input ends is completed and handed out.
  bool append_end_code = false;
  int32_t video_pid = 0;
  // Video bytes read since the counter was last cleared (for the statistics).
  int64_t video_bytes = 0;

  // Makes file `index` current and positions it at `offset` (a multiple of
  // 2048); nothing is buffered afterwards.
  void Seek(int index, int64_t offset);
  // Reads the next block; throws InputEnded at the end of the last file.
  void ReadBlock();
  // Reads blocks until read_pointer lies inside the buffer again.
  void Refill() {
    while (buf.read_pointer >= kBlockSize) RefillOne();
  }
  uint8_t GetByte() {
    if (buf.read_pointer >= kBlockSize) Refill();
    return buf.data[buf.read_pointer++];
  }
  // Skips n bytes, possibly into later blocks (the next refill reads them).
  void Skip(int64_t n) {
    if (n > 0) buf.read_pointer += n;
  }
  // Drops the read-ahead (the files may have changed since it was read).
  void Forget();
  // Reads the next chunk on a helper thread while this one is used: for a
  // run that reads straight on and whose reading would otherwise hold up
  // the threads that wait for its bytes.
  void SetPrefetch(bool on);

  const InputFileList& files() const { return files_; }
  int32_t current_file() const { return current_file_; }
  // The sum of the sizes of the files before the current one.
  int64_t file_base() const { return file_base_; }
  // The end of the block in the buffer, in the current file.
  int64_t file_position() const { return buf.file_position; }

 private:
  void RefillOne();
  void NextFile();
  void FillChunk();
  int32_t ReadAt(uint8_t* dst, int32_t n);
  void FillEndBlock();

  const InputFileList& files_;
  int32_t current_file_ = 0;
  int64_t file_base_ = 0;
  bool end_code_sent_ = false;

  // Read-ahead: blocks are served from one large read of the current file.
  static constexpr int kChunk = 1 << 20;
  std::unique_ptr<uint8_t[]> chunk_;
  int32_t chunk_file_ = -1;
  int64_t chunk_start_ = 0;
  int64_t chunk_len_ = 0;
  struct Prefetch;
  std::unique_ptr<Prefetch> prefetch_;
};

}  // namespace kestrel
