#pragma once

// A file's bytes, the FNV-1a digest the decoder tests sum pictures with, and
// where a stream's start codes lie.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kestrel_test {

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline uint64_t Fnv1a(const uint8_t* p, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// Offsets of the start codes in `stream` whose code byte is in [first, last].
inline std::vector<size_t> StartCodes(const std::vector<uint8_t>& stream, uint8_t first, uint8_t last) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 3 < stream.size(); ++i)
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] >= first && stream[i + 3] <= last)
      at.push_back(i);
  return at;
}

// One bit in every fifth slice, a little after its start code.
inline std::string FlipSliceBits(std::string b) {
  int slice = 0;
  for (size_t i = 0; i + 40 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] >= 1 && static_cast<uint8_t>(b[i + 3]) <= 0xAF &&
        ++slice % 5 == 0)
      b[i + 24] = static_cast<char>(b[i + 24] ^ 0x10);
  return b;
}

// `bytes` (a DVD program stream) with the first unit of sub-picture stream
// 0x20 + `stream` damaged: its control sequence offset points past the
// unit. Unchanged when no such unit starts in a packet.
inline std::string DamageFirstSubPictureUnit(std::string bytes, int stream) {
  for (size_t k = 0; k + 16 < bytes.size(); k += 2048) {
    const size_t pes = bytes.find(std::string("\0\0\1\xBD", 4), k);
    if (pes == std::string::npos || pes >= k + 2048) continue;
    const size_t sub = pes + 9 + static_cast<uint8_t>(bytes[pes + 8]);
    if (static_cast<uint8_t>(bytes[sub]) == 0x20 + stream && (static_cast<uint8_t>(bytes[pes + 7]) & 0x80)) {
      bytes[sub + 3] = '\xFF', bytes[sub + 4] = '\xF0';
      return bytes;
    }
  }
  return bytes;
}

}  // namespace kestrel_test
