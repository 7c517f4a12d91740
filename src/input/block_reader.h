#pragma once

#include <cstdint>
#include <memory>

namespace kestrel {

struct Program;

constexpr int kBlockSize = 2048;

// The single input block and the read positions inside it. Positions are
// relative to the start of data[]; read_pointer may run past the block (a skip
// into later blocks), video_end may lie before or after it.
struct BlockBuffer {
  // The tail of the previous block stays in front of data[], so a reader may
  // step back a few bytes across a refill (read_pointer down to -kCarry).
  static constexpr int kCarry = 64;
  alignas(64) uint8_t storage[kCarry + kBlockSize + 64] = {};
  uint8_t* const data = storage + kCarry;
  int32_t count = 0;           // bytes of the last read
  int64_t read_pointer = kBlockSize;
  int64_t video_end = kBlockSize;
  int64_t file_position = 0;   // end of the block in the buffer, in the current file

  // When set, one synthetic block carrying a sequence end code follows the
  // last file, so the picture being decoded when the input ends is completed
  // and handed out (streams without an end code would lose it).
  bool append_end_code = false;
  bool end_code_sent = false;

  // Read-ahead: blocks are served from one large read of the current file.
  static constexpr int kChunk = 1 << 20;
  std::unique_ptr<uint8_t[]> chunk;
  int32_t chunk_file = -1;
  int64_t chunk_start = 0;
  int64_t chunk_len = 0;

  BlockBuffer() = default;
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;
};

enum StreamKind : int32_t { kElementaryStream = 0, kProgramStream = 1, kTransportStream = 2 };

// Makes file `index` current and positions it at `offset` (a multiple of 2048).
void SeekInput(Program& p, int index, int64_t offset);

// Reads the next block; at the end of the last file ends the run (code 98).
void ReadBlock(Program& p);

// Called after a short read: continues the block from the next file.
void NextFile(Program& p);

// Reads blocks until read_pointer lies inside the buffer again.
void RefillSlow(Program& p);

}  // namespace kestrel
