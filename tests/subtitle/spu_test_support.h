/*
 * Builds a complete sub-picture unit in memory from a SpuSpec. MakeSpu codes the even and the odd
 * rows separately through EncodeField, PutRun and NibbleWriter, then appends the control sequences
 * that point back at both fields. Offsets and the total size depend on how long the coded fields
 * turn out, so the four header bytes are filled in last.
 */
#pragma once

// Sub-picture units made in the tests: the run-length coding and control
// sequences written out from the DVD layout, for bitmaps the test chooses.

#include <cstdint>
#include <vector>

namespace kestrel::testing {

// Codes that are given must hold width * height entries, row by row, since EncodeField indexes
// them unchecked.
struct SpuSpec {
  int x = 100, y = 50, width = 16, height = 6;
  std::vector<uint8_t> codes;  // width x height pixel codes, 0 for none given
  bool forced = false;
  int start_date = 0;   // in 1024-tick units
  int stop_date = 100;  // -1: no stop sequence
  // Both arrays are indexed by pixel code. Values are packed two to a byte, so each must fit in 4
  // bits.
  uint8_t colour[4] = {0, 1, 2, 3};
  uint8_t alpha[4] = {0, 15, 15, 8};
};

class NibbleWriter {
 public:
  // The high nibble goes first. Masking with 15 lets PutRun pass shifted values with higher bits
  // still set.
  void Put(int v) {
    if (half_)
      bytes.back() |= static_cast<uint8_t>(v & 15);
    else
      bytes.push_back(static_cast<uint8_t>((v & 15) << 4));
    half_ = !half_;
  }
  void Align() { half_ = false; }
  std::vector<uint8_t> bytes;

 private:
  bool half_ = false;
};

// One run as 1..4 nibbles; count 0 is "to the end of the line".
inline void PutRun(NibbleWriter& w, int count, int code) {
  // Leading zero bits give the length away: 5 of code 2 is 0x16, written 1 6; 20 of code 1 is
  // 0x51, written 0 5 1; 70 of code 1 is 0x119, written 0 1 1 9. A count of 256 would start 0 4
  // and read as a three-nibble run.
  const int v = (count << 2) | code;
  if (count == 0) {
    w.Put(0), w.Put(0), w.Put(0), w.Put(code);
  } else if (count < 4) {
    w.Put(v);
  } else if (count < 16) {
    w.Put(v >> 4), w.Put(v);
  } else if (count < 64) {
    w.Put(v >> 8), w.Put(v >> 4), w.Put(v);
  } else {
    w.Put(v >> 12), w.Put(v >> 8), w.Put(v >> 4), w.Put(v);
  }
}

inline std::vector<uint8_t> EncodeField(const SpuSpec& s, int field) {
  NibbleWriter w;
  for (int row = field; row < s.height; row += 2) {
    int x = 0;
    while (x < s.width) {
      const uint8_t c = s.codes[static_cast<size_t>(row * s.width + x)];
      // A run stops at 255, the most PutRun can code, so 300 equal pixels become 255 and then 45.
      int n = 1;
      while (x + n < s.width && n < 255 && s.codes[static_cast<size_t>(row * s.width + x + n)] == c) ++n;
      // A tail of 1 to 3 pixels keeps its single nibble; a longer one takes the four-nibble form
      // with count 0.
      PutRun(w, x + n == s.width && n > 3 ? 0 : n, c);
      x += n;
    }
    // Each row starts on a whole byte, so an odd number of nibbles leaves the last low nibble 0.
    w.Align();
  }
  return w.bytes;
}

inline std::vector<uint8_t> MakeSpu(SpuSpec s) {
  if (s.codes.empty()) {
    s.codes.resize(static_cast<size_t>(s.width * s.height));
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) s.codes[static_cast<size_t>(y * s.width + x)] = (x / 3 + y) % 4;
  }
  std::vector<uint8_t> u = {0, 0, 0, 0};
  const std::vector<uint8_t> top = EncodeField(s, 0), bottom = EncodeField(s, 1);
  const int top_at = 4, bottom_at = 4 + static_cast<int>(top.size());
  u.insert(u.end(), top.begin(), top.end());
  u.insert(u.end(), bottom.begin(), bottom.end());
  const int first = static_cast<int>(u.size());
  // The area holds the last column and row, not the size: x 100 and width 16 give 115, packed as
  // 06 40 73.
  const int x2 = s.x + s.width - 1, y2 = s.y + s.height - 1;
  std::vector<uint8_t> seq1 = {static_cast<uint8_t>(s.start_date >> 8),
                               static_cast<uint8_t>(s.start_date),
                               0,
                               0,
                               static_cast<uint8_t>(s.forced ? 0x00 : 0x01),
                               0x03,
                               static_cast<uint8_t>((s.colour[3] << 4) | s.colour[2]),
                               static_cast<uint8_t>((s.colour[1] << 4) | s.colour[0]),
                               0x04,
                               static_cast<uint8_t>((s.alpha[3] << 4) | s.alpha[2]),
                               static_cast<uint8_t>((s.alpha[1] << 4) | s.alpha[0]),
                               0x05,
                               static_cast<uint8_t>(s.x >> 4),
                               static_cast<uint8_t>(((s.x & 15) << 4) | (x2 >> 8)),
                               static_cast<uint8_t>(x2),
                               static_cast<uint8_t>(s.y >> 4),
                               static_cast<uint8_t>(((s.y & 15) << 4) | (y2 >> 8)),
                               static_cast<uint8_t>(y2),
                               0x06,
                               static_cast<uint8_t>(top_at >> 8),
                               static_cast<uint8_t>(top_at),
                               static_cast<uint8_t>(bottom_at >> 8),
                               static_cast<uint8_t>(bottom_at),
                               0xFF};
  const int second = first + static_cast<int>(seq1.size());
  // The last sequence names its own offset as the next one, which ends the chain.
  const int next = s.stop_date >= 0 ? second : first;
  seq1[2] = static_cast<uint8_t>(next >> 8), seq1[3] = static_cast<uint8_t>(next);
  u.insert(u.end(), seq1.begin(), seq1.end());
  if (s.stop_date >= 0) {
    const uint8_t seq2[] = {static_cast<uint8_t>(s.stop_date >> 8),
                            static_cast<uint8_t>(s.stop_date),
                            static_cast<uint8_t>(second >> 8),
                            static_cast<uint8_t>(second),
                            0x02,
                            0xFF};
    u.insert(u.end(), seq2, seq2 + sizeof seq2);
  }
  u[0] = static_cast<uint8_t>(u.size() >> 8), u[1] = static_cast<uint8_t>(u.size());
  u[2] = static_cast<uint8_t>(first >> 8), u[3] = static_cast<uint8_t>(first);
  return u;
}

}  // namespace kestrel::testing
