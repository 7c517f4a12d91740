// Where a run takes up a 20- or 24-bit LPCM track whose first packet may
// begin inside a sample group: at the frame the header points to when the
// next packet's pointer and the frame count agree with it, else at the
// group the samples show. The tracks here are cut into packets of sizes
// FFmpeg's muxer uses, with headers written as a DVD muxer writes them or as
// FFmpeg's muxer does (7 frames, pointer 4, whatever the cut).
#include "input/lpcm_start.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "input/lpcm_words.h"

namespace kestrel {
namespace {

struct Packet {
  LpcmHeader header;
  size_t start = 0;  // in the track
  size_t bytes = 0;
};

// Stereo groups of `bits`-bit samples: two tones, or noise over full scale.
std::vector<uint8_t> Track(int bits, bool noise, size_t total) {
  std::mt19937 random(7);
  const double full = (1 << (bits - 1)) - 1;
  std::vector<uint8_t> out;
  for (int k = 0; out.size() < total; k += 2) {
    int32_t v[4];
    for (int s = 0; s < 2; ++s) {
      const double t = (k + s) / 48000.0;
      v[2 * s] = noise ? static_cast<int32_t>(random() >> (32 - bits)) - (1 << (bits - 1))
                       : static_cast<int32_t>(std::lround(0.6 * std::sin(2 * M_PI * 997.5 * t) * full));
      v[2 * s + 1] = noise ? static_cast<int32_t>(random() >> (32 - bits)) - (1 << (bits - 1))
                           : static_cast<int32_t>(std::lround(0.4 * std::sin(2 * M_PI * 1503.25 * t) * full));
    }
    for (int32_t x : v) {
      const uint32_t word = static_cast<uint32_t>(x >> (bits - 16)) & 0xFFFF;
      out.push_back(static_cast<uint8_t>(word >> 8));
      out.push_back(static_cast<uint8_t>(word));
    }
    if (bits == 20) {
      out.push_back(static_cast<uint8_t>((v[0] & 15) << 4 | (v[1] & 15)));
      out.push_back(static_cast<uint8_t>((v[2] & 15) << 4 | (v[3] & 15)));
    } else {
      for (int32_t x : v) out.push_back(static_cast<uint8_t>(x));
    }
  }
  out.resize(total);
  return out;
}

// The track cut into packets of the given sizes (repeated), with DVD
// headers or FFmpeg's.
std::vector<Packet> Cut(int bits, const std::vector<size_t>& sizes, size_t total, bool dvd_headers) {
  LpcmLayout layout{bits, 2, 48000};
  const size_t frame = static_cast<size_t>(LpcmFrameBytes(layout));
  std::vector<Packet> out;
  for (size_t at = 0, i = 0; at < total; ++i) {
    Packet p;
    p.start = at;
    p.bytes = std::min(sizes[i % sizes.size()], total - at);
    p.header.layout = layout;
    if (dvd_headers) {
      const size_t first = (at + frame - 1) / frame * frame;
      p.header.frames = first < at + p.bytes ? static_cast<int>((at + p.bytes - first + frame - 1) / frame) : 0;
      p.header.first_frame = p.header.frames ? static_cast<int>(first - at + 4) : 0;
    } else {
      p.header.frames = 7;
      p.header.first_frame = 4;
    }
    out.push_back(p);
    at += p.bytes;
  }
  return out;
}

TEST(LpcmStart, FrameBytesAndPointers) {
  EXPECT_EQ(LpcmFrameBytes({24, 2, 48000}), 480);  // 80 samples of two channels
  EXPECT_EQ(LpcmFrameBytes({20, 2, 48000}), 400);
  EXPECT_EQ(LpcmFrameBytes({24, 6, 96000}), 2880);
  const LpcmLayout l{24, 2, 48000};
  EXPECT_EQ(LpcmPointedFrame({1, 4, l}, 100), 0);
  EXPECT_EQ(LpcmPointedFrame({1, 103, l}, 100), 99);
  EXPECT_EQ(LpcmPointedFrame({1, 104, l}, 100), -1);  // behind the payload
  EXPECT_EQ(LpcmPointedFrame({1, 3, l}, 100), -1);    // inside the header
  EXPECT_EQ(LpcmPointedFrame({0, 4, l}, 100), -1);    // no frame begins here
  // 2010 bytes from a frame at 306: the next at 306 + 4 * 480 = 2226, 216
  // bytes into the next packet.
  EXPECT_TRUE(LpcmPointersAgree({4, 310, l}, 2010, {5, 220, l}, 2010));
  EXPECT_FALSE(LpcmPointersAgree({4, 310, l}, 2010, {5, 226, l}, 2010));
  EXPECT_FALSE(LpcmPointersAgree({5, 310, l}, 2010, {5, 220, l}, 2010));
  EXPECT_FALSE(LpcmPointersAgree({7, 4, l}, 2010, {7, 4, l}, 2010));  // FFmpeg's
}

TEST(LpcmStart, RunStartsAtTheFirstWholeGroup) {
  struct Case {
    std::string what;
    int bits;
    bool noise;
    bool dvd_headers;
    bool last_packet;  // no packet after it: nothing to check the pointer by
    int frames = -1;   // replaces the header's frame count (-2: one more)
    int pointer = -1;  // replaces the header's pointer
    enum { kPointed, kGroup, kZero } want;
  } cases[] = {
      {"24-bit, DVD headers", 24, false, true, false, -1, -1, Case::kPointed},
      {"20-bit, DVD headers", 20, false, true, false, -1, -1, Case::kPointed},
      {"24-bit noise, DVD headers", 24, true, true, false, -1, -1, Case::kPointed},
      {"20-bit noise, DVD headers", 20, true, true, false, -1, -1, Case::kPointed},
      {"24-bit, DVD headers, last packet", 24, false, true, true, -1, -1, Case::kPointed},
      {"24-bit, FFmpeg's headers", 24, false, false, false, -1, -1, Case::kGroup},
      {"20-bit, FFmpeg's headers", 20, false, false, false, -1, -1, Case::kGroup},
      {"24-bit, one frame too many", 24, false, true, false, -2, -1, Case::kGroup},
      {"24-bit, no frame begins", 24, false, true, false, 0, -1, Case::kGroup},
      {"24-bit, pointer behind the payload", 24, false, true, false, -1, 5000, Case::kGroup},
      {"24-bit noise, FFmpeg's headers: nothing to go by", 24, true, false, false, -1, -1, Case::kZero},
  };
  // FFmpeg's sizes for 24-bit stereo: 2004 first, then 2010 and 1992.
  const std::vector<size_t> sizes = {2004, 2010, 2010, 2010, 1992, 2010, 2010};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t group = static_cast<size_t>(4 * c.bits / 8);
    const std::vector<uint8_t> track = Track(c.bits, c.noise, 40000);
    const std::vector<Packet> packets = Cut(c.bits, sizes, track.size(), c.dvd_headers);
    int inside = 0;
    for (size_t k = 0; k + 1 < packets.size(); ++k) {
      Packet first = packets[k];
      if (first.start % group) ++inside;
      if (c.frames >= 0) first.header.frames = c.frames;
      if (c.frames == -2) ++first.header.frames;
      if (c.pointer >= 0) first.header.first_frame = c.pointer;
      const Packet& next = packets[k + 1];
      const size_t got = LpcmRunStart(first.header, track.data() + first.start, first.bytes,
                                      c.last_packet ? nullptr : &next.header, static_cast<int64_t>(next.bytes));
      const size_t to_group = (group - first.start % group) % group;
      const size_t want = c.want == Case::kPointed ? static_cast<size_t>(packets[k].header.first_frame - 4)
                          : c.want == Case::kGroup ? to_group
                                                   : 0;
      EXPECT_EQ(got, want) << "packet " << k << " at " << first.start;
      if (c.want == Case::kPointed) {
        EXPECT_EQ(got % group, to_group) << "a frame begins a group";
      }
    }
    EXPECT_GT(inside, 3) << "packets beginning inside a group";
  }
  // 16-bit PCM is taken as it comes.
  EXPECT_EQ(LpcmRunStart({7, 4, {16, 2, 48000}}, nullptr, 0, nullptr, 0), 0u);
}

}  // namespace
}  // namespace kestrel
