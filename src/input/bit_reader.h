#pragma once

#include <cstdint>

#include "input/block_reader.h"

namespace kestrel {

// Most-significant-bit-first reader over the video elementary stream. The two
// 32-bit words of the stream are kept in one 64-bit window whose top `avail`
// bits are unread; avail - 32 is the classic "bits left in the current word",
// so refills happen at exactly the same points (they can end the run or feed
// the audio extraction, so their timing matters).
struct BitReader {
  uint64_t window = 0;
  int avail = 64;  // 33..64 between calls
  BlockBuffer* buf = nullptr;
  const int32_t* kind = nullptr;
  Program* prog = nullptr;

  uint32_t ShowBits(int n) const { return static_cast<uint32_t>(window >> (64 - n)); }

  uint32_t GetBits(int n) {
    uint32_t v = static_cast<uint32_t>(window >> (64 - n));
    FlushBits(n);
    return v;
  }

  void FlushBits(int n) {
    window <<= n;
    avail -= n;
    if (avail <= 32) ReloadNextWord();
  }

  int BitsLeftInByte() const { return (avail - 32) & 7; }
  void ByteAlign() {
    int k = (avail - 32) & 7;
    if (k) FlushBits(k);
  }

  void ReloadNextWord() {
    int64_t rp = buf->read_pointer;
    uint32_t w;
    if (rp < kBlockSize - 4 && (*kind == kElementaryStream || rp < buf->video_end - 4)) {
      const uint8_t* s = buf->data + rp;
      w = (uint32_t(s[0]) << 24) | (uint32_t(s[1]) << 16) | (uint32_t(s[2]) << 8) | s[3];
      buf->read_pointer = rp + 4;
    } else {
      w = ReloadSlow();
    }
    window |= static_cast<uint64_t>(w) << (32 - avail);
    avail += 32;
  }

  uint32_t ReloadSlow();  // four NextVideoByte calls
};

uint8_t NextVideoByte(Program& p);
void PrimeBitReader(Program& p);
// next_start_code: byte-aligns, then skips bytes up to the next 0x000001 prefix.
void SkipToStartCode(Program& p);

}  // namespace kestrel
