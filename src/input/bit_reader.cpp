#include "input/bit_reader.h"

#include <cstring>

#include "input/demux.h"
#include "run/program.h"

namespace kestrel {

uint8_t NextVideoByte(Program& p) {
  BlockBuffer& b = p.buf;
  if (p.stream_kind == kElementaryStream) {
    if (b.read_pointer >= kBlockSize) RefillSlow(p);
  } else {
    if (b.read_pointer >= b.video_end) DemuxProgramStream(p);
    if (b.read_pointer >= kBlockSize) RefillSlow(p);
  }
  return b.data[b.read_pointer++];
}

uint32_t BitReader::ReloadSlow() {
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) w = (w << 8) | NextVideoByte(*prog);
  return w;
}

void PrimeBitReader(Program& p) {
  BitReader& br = p.bits;
  br.buf = &p.buf;
  br.kind = &p.stream_kind;
  br.prog = &p;
  p.buf.read_pointer = kBlockSize;
  p.buf.video_end = kBlockSize;
  uint64_t w = 0;
  for (int i = 0; i < 8; ++i) w = (w << 8) | NextVideoByte(p);
  br.window = w;
  br.avail = 64;
}

}  // namespace kestrel

namespace kestrel {

// Positions the reader at the first stream byte of the next 0x000001 prefix.
// Whole stretches of the block are searched with memchr instead of being
// shifted through the window byte by byte; the reader ends in the same state
// as the byte-wise search, with the window re-loaded from the prefix.
void SkipToStartCode(Program& p) {
  BitReader& br = p.bits;
  BlockBuffer& b = p.buf;
  br.ByteAlign();
  for (;;) {
    if (br.ShowBits(24) == 1) return;
    int64_t rp = b.read_pointer;
    int64_t limit = kBlockSize;
    if (p.stream_kind != kElementaryStream && b.video_end < limit) limit = b.video_end;
    const uint64_t w = br.window;
    const uint8_t w6 = static_cast<uint8_t>(w >> 8), w7 = static_cast<uint8_t>(w);
    if (br.avail != 64 || limit - rp < 32 || rp < 2 || b.data[rp - 2] != w6 || b.data[rp - 1] != w7) {
      br.FlushBits(8);
      continue;
    }
    // Window bytes 1..5 may start a prefix that lies wholly in the window.
    for (int i = 1; i <= 5; ++i) {
      if (((w >> (40 - 8 * i)) & 0xFFFFFF) == 1) {
        br.FlushBits(8 * i);
        return;
      }
    }
    // From window byte 6 on, the stream continues in the buffer at rp - 2.
    int64_t pos = rp - 2;
    int64_t found = -1;
    while (pos + 2 < limit) {
      const void* q = std::memchr(b.data + pos + 2, 1, static_cast<size_t>(limit - pos - 2));
      if (q == nullptr) break;
      int64_t k = static_cast<const uint8_t*>(q) - b.data;
      if (b.data[k - 1] == 0 && b.data[k - 2] == 0) {
        found = k - 2;
        break;
      }
      pos = k - 1;
    }
    b.read_pointer = found >= 0 ? found : limit - 2;
    uint64_t nw = 0;
    for (int i = 0; i < 8; ++i) nw = (nw << 8) | NextVideoByte(p);
    br.window = nw;
    br.avail = 64;
    if (found >= 0) return;
  }
}

}  // namespace kestrel
