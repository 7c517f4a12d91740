// Frame search, CRC, error handling, persistence of bsi and audblk fields,
// the dynamic range modes and the entry points of the AC-3 decoder, on
// streams made by ffmpeg and then edited bit by bit.

#include <random>

#include "audio/ac3_test_support.h"

namespace kestrel::ac3test {
namespace {

const char* const kStereoLavfi = "aevalsrc=0.4*sin(2*PI*440*t+2*sin(2*PI*3*t))|0.3*sin(2*PI*1250*t):s=48000:d=2";

// A dither-free 2/0 stream: every decoded frame depends only on the stream
// and the overlap with the frame before.
const std::vector<uint8_t>& StereoStream() {
  static const std::vector<uint8_t> s = [] {
    const auto coded = Encode("stream_20", kStereoLavfi, "-c:a ac3 -b:a 192k -channel_coupling 0");
    return coded.empty() ? coded
                         : RewriteBlocks(
                               coded, [](int, int, int) { return false; }, false);
  }();
  return s;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& s, size_t from, size_t to) {
  return std::vector<uint8_t>(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(to));
}

std::vector<int16_t> Pairs(const std::vector<int16_t>& pcm, size_t first_frame, size_t frames) {
  const size_t a = first_frame * 3072, b = std::min(pcm.size(), (first_frame + frames) * 3072);
  return a < b ? std::vector<int16_t>(pcm.begin() + static_cast<long>(a), pcm.begin() + static_cast<long>(b))
               : std::vector<int16_t>{};
}

#define NEED_FFMPEG()                                      \
  do {                                                     \
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not found"; \
    ASSERT_FALSE(StereoStream().empty());                  \
  } while (0)

TEST(Ac3Stream, FrameSplitAtEveryByteGivesTheSamePcm) {
  NEED_FFMPEG();
  const auto& s = StereoStream();
  const auto frames = SplitFrames(s);
  ASSERT_GE(frames.size(), 5u);
  const auto part = Slice(s, 0, frames[4].offset);
  const std::vector<int16_t> whole = DecodeAll(part, {}, part.size());
  ASSERT_EQ(whole.size(), 4u * 3072);
  // every position from the start of frame 1 to the end of frame 2,
  // the syncwords included
  for (size_t k = frames[1].offset; k <= frames[3].offset; ++k) {
    Ac3Decoder dec;
    std::vector<int16_t> pcm;
    auto sink = [&](const int16_t* f) { pcm.insert(pcm.end(), f, f + 3072); };
    dec.DecodeTo(std::span<const uint8_t>(part.data(), k), sink);
    dec.DecodeTo(std::span<const uint8_t>(part.data() + k, part.size() - k), sink);
    ASSERT_EQ(pcm, whole) << "split at byte " << k;
  }
  // one byte at a time
  EXPECT_EQ(DecodeAll(part, {}, 1), whole);
}

TEST(Ac3Stream, PayloadEndingInsideAFrameKeepsTheOffset) {
  NEED_FFMPEG();
  const auto& s = StereoStream();
  const auto frames = SplitFrames(s);
  Ac3Decoder dec;
  const uint32_t start = 1000;  // the caller's offset is taken as it is
  const size_t cut = frames[0].size - 1;
  EXPECT_EQ(dec.Decode(std::span<const uint8_t>(s.data(), cut), start), start);
  const uint32_t off = dec.Decode(std::span<const uint8_t>(s.data() + cut, 1), start);
  EXPECT_EQ(off, start + PcmBuffer::kFrameBytes);
  const std::vector<int16_t> ref = DecodeAll(Slice(s, 0, frames[0].size));
  EXPECT_EQ(std::memcmp(dec.pcm().data() + start, ref.data(), PcmBuffer::kFrameBytes), 0);
  // the free functions are the same decoder
  Ac3Decoder other;
  Ac3DecoderInit(other);
  EXPECT_EQ(Ac3Decode(other, s.data(), static_cast<uint32_t>(frames[0].size), 0), PcmBuffer::kFrameBytes);
}

// Low bit rates complete many frames in one 2048-byte payload: the buffer
// takes them all.
TEST(Ac3Stream, PcmBufferHoldsEveryFrameOfACall) {
  NEED_FFMPEG();
  const auto s = Encode("mono32k", "aevalsrc=0.3*sin(2*PI*300*t):s=48000:d=1", "-c:a ac3 -b:a 32k");
  ASSERT_FALSE(s.empty());
  ASSERT_EQ(SplitFrames(s)[0].size, 128u);
  Ac3Decoder dec;
  const uint32_t off = dec.Decode(std::span<const uint8_t>(s.data(), 2048), 0);
  EXPECT_EQ(off, 16 * PcmBuffer::kFrameBytes);
  EXPECT_GE(dec.pcm().capacity(), off);
  const std::vector<int16_t> ref = DecodeAll(Slice(s, 0, 2048));
  ASSERT_EQ(ref.size() * 2, off);
  EXPECT_EQ(std::memcmp(dec.pcm().data(), ref.data(), off), 0);
}

TEST(Ac3Stream, CrcFailureLosesExactlyThatFrame) {
  NEED_FFMPEG();
  const auto& s = StereoStream();
  const auto frames = SplitFrames(s);
  const std::vector<int16_t> ref = DecodeAll(s);
  // a byte in the crc1 part and one in the crc2 part of frame 3
  for (const size_t where : {size_t{20}, frames[3].size - 40}) {
    auto bad = s;
    bad[frames[3].offset + where] ^= 0x10;
    Ac3Stats st;
    const std::vector<int16_t> pcm = DecodeAll(bad, {}, 2048, &st);
    EXPECT_EQ(st.crc_errors, 1u);
    EXPECT_EQ(st.error_marks, 1u);
    EXPECT_EQ(st.frames_decoded, frames.size() - 1);
    ASSERT_EQ(pcm.size(), ref.size() - 3072);
    EXPECT_EQ(Pairs(pcm, 0, 3), Pairs(ref, 0, 3));
    // frame 4 overlaps with frame 2's last block instead of frame 3's: its
    // first block differs, the rest and every later frame are the same
    EXPECT_EQ(Pairs(pcm, 3, 1).size(), 3072u);
    EXPECT_EQ(std::vector<int16_t>(pcm.begin() + 3 * 3072 + 512, pcm.end()),
              std::vector<int16_t>(ref.begin() + 4 * 3072 + 512, ref.end()));
  }
}

// The bytes of a rejected frame are not searched again: a sound frame
// hidden inside it is not found.
TEST(Ac3Stream, SearchResumesBehindARejectedFrame) {
  NEED_FFMPEG();
  const auto big = Encode("stream_640", kStereoLavfi, "-c:a ac3 -b:a 640k");
  const auto& small = StereoStream();
  ASSERT_FALSE(big.empty());
  const auto bf = SplitFrames(big);
  const auto sf = SplitFrames(small);
  ASSERT_GT(bf[0].size, sf[0].size + 200);
  std::vector<uint8_t> s = Slice(big, 0, bf[0].size);
  std::copy(small.begin(), small.begin() + static_cast<long>(sf[0].size), s.begin() + 100);
  s.insert(s.end(), small.begin() + static_cast<long>(sf[1].offset), small.begin() + static_cast<long>(sf[2].offset));
  Ac3Stats st;
  const auto pcm = DecodeAll(s, {}, 2048, &st);
  EXPECT_EQ(st.crc_errors, 1u);
  EXPECT_EQ(st.frames_decoded, 1u);  // the frame behind, not the one inside
}

// Bit positions of the first fields of block 0 in a 2/0 frame without
// coupling, read with a parser of its own.
struct Block0 {
  uint32_t absexp0;  // first exponent of channel 0
};

bool FindBlock0(const std::vector<uint8_t>& s, const Frame& f, uint32_t audblk, Block0* out) {
  uint32_t bit = audblk;
  auto get = [&](int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit) v = (v << 1) | ((s[f.offset + (bit >> 3)] >> (7 - (bit & 7))) & 1);
    return v;
  };
  get(4);  // blksw, dithflag
  if (get(1)) get(8);
  if (get(1) && get(1)) return false;  // coupling in use
  if (get(1)) get(4);                  // rematrixing flags
  const uint32_t e0 = get(2), e1 = get(2);
  if (!e0) return false;
  get(6);  // chbwcod of channel 0
  if (e1) get(6);
  out->absexp0 = bit;
  return true;
}

void PutBits(std::vector<uint8_t>& s, size_t frame_offset, uint32_t bit, int n, uint32_t v) {
  for (int i = 0; i < n; ++i) SetBit(s.data() + frame_offset, bit + i, (v >> (n - 1 - i)) & 1);
}

struct CorruptCase {
  const char* name;
  int code, code2;  // first two exponent group codes of channel 0 (-1: keep)
  int absexp;       // -1: keep
};

// An exponent group code above 124, or exponents run outside 0..24, in a
// frame whose CRC is right: that frame and the next sound one give no PCM,
// the one after decodes again.
TEST(Ac3Stream, DecodeErrorAlsoCostsTheNextFrame) {
  NEED_FFMPEG();
  const auto& s = StereoStream();
  const auto frames = SplitFrames(s);
  Ac3Decoder probe;
  const uint8_t* p = s.data();
  for (int i = 0; i <= 4; ++i) probe.DecodeNext(p, s.data() + s.size());
  Block0 b0;
  ASSERT_TRUE(FindBlock0(s, frames[4], probe.audblk_bit_offsets()[0], &b0));
  const CorruptCase cases[] = {
      {"group code 125", 125, -1, -1},
      {"group code 127", 127, -1, -1},
      {"exponent below 0", 0, -1, 0},       // 0 - 2 - 2 - 2
      {"exponent above 24", 124, 124, 15},  // 15 + 6 * 2
  };
  for (const CorruptCase& c : cases) {
    auto bad = s;
    if (c.absexp >= 0) PutBits(bad, frames[4].offset, b0.absexp0, 4, static_cast<uint32_t>(c.absexp));
    PutBits(bad, frames[4].offset, b0.absexp0 + 4, 7, static_cast<uint32_t>(c.code));
    if (c.code2 >= 0) PutBits(bad, frames[4].offset, b0.absexp0 + 11, 7, static_cast<uint32_t>(c.code2));
    FixCrc(bad.data() + frames[4].offset, frames[4].size);
    Ac3Stats st;
    const auto pcm = DecodeAll(bad, {}, 2048, &st);
    EXPECT_EQ(st.crc_errors, 0u) << c.name;
    EXPECT_EQ(st.frames_lost, 2u) << c.name;
    EXPECT_GE(st.decode_errors, 1u) << c.name;
    EXPECT_EQ(st.error_marks, 2u) << c.name;
    EXPECT_EQ(st.frames_decoded, frames.size() - 2) << c.name;
  }
}

// fscod 3 in a frame with a right CRC: the frame size stays that of the
// frame before, the frame is taken and gives no PCM, the next one decodes.
// In the first frame after Init there is no size to keep: the header is
// dropped and the search goes on, and the raised flag costs the next frame.
TEST(Ac3Stream, ReservedSampleRateAndFrameSize) {
  NEED_FFMPEG();
  const auto& s = StereoStream();
  const auto frames = SplitFrames(s);
  struct Case {
    const char* name;
    size_t frame;
    uint8_t header;  // new fscod / frmsizecod byte
    uint64_t lost;   // frames without PCM
  } cases[] = {
      {"fscod 3", 3, static_cast<uint8_t>(0xC0 | (s[frames[3].offset + 4] & 0x3f)), 1},
      {"fscod 3 first", 0, static_cast<uint8_t>(0xC0 | (s[4] & 0x3f)), 2},
      {"frmsizecod 38", 3, 38, 1},
      {"frmsizecod 63", 0, 63, 1},
  };
  for (const Case& c : cases) {
    auto bad = s;
    bad[frames[c.frame].offset + 4] = c.header;
    FixCrc(bad.data() + frames[c.frame].offset, frames[c.frame].size);
    Ac3Stats st;
    const auto pcm = DecodeAll(bad, {}, 2048, &st);
    EXPECT_EQ(st.frames_decoded, frames.size() - c.lost) << c.name;
    EXPECT_EQ(pcm.size(), (frames.size() - c.lost) * 3072) << c.name;
    EXPECT_GE(st.error_marks, 1u) << c.name;
  }
}

// ----------------------------------------------------------------------------
// Dynamic range: fields inserted into a mono stream with room to spare.

struct Bits {
  std::vector<bool> v;
  explicit Bits(const uint8_t* p, size_t bytes) {
    for (size_t i = 0; i < bytes * 8; ++i) v.push_back((p[i >> 3] >> (7 - (i & 7))) & 1);
  }
  void Insert(uint32_t at, int n, uint32_t value) {
    std::vector<bool> add;
    for (int i = n - 1; i >= 0; --i) add.push_back((value >> i) & 1);
    v.insert(v.begin() + at, add.begin(), add.end());
  }
  void Erase(uint32_t at, int n) { v.erase(v.begin() + at, v.begin() + at + n); }
  void Store(uint8_t* p) const {
    for (size_t i = 0; i < v.size(); ++i) SetBit(p, static_cast<uint32_t>(i), v[i]);
  }
};

// Gives frame `index` a dynrng word in block `blk` and/or a compr word.
std::vector<uint8_t> WithGainWords(const std::vector<uint8_t>& s, int index, int blk, int dynrng, int compr) {
  std::vector<uint8_t> out = s;
  const auto frames = SplitFrames(s);
  Ac3Decoder probe;
  const uint8_t* p = s.data();
  for (int i = 0; i <= index; ++i) probe.DecodeNext(p, s.data() + s.size());
  EXPECT_EQ(probe.acmod(), 1);
  const auto offsets = probe.audblk_bit_offsets();
  const Frame& f = frames[static_cast<size_t>(index)];
  Bits b(s.data() + f.offset, f.size);
  const uint32_t end = static_cast<uint32_t>(f.size * 8 - 16);
  EXPECT_GT(end - offsets[6], 64u);  // room behind the last block
  if (dynrng >= 0) {
    const uint32_t at = offsets[static_cast<size_t>(blk)] + 2;  // behind blksw and dithflag
    EXPECT_FALSE(b.v[at]);
    b.v[at] = true;
    b.Insert(at + 1, 8, static_cast<uint32_t>(dynrng));
    b.Erase(end, 8);
  }
  if (compr >= 0) {
    const uint32_t at = 57;  // compre of a 1/0 frame
    EXPECT_FALSE(b.v[at]);
    b.v[at] = true;
    b.Insert(at + 1, 8, static_cast<uint32_t>(compr));
    b.Erase(end, 8);
  }
  b.Store(out.data() + f.offset);
  FixCrc(out.data() + f.offset, f.size);
  return out;
}

double DrcGain(int mode, int code) {
  static constexpr double kBase[4] = {1.0, 1.5, 2.0, 4.0};
  return std::pow(kBase[mode], (code < 128 ? code : code - 256) / 32.0);
}

// Per block: out ~ base * gain, each rounded: within one LSB.
void ExpectScaled(const std::vector<int16_t>& out, const std::vector<int16_t>& base, const std::vector<double>& gain,
                  const char* what) {
  ASSERT_EQ(out.size(), base.size()) << what;
  int worst = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const double g = gain[i / 512];
    const double e = std::abs(out[i] - base[i] * g);
    if (e > 0.5 + 0.5 * g) ++worst;
  }
  EXPECT_EQ(worst, 0) << what;
}

TEST(Ac3Stream, DynamicRangeWordsPersistAndScaleByMode) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not found";
  const auto coded = Encode("mono640", "aevalsrc=0.25*sin(2*PI*440*t)+0.1*sin(2*PI*1700*t):s=48000:d=0.5",
                            "-c:a ac3 -b:a 640k -cutoff 3000");
  ASSERT_FALSE(coded.empty());
  const auto plain = RewriteBlocks(
      coded, [](int, int, int) { return false; }, false);
  const size_t nframes = SplitFrames(plain).size();
  ASSERT_GE(nframes, 10u);
  // dynrng +40 (signed code) from frame 3 block 2, then -24 from frame 6
  // block 0; compr -16 in frame 5.
  auto s = WithGainWords(plain, 3, 2, 40, -1);
  s = WithGainWords(s, 6, 0, 256 - 24, -1);
  s = WithGainWords(s, 5, 0, -1, 256 - 16);
  const std::vector<int16_t> off_plain = DecodeAll(plain);
  const std::vector<int16_t> off = DecodeAll(s);
  // Off reads none of the words: the inserted fields change nothing else
  ASSERT_EQ(off, off_plain);
  for (int mode = 1; mode <= 3; ++mode) {
    Ac3Config config;
    config.dr_control = mode;
    const std::vector<int16_t> out = DecodeAll(s, config);
    std::vector<double> gain(nframes * 6, 1.0);
    for (size_t blk = 0; blk < gain.size(); ++blk) {
      if (mode == 3) {
        if (blk >= 5 * 6) gain[blk] = DrcGain(3, 256 - 16);  // compr of frame 5 on, none before
      } else if (blk >= 6 * 6) {
        gain[blk] = DrcGain(mode, 256 - 24);
      } else if (blk >= 3 * 6 + 2) {
        gain[blk] = DrcGain(mode, 40);
      }
    }
    ExpectScaled(out, off, gain, mode == 1 ? "light" : mode == 2 ? "normal" : "heavy");
  }
  // dr_control is taken at Init, not before
  Ac3Decoder dec;
  Ac3Config normal;
  normal.dr_control = 2;
  dec.set_config(normal);
  std::vector<int16_t> pcm;
  dec.DecodeTo(std::span<const uint8_t>(s), [&](const int16_t* f) { pcm.insert(pcm.end(), f, f + 3072); });
  EXPECT_EQ(pcm, off);
  dec.Init();
  pcm.clear();
  dec.DecodeTo(std::span<const uint8_t>(s), [&](const int16_t* f) { pcm.insert(pcm.end(), f, f + 3072); });
  EXPECT_EQ(pcm, DecodeAll(s, normal));
}

TEST(Ac3Stream, PeakAndStreamFacts) {
  NEED_FFMPEG();
  const auto& s = StereoStream();
  Ac3Config config;
  config.measure_peak = true;
  Ac3Decoder dec(config);
  EXPECT_EQ(dec.peak(), 1);
  const auto frames = SplitFrames(s);
  std::vector<int16_t> pcm;
  dec.DecodeTo(std::span<const uint8_t>(s.data(), frames[5].offset),
               [&](const int16_t* f) { pcm.insert(pcm.end(), f, f + 3072); });
  int peak = 1;
  for (int16_t v : pcm) peak = std::max(peak, std::abs(int{v}));
  EXPECT_EQ(dec.peak(), peak);
  EXPECT_GT(peak, 10000);
  dec.ResetPeak();
  EXPECT_EQ(dec.peak(), 1);
  EXPECT_EQ(dec.sample_rate(), 48000u);
  EXPECT_EQ(dec.bit_rate_kbps(), 192u);
  EXPECT_EQ(dec.frame_bytes(), frames[0].size);
  EXPECT_STREQ(dec.channel_text(), "2/0");
  EXPECT_FALSE(dec.lfeon());
  // without measure_peak the peak stays
  Ac3Decoder quiet;
  quiet.DecodeTo(std::span<const uint8_t>(s), [](const int16_t*) {});
  EXPECT_EQ(quiet.peak(), 1);
}

TEST(Ac3Tables, FrameSizesAndTexts) {
  static constexpr int kKbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                    192, 224, 256, 320, 384, 448, 512, 576, 640};
  for (int code = 0; code < 64; ++code) {
    if (code >= 38) {
      EXPECT_EQ(Ac3BitRateKbps(code), 0u);
      for (int fs = 0; fs < 4; ++fs) EXPECT_EQ(Ac3FrameSizeWords(code, fs), 0u);
      continue;
    }
    const int kbps = kKbps[code / 2];
    EXPECT_EQ(Ac3BitRateKbps(code), static_cast<uint32_t>(kbps));
    // 1536 samples per frame at each rate, in 16-bit words; 44.1 kHz rounds
    // down and adds a word for odd codes
    EXPECT_EQ(Ac3FrameSizeWords(code, 0), static_cast<uint32_t>(kbps * 1000 * 1536 / 48000 / 16));
    EXPECT_EQ(Ac3FrameSizeWords(code, 1), static_cast<uint32_t>(kbps * 1000 * 1536 / 44100 / 16 + (code & 1)));
    EXPECT_EQ(Ac3FrameSizeWords(code, 2), static_cast<uint32_t>(kbps * 1000 * 1536 / 32000 / 16));
    EXPECT_EQ(Ac3FrameSizeWords(code, 3), 0u);
  }
  EXPECT_EQ(Ac3FrameSizeWords(37, 2), 1920u);  // the largest frame
  EXPECT_EQ(Ac3FrameSizeWords(31, 1), 976u);   // 448 kbit/s at 44.1 kHz, odd code
  const char* stats[8] = {"1+1", "1/0", "2/0", "3/0", "2/1", "3/1", "2/2", "3/2"};
  const char* files[8] = {"1+1", "1_0", "2_0", "3_0", "2_1", "3_1", "2_2", "3_2"};
  for (int a = 0; a < 8; ++a) {
    EXPECT_STREQ(Ac3ChannelText(a), stats[a]);
    EXPECT_STREQ(Ac3ChannelFileText(a), files[a]);
  }
  EXPECT_EQ(Ac3SampleRate(0), 48000u);
  EXPECT_EQ(Ac3SampleRate(1), 44100u);
  EXPECT_EQ(Ac3SampleRate(2), 32000u);
  EXPECT_EQ(Ac3SampleRate(3), 0u);
}

// ----------------------------------------------------------------------------
// Malformed input: garbage, truncation, and damaged frames whose CRC has been
// made right so that the parser sees the damage. The decoder must take every
// byte, stay in bounds (run under the sanitizer build too) and keep its
// counts consistent.

void ExpectSane(const std::vector<uint8_t>& s, std::mt19937& rng) {
  Ac3Decoder dec;
  uint64_t pcm_frames = 0;
  uint32_t offset = 0;
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t n = std::min<size_t>(s.size() - pos, 1 + rng() % 3000);
    offset = dec.Decode(std::span<const uint8_t>(s.data() + pos, n), 0);
    ASSERT_EQ(offset % PcmBuffer::kFrameBytes, 0u);
    pcm_frames += offset / PcmBuffer::kFrameBytes;
    pos += n;
  }
  EXPECT_EQ(pcm_frames, dec.stats().frames_decoded);
  EXPECT_LE(dec.stats().frames_decoded * 64 * 2, s.size() + 64 * 2);
}

TEST(Ac3Robustness, GarbageTruncationAndDamagedFrames) {
  NEED_FFMPEG();
  const auto& s = StereoStream();
  const auto s51 = Encode("robust51",
                          "aevalsrc=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*550*t)|0.3*sin(2*PI*330*t)|0.3*sin(2*PI*50*t)|"
                          "0.2*(random(1)-0.5)|0.2*sin(2*PI*5000*t):s=48000:c=5.1:d=1",
                          "-c:a ac3 -b:a 448k");
  ASSERT_FALSE(s51.empty());
  std::mt19937 rng(7);
  // random bytes with syncwords and plausible headers sown in
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<uint8_t> g(20000);
    for (auto& b : g) b = static_cast<uint8_t>(rng());
    for (int k = 0; k < 40; ++k) {
      const size_t at = rng() % (g.size() - 8);
      g[at] = 0x0B;
      g[at + 1] = 0x77;
    }
    ExpectSane(g, rng);
  }
  // truncated streams and frames cut short in the middle of a stream
  for (const auto* src : {&s, &s51}) {
    const auto frames = SplitFrames(*src);
    for (int trial = 0; trial < 20; ++trial) {
      ExpectSane(Slice(*src, 0, rng() % src->size()), rng);
      std::vector<uint8_t> cut;
      for (const Frame& f : frames) {
        const size_t keep = (rng() % 4 == 0) ? rng() % f.size : f.size;
        cut.insert(cut.end(), src->begin() + static_cast<long>(f.offset),
                   src->begin() + static_cast<long>(f.offset + keep));
      }
      ExpectSane(cut, rng);
    }
  }
  // bits flipped behind the syncinfo, CRC repaired: the parser meets
  // nonsense in bsi, audblk and the mantissas
  for (const auto* src : {&s, &s51}) {
    const auto frames = SplitFrames(*src);
    for (int trial = 0; trial < 6; ++trial) {
      std::vector<uint8_t> bad = *src;
      for (size_t i = 0; i < std::min<size_t>(frames.size(), 40); ++i) {
        const Frame& f = frames[i];
        const int flips = 1 + static_cast<int>(rng() % (trial < 3 ? 3 : 60));
        for (int k = 0; k < flips; ++k)
          bad[f.offset + 5 + rng() % (f.size - 7)] ^= static_cast<uint8_t>(1u << (rng() % 8));
        FixCrc(bad.data() + f.offset, f.size);
      }
      ExpectSane(bad, rng);
      Ac3Stats st;
      DecodeAll(bad, {}, 2048, &st);
      EXPECT_EQ(st.crc_errors, 0u);
      EXPECT_EQ(st.frames_decoded + st.frames_lost, frames.size());
    }
  }
}

}  // namespace
}  // namespace kestrel::ac3test
