#pragma once

// Helpers of the AC-3 tests: fixtures made with the ffmpeg command line,
// frame splitting, a bitwise CRC and a rewriter that changes per-block flags
// of a stream and repairs both CRC words.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/ac3.h"
#include "common/temp_dirs.h"

namespace kestrel::ac3test {

inline std::filesystem::path TempDir() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("kestrel_ac3_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    kestrel::testing::TempDirs::Get().Add(d);
    return d;
  }();
  return dir;
}

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& d) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}

inline bool Run(const std::string& cmd) {
  const std::string full = cmd + " >/dev/null 2>&1";
  return std::system(full.c_str()) == 0;
}

inline bool HaveFfmpeg() {
  static const bool have = Run("ffmpeg -hide_banner -version");
  return have;
}

// Encodes an lavfi source expression to AC-3; returns the stream bytes.
inline std::vector<uint8_t> Encode(const std::string& name, const std::string& lavfi, const std::string& args) {
  const auto out = TempDir() / (name + ".ac3");
  if (!std::filesystem::exists(out)) {
    const std::string cmd =
        "ffmpeg -hide_banner -nostdin -y -f lavfi -i \"" + lavfi + "\" " + args + " -f ac3 " + out.string();
    if (!Run(cmd)) return {};
  }
  return ReadFile(out);
}

// ffmpeg's decoding of an AC-3 stream without dynamic range compression, as
// float samples in the stream's own channel layout.
inline std::vector<float> FfmpegDecodeFloat(const std::vector<uint8_t>& ac3, const std::string& name, int* channels) {
  const auto in = TempDir() / (name + ".oracle.ac3");
  const auto out = TempDir() / (name + ".f32");
  WriteFile(in, ac3);
  if (!Run("ffmpeg -hide_banner -nostdin -y -drc_scale 0 -i " + in.string() + " -f f32le " + out.string())) return {};
  *channels = 0;
  const std::string probe =
      "ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 " + in.string() + " 2>/dev/null";
  if (FILE* p = ::popen(probe.c_str(), "r")) {
    if (std::fscanf(p, "%d", channels) != 1) *channels = 0;
    ::pclose(p);
  }
  const auto bytes = ReadFile(out);
  std::vector<float> f(bytes.size() / 4);
  std::memcpy(f.data(), bytes.data(), f.size() * 4);
  return f;
}

inline std::vector<int16_t> FfmpegDecodeS16Stereo(const std::vector<uint8_t>& ac3, const std::string& name) {
  const auto in = TempDir() / (name + ".oracle.ac3");
  const auto out = TempDir() / (name + ".s16");
  WriteFile(in, ac3);
  if (!Run("ffmpeg -hide_banner -nostdin -y -drc_scale 0 -i " + in.string() + " -f s16le -ac 2 " + out.string()))
    return {};
  const auto bytes = ReadFile(out);
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

inline std::vector<int16_t> DecodeAll(const std::vector<uint8_t>& ac3, const Ac3Config& config = {},
                                      size_t chunk = 2048, Ac3Stats* stats = nullptr) {
  Ac3Decoder dec(config);
  std::vector<int16_t> pcm;
  for (size_t i = 0; i < ac3.size(); i += chunk) {
    const size_t n = std::min(chunk, ac3.size() - i);
    dec.DecodeTo(std::span<const uint8_t>(ac3.data() + i, n),
                 [&](const int16_t* s) { pcm.insert(pcm.end(), s, s + 3072); });
  }
  if (stats) *stats = dec.stats();
  return pcm;
}

// Bitwise CRC-16 (x^16 + x^15 + x^2 + 1), most significant bit first.
inline uint16_t CrcBitwise(const uint8_t* p, size_t n, uint16_t crc = 0) {
  for (size_t i = 0; i < n; ++i) {
    for (int b = 7; b >= 0; --b) {
      const bool in = ((p[i] >> b) & 1) != 0;
      const bool top = (crc & 0x8000) != 0;
      crc = static_cast<uint16_t>(crc << 1);
      if (in != top) crc ^= 0x8005;
    }
  }
  return crc;
}

struct Frame {
  size_t offset, size;
};

// Frames of a stream that starts at a syncword and has no gaps.
inline std::vector<Frame> SplitFrames(const std::vector<uint8_t>& s) {
  std::vector<Frame> frames;
  size_t pos = 0;
  while (pos + 5 <= s.size() && s[pos] == 0x0B && s[pos + 1] == 0x77) {
    const size_t size = 2 * Ac3FrameSizeWords(s[pos + 4] & 0x3f, s[pos + 4] >> 6);
    if (size == 0 || pos + size > s.size()) break;
    frames.push_back({pos, size});
    pos += size;
  }
  return frames;
}

// Makes both CRC words of a frame right again: crc1 over the first 5/8 of the
// frame, crc2 over the rest, both behind the syncword.
inline void FixCrc(uint8_t* f, size_t size) {
  const size_t words = size / 2;
  const size_t end58 = 2 * ((words >> 1) + (words >> 3));
  // crc1 leads the data it protects: solve for it, the CRC being linear.
  f[2] = f[3] = 0;
  const uint16_t target = CrcBitwise(f + 2, end58 - 2);
  std::vector<uint8_t> probe(end58 - 2, 0);
  uint16_t basis[16];
  for (int b = 0; b < 16; ++b) {
    probe[0] = static_cast<uint8_t>((1u << b) >> 8);
    probe[1] = static_cast<uint8_t>((1u << b) & 0xff);
    basis[b] = CrcBitwise(probe.data(), probe.size());
  }
  for (uint32_t v = 0; v < 65536; ++v) {
    uint16_t c = 0;
    for (int b = 0; b < 16; ++b)
      if (v & (1u << b)) c ^= basis[b];
    if (c == target) {
      f[2] = static_cast<uint8_t>(v >> 8);
      f[3] = static_cast<uint8_t>(v & 0xff);
      break;
    }
  }
  const uint16_t crc2 = CrcBitwise(f + end58, size - end58 - 2);
  f[size - 2] = static_cast<uint8_t>(crc2 >> 8);
  f[size - 1] = static_cast<uint8_t>(crc2 & 0xff);
}

inline void SetBit(uint8_t* f, uint32_t bit, bool v) {
  const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit & 7));
  if (v)
    f[bit >> 3] |= mask;
  else
    f[bit >> 3] &= static_cast<uint8_t>(~mask);
}

// Rewrites the blksw and dithflag bits of every block. blksw(frame, block,
// channel) gives the new block-switch flag; dither keeps or clears dithflag.
template <class BlkSw>
std::vector<uint8_t> RewriteBlocks(const std::vector<uint8_t>& s, BlkSw&& blksw, bool keep_dither) {
  std::vector<uint8_t> out = s;
  Ac3Decoder probe;
  int index = 0;
  for (const Frame& fr : SplitFrames(s)) {
    const uint8_t* p = s.data() + fr.offset;
    probe.DecodeNext(p, s.data() + fr.offset + fr.size);
    const auto offsets = probe.audblk_bit_offsets();
    const int nf = probe.nfchans();
    uint8_t* f = out.data() + fr.offset;
    for (int blk = 0; blk < 6; ++blk) {
      if (!offsets[blk]) continue;
      for (int ch = 0; ch < nf; ++ch) {
        SetBit(f, offsets[blk] + ch, blksw(index, blk, ch));
        if (!keep_dither) SetBit(f, offsets[blk] + nf + ch, false);
      }
    }
    FixCrc(f, fr.size);
    ++index;
  }
  return out;
}

// Deviation of two sample sequences in LSBs.
struct Deviation {
  int max = 0;
  double mean = 0;
  size_t count = 0;
};

inline Deviation Compare(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  Deviation d;
  d.count = std::min(a.size(), b.size());
  double sum = 0;
  for (size_t i = 0; i < d.count; ++i) {
    const int e = std::abs(a[i] - b[i]);
    d.max = std::max(d.max, e);
    sum += e;
  }
  d.mean = d.count ? sum / static_cast<double>(d.count) : 0;
  return d;
}

}  // namespace kestrel::ac3test
