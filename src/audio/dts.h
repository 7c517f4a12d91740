#pragma once

// The core frame header of DTS (Coherent Acoustics) audio as DVDs carry it:
// 16-bit big-endian words, the sync word 0x7FFE8001 first. Raw copies are
// framed and cut by it; the audio is not decoded.

#include <cstdint>

namespace kestrel {

inline constexpr int kDtsHeaderBytes = 10;  // the sync word .. the bit rate code

struct DtsHeader {
  uint32_t bytes = 0;        // the frame's size
  uint32_t samples = 0;      // per channel
  uint32_t sample_rate = 0;  // Hz
  int amode = 0;             // the channel arrangement code
  int kbps = 0;              // the nominal bit rate; 0 for open, variable or lossless
};

// Parses the kDtsHeaderBytes at h; false when no valid core frame header starts there.
bool ParseDtsHeader(const uint8_t* h, DtsHeader* out);

// "3_2" (front and rear channels, as AC-3 names its layouts) of an
// arrangement code; "x" for a code beyond the standard ones.
const char* DtsChannelLayout(int amode);

}  // namespace kestrel
