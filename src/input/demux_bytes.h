#pragma once

// Byte access for the demultiplexers: every byte is taken with a refill first,
// so packets and headers may straddle blocks and files.

#include <cstdint>

#include "input/block_reader.h"
#include "run/program.h"

namespace kestrel {

inline uint8_t GetByte(Program& p) {
  if (p.buf.read_pointer >= kBlockSize) RefillSlow(p);
  return p.buf.data[p.buf.read_pointer++];
}

inline int GetWord(Program& p) {
  int hi = GetByte(p);
  return (hi << 8) | GetByte(p);
}

// Skips n bytes, possibly into later blocks (the next refill reads them).
inline void Skip(Program& p, int64_t n) {
  if (n > 0) p.buf.read_pointer += n;
}

// 33-bit PTS from the five bytes of a PES header; bit 32 is lost.
inline uint32_t ReadPts(Program& p) {
  uint32_t b0 = GetByte(p), b1 = GetByte(p), b2 = GetByte(p), b3 = GetByte(p), b4 = GetByte(p);
  return ((b0 & 0xFE) << 29) | (((b1 << 8) | (b2 & 0xFE)) << 14) | (b3 << 7) | (b4 >> 1);
}

// Returns the next start code (0x000001xx); the bytes passed over are lost.
inline uint32_t FindStartCode(Program& p) {
  uint32_t w = GetByte(p);
  w = (w << 8) | GetByte(p);
  w = (w << 8) | GetByte(p);
  w = (w << 8) | GetByte(p);
  while ((w >> 8) != 1) w = (w << 8) | GetByte(p);
  return w;
}

}  // namespace kestrel
