#pragma once

// DVD linear PCM of 20 and 24 bits comes in groups of two samples per
// channel: the high 16 bits of every sample of the group as big-endian words
// first, then their low bits (a nibble or a byte each). Keeping the words of
// each group gives the 16-bit PCM of the track.

#include <cstddef>
#include <cstdint>

namespace kestrel {

struct LpcmLayout {
  int bits = 16;  // 0: reserved quantisation code
  int channels = 2;
  int sample_rate = 48000;
};

// From the byte of the LPCM header after emphasis, mute and frame number:
// quantisation (2 bits), sampling frequency (2 bits), reserved, channels - 1.
inline LpcmLayout LpcmLayoutOf(uint8_t b) {
  static const int kBits[4] = {16, 20, 24, 0};
  static const int kRates[4] = {48000, 96000, 44100, 32000};
  return {kBits[b >> 6], (b & 7) + 1, kRates[(b >> 4) & 3]};
}

// The six header bytes after the substream id: the number of audio frames
// that begin in the packet, the first access unit pointer (counted from its
// own last byte, so 4 is the first sample byte), emphasis/mute/frame number,
// the format byte and dynamic range.
struct LpcmHeader {
  int frames = 0;
  int first_frame = 0;
  LpcmLayout layout;
};

inline LpcmHeader LpcmHeaderOf(const uint8_t* h) { return {h[0], h[1] << 8 | h[2], LpcmLayoutOf(h[4])}; }

// Drops the low bits of 20- and 24-bit groups from a byte stream that may be
// cut anywhere; 16-bit PCM passes unchanged.
class LpcmWords {
 public:
  LpcmWords() = default;
  explicit LpcmWords(const LpcmLayout& l)
      : group_(l.bits == 16 ? 0 : 2 * l.channels * l.bits / 8), words_(4 * l.channels) {}
  // Writes the kept bytes of d[0..n) to out (room for n bytes); returns their count.
  size_t Filter(const uint8_t* d, size_t n, uint8_t* out) {
    if (group_ == 0) {
      for (size_t i = 0; i < n; ++i) out[i] = d[i];
      return n;
    }
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
      if (phase_ < words_) out[m++] = d[i];
      if (++phase_ == group_) phase_ = 0;
    }
    return m;
  }

 private:
  int group_ = 0;  // bytes of a group; 0 for 16-bit
  int words_ = 0;  // its leading bytes that hold the 16-bit words
  int phase_ = 0;
};

}  // namespace kestrel
