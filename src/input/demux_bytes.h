#pragma once

// Byte access for the demultiplexers: every byte is taken with a refill first,
// so packets and headers may straddle blocks and files.

#include <cstdint>

#include "input/block_reader.h"

namespace kestrel {

inline int GetWord(BlockReader& in) {
  int hi = in.GetByte();
  return (hi << 8) | in.GetByte();
}

// 33-bit PTS from the five bytes of a PES header; bit 32 is lost.
inline uint32_t ReadPts(BlockReader& in) {
  uint32_t b0 = in.GetByte(), b1 = in.GetByte(), b2 = in.GetByte(), b3 = in.GetByte(), b4 = in.GetByte();
  return ((b0 & 0xFE) << 29) | (((b1 << 8) | (b2 & 0xFE)) << 14) | (b3 << 7) | (b4 >> 1);
}

// Returns the next start code (0x000001xx); the bytes passed over are lost.
inline uint32_t FindStartCode(BlockReader& in) {
  uint32_t w = in.GetByte();
  w = (w << 8) | in.GetByte();
  w = (w << 8) | in.GetByte();
  w = (w << 8) | in.GetByte();
  while ((w >> 8) != 1) w = (w << 8) | in.GetByte();
  return w;
}

}  // namespace kestrel
