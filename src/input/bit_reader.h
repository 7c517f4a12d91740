#pragma once

#include <cstdint>
#include <cstring>

#include "input/byte_source.h"

namespace kestrel {

// Thrown by the reader when its source has no more bytes; the decoder
// catches it at its entry points and returns a status.
struct ByteSourceEnded {};

// What follows the end of a source that is closed: a sequence end code and
// enough zeros for the reader's look-ahead.
inline constexpr uint8_t kClosingEndCode[64] = {0, 0, 1, 0xB7};

// Most-significant-bit-first reader over the video elementary stream. The two
// 32-bit words of the stream are kept in one 64-bit window whose top `avail`
// bits are unread; avail - 32 is the classic "bits left in the current word",
// so refills happen at exactly the same points (the span a refill takes is
// the input position a run records, so their timing matters).
struct BitReader {
  uint64_t window = 0;
  int avail = 64;  // 33..64 between calls
  ByteSpan in;     // bytes behind the window
  ByteSource* source = nullptr;
  // When the source ends, kClosingEndCode follows once, so the picture that
  // was being read ends there as at a sequence end.
  bool close_at_end = false;
  bool closed = false;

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
    uint32_t w;
    if (in.end - in.cur > 4) {
      uint32_t v;
      std::memcpy(&v, in.cur, 4);
      w = __builtin_bswap32(v);
      in.cur += 4;
    } else {
      w = ReloadSlow();
    }
    window |= static_cast<uint64_t>(w) << (32 - avail);
    avail += 32;
  }

  uint8_t NextByte() {
    if (in.cur >= in.end) Refill();
    return *in.cur++;
  }

  // Four bytes one by one, refilling where the span ends.
  [[gnu::noinline]] uint32_t ReloadSlow() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = (w << 8) | NextByte();
    return w;
  }

  [[gnu::noinline]] void Refill() {
    if (source != nullptr && source->Next(in)) return;
    if (close_at_end && !closed) {
      closed = true;
      in.base = in.cur = kClosingEndCode;
      in.first = nullptr;
      in.end = kClosingEndCode + sizeof kClosingEndCode;
      return;
    }
    throw ByteSourceEnded{};
  }

  // Drops what is buffered and loads both words from the source's next bytes.
  void Prime() {
    in = ByteSpan{};
    closed = false;
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = (w << 8) | NextByte();
    window = w;
    avail = 64;
  }

  // next_start_code: byte-aligns, then skips bytes up to the next 0x000001
  // prefix.
  void SkipToStartCode();
};

// Positions the reader at the first stream byte of the next 0x000001 prefix.
// Whole stretches of the span are searched with memchr instead of being
// shifted through the window byte by byte; the reader ends in the same state
// as the byte-wise search, with the window re-loaded from the prefix.
inline void BitReader::SkipToStartCode() {
  ByteAlign();
  for (;;) {
    if (ShowBits(24) == 1) return;
    const uint8_t* const data = in.base;
    const int64_t rp = in.cur - data;
    const int64_t limit = in.end - data;
    const uint64_t w = window;
    const uint8_t w6 = static_cast<uint8_t>(w >> 8), w7 = static_cast<uint8_t>(w);
    if (avail != 64 || limit - rp < 32 || rp < 2 || in.Behind(rp - 2) != w6 || in.Behind(rp - 1) != w7) {
      FlushBits(8);
      continue;
    }
    // Window bytes 1..5 may start a prefix that lies wholly in the window.
    for (int i = 1; i <= 5; ++i) {
      if (((w >> (40 - 8 * i)) & 0xFFFFFF) == 1) {
        FlushBits(8 * i);
        return;
      }
    }
    // From window byte 6 on, the stream continues in the span at rp - 2.
    int64_t pos = rp - 2;
    int64_t found = -1;
    while (pos + 2 < limit) {
      const void* q = std::memchr(data + pos + 2, 1, static_cast<size_t>(limit - pos - 2));
      if (q == nullptr) break;
      int64_t k = static_cast<const uint8_t*>(q) - data;
      if (data[k - 1] == 0 && data[k - 2] == 0) {
        found = k - 2;
        break;
      }
      pos = k - 1;
    }
    in.cur = data + (found >= 0 ? found : limit - 2);
    uint64_t nw = 0;
    for (int i = 0; i < 8; ++i) nw = (nw << 8) | NextByte();
    window = nw;
    avail = 64;
    if (found >= 0) return;
  }
}

}  // namespace kestrel
