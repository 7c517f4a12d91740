#pragma once

// Constant tables of ATSC A/52 used by the AC-3 decoder.

#include <array>
#include <cstdint>
// clang-format off: tables laid out by hand

namespace kestrel::ac3 {

inline constexpr int kBands = 50;    // critical bands of the bit allocation
inline constexpr int kMaxBin = 253;  // one past the last coded frequency bin

struct FrameSizeRow {
  uint16_t kbps;
  uint16_t words[3];  // frame size in 16-bit words for fscod 0, 1, 2
};
// A/52 Table 5.18, frmsizecod 0..37; codes 38..63 have no row (size 0).
extern const FrameSizeRow kFrameSizeTable[38];

// bndtab, with the end of the last band
inline constexpr uint8_t kBandStart[kBands + 1] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,  18,  19,  20,  21,  22,  23,  24,  25,
    26, 27, 28, 31, 34, 37, 40, 43, 46, 49, 55, 61, 67, 73, 79, 85, 97, 109, 121, 133, 157, 181, 205, 229, 253,
};

// masktab: the band of each bin; bins 253..255 are never coded and map to 0
inline constexpr std::array<uint8_t, 256> kBinToBand = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < kBands; ++b)
    for (int k = kBandStart[b]; k < kBandStart[b + 1]; ++k) t[k] = static_cast<uint8_t>(b);
  return t;
}();

extern const uint8_t kLogAdd[256];                   // latab
extern const uint16_t kHearingThreshold[3][kBands];  // hth by fscod
extern const uint8_t kBapTab[64];
extern const uint8_t kSlowDecay[4], kFastDecay[4];
extern const uint16_t kSlowGain[4], kDbPerBit[4], kFloor[8], kFastGain[8];
extern const uint8_t kMantissaBits[16];  // bits of one mantissa for bap 6..15 (0 below)
extern const double kWindow[256];        // A/52 Table 7.33

}  // namespace kestrel::ac3
// clang-format on
