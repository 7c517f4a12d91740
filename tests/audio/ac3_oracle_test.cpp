// The AC-3 decoder against ffmpeg's decoder as a black box: streams made by
// ffmpeg's two AC-3 encoders, decoded by both; ffmpeg's channels are mixed to
// stereo here with the downmix the program defines and compared sample by
// sample.

#include <cfenv>

#include "audio/ac3_test_support.h"

namespace kestrel::ac3test {
namespace {

struct OracleCase {
  const char* name;
  const char* lavfi;
  const char* args;
  int acmod;
  bool lfe;
};

// Sines with vibrato, a chirp and some noise so that every quantiser and the
// coupling range get used.
#define TONE(f, a) #a "*sin(2*PI*" #f "*t+2*sin(2*PI*3*t))"
const OracleCase kCases[] = {
    {"s20_cpl",
     "aevalsrc=" TONE(440, 0.5) "+0.05*(random(0)-0.5)|" TONE(1250, 0.4) "+0.4*sin(2*PI*(300+2000*t)*t):s=48000:d=4",
     "-c:a ac3 -b:a 192k -channel_coupling 1", 2, false},
    {"s20_nocpl",
     "aevalsrc=" TONE(440, 0.5) "+0.05*(random(0)-0.5)|" TONE(1250, 0.4) "+0.4*sin(2*PI*(300+2000*t)*t):s=48000:d=4",
     "-c:a ac3 -b:a 192k -channel_coupling 0", 2, false},
    {"s20_fixed", "aevalsrc=" TONE(440, 0.5) "+0.05*(random(0)-0.5)|" TONE(1250, 0.4) ":s=48000:d=4",
     "-c:a ac3_fixed -b:a 192k", 2, false},
    {"s51_cpl",
     "aevalsrc=" TONE(440, 0.4) "|" TONE(550, 0.3) "|" TONE(330, 0.3) "|0.3*sin(2*PI*50*t)|" TONE(
         2500, 0.2) "+0.1*(random(1)-0.5)|" TONE(5000, 0.2) ":s=48000:c=5.1:d=4",
     "-c:a ac3 -b:a 448k -channel_coupling 1", 7, true},
    {"s51_nocpl",
     "aevalsrc=" TONE(440, 0.4) "|" TONE(550, 0.3) "|" TONE(330, 0.3) "|0.3*sin(2*PI*50*t)|" TONE(
         2500, 0.2) "+0.1*(random(1)-0.5)|" TONE(5000, 0.2) ":s=48000:c=5.1:d=4",
     "-c:a ac3 -b:a 448k -channel_coupling 0", 7, true},
    {"s51_fixed",
     "aevalsrc=" TONE(440, 0.4) "|" TONE(550, 0.3) "|" TONE(330, 0.3) "|0.3*sin(2*PI*50*t)|" TONE(2500, 0.2) "|" TONE(
         5000, 0.2) ":s=48000:c=5.1:d=4",
     "-c:a ac3_fixed -b:a 448k", 7, true},
    {"s10", "aevalsrc=" TONE(700, 0.6) ":s=48000:d=3", "-c:a ac3 -b:a 96k", 1, false},
    {"s30", "aevalsrc=" TONE(440, 0.4) "|" TONE(660, 0.4) "|" TONE(880, 0.4) ":s=48000:c=3.0:d=3", "-c:a ac3 -b:a 256k",
     3, false},
    {"s21", "aevalsrc=" TONE(440, 0.4) "|" TONE(660, 0.4) "|" TONE(880, 0.4) ":s=48000:c=3.0(back):d=3",
     "-c:a ac3 -b:a 256k", 4, false},
    {"s31", "aevalsrc=" TONE(440, 0.3) "|" TONE(660, 0.3) "|" TONE(880, 0.3) "|" TONE(990, 0.3) ":s=48000:c=4.0:d=3",
     "-c:a ac3 -b:a 320k", 5, false},
    {"s22", "aevalsrc=" TONE(440, 0.3) "|" TONE(660, 0.3) "|" TONE(880, 0.3) "|" TONE(990, 0.3) ":s=48000:c=quad:d=3",
     "-c:a ac3 -b:a 320k", 6, false},
    {"s30_lfe",
     "aevalsrc=" TONE(440, 0.3) "|" TONE(660, 0.3) "|" TONE(880, 0.3) "|0.5*sin(2*PI*60*t):s=48000:c=3.1:d=3",
     "-c:a ac3 -b:a 320k", 3, true},
    {"s32_44k",
     "aevalsrc=" TONE(440, 0.3) "|" TONE(550, 0.3) "|" TONE(330, 0.3) "|" TONE(2500, 0.2) "|" TONE(
         5000, 0.2) ":s=44100:c=5.0:d=3",
     "-c:a ac3 -b:a 384k", 7, false},
    {"s20_32k", "aevalsrc=" TONE(440, 0.5) "|" TONE(1250, 0.4) ":s=32000:d=3", "-c:a ac3 -b:a 96k", 2, false},
};
#undef TONE

// The program's downmix as weights of the channel roles for each output:
// l, c, r, s (single surround), ls, rs, lfe (when lfeon), filtered surround
// (matrix mix only). cmix and smix stand for the levels from the stream.
struct Roles {
  double l = 0, c = 0, r = 0, s = 0, ls = 0, rs = 0, lfe = 0, sf = 0;
};
constexpr double kCm = -1, kSm = -2;  // placeholders for cmix, smix
struct MixRow {
  double lo[8], ro[8];
};
const MixRow kMix[8] = {
    {{0.7071}, {0.7071}},  // 1+1: not produced by ffmpeg's encoder
    {{0, 0.7071}, {0, 0.7071}},
    {{1}, {0, 0, 1}},
    {{0.4143, kCm}, {0, kCm, 0.4143}},
    {{0.4143, 0, 0, kSm}, {0, 0, 0.4143, kSm}},
    {{0.4143, kCm, 0, kSm}, {0, kCm, 0.4143, kSm}},
    {{0.4143, 0, 0, 0, kSm}, {0, 0, 0.4143, 0, 0, kSm}},
    {{0.4143, kCm, 0, 0, kSm, 0, 0.4143}, {0, kCm, 0.4143, 0, 0, kSm, 0.4143}},
};
const MixRow kMatrix[8] = {
    {},
    {},
    {},
    {},
    {{0.5857, 0, 0, 0, 0, 0, 0, -0.4143}, {0, 0, 0.5857, 0, 0, 0, 0, 0.4143}},
    {{0.4143, 0.2928, 0, 0, 0, 0, 0, -0.2928}, {0, 0.2928, 0.4143, 0, 0, 0, 0, 0.2928}},
    {{0.4143, 0, 0, 0, 0, 0, 0, -0.2928}, {0, 0, 0.4143, 0, 0, 0, 0, 0.2928}},
    {{0.3204, 0.2265, 0, 0, 0, 0, 0.3204, -0.2265}, {0, 0.2265, 0.3204, 0, 0, 0, 0.3204, 0.2265}},
};

void Mix(int acmod, bool lfeon, double cmix, double smix, bool ds, const Roles& x, double* lo, double* ro) {
  const MixRow& row = (ds && acmod >= 4) ? kMatrix[acmod] : kMix[acmod];
  const double v[8] = {x.l, x.c, x.r, x.s, x.ls, x.rs, lfeon ? x.lfe : 0.0, x.sf};
  *lo = *ro = 0;
  for (int i = 0; i < 8; ++i) {
    auto weight = [&](double w) { return w == kCm ? cmix : (w == kSm ? smix : w); };
    *lo += weight(row.lo[i]) * v[i];
    *ro += weight(row.ro[i]) * v[i];
  }
}

int16_t ToPcm(double v) {
  v = std::nearbyint(v);  // default rounding: nearest, ties to even
  return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

// cmixlev and surmixlev straight from the first frame's bsi.
void MixLevels(const std::vector<uint8_t>& s, int acmod, double* cmix, double* smix) {
  static constexpr double kC[4] = {0.2928, 0.2468, 0.2071, 0.2468};
  static constexpr double kS[4] = {0.2928, 0.2071, 0.0, 0.2071};
  uint32_t bit = 40 + 11;  // behind syncinfo, bsid, bsmod, acmod
  auto get = [&](int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit) v = (v << 1) | ((s[bit >> 3] >> (7 - (bit & 7))) & 1);
    return v;
  };
  *cmix = *smix = 0;
  if ((acmod & 1) && acmod != 1) *cmix = kC[get(2)];
  if (acmod & 4) *smix = kS[get(2)];
}

// ffmpeg's channels mixed and converted as the program does it.
std::vector<int16_t> OracleStereo(const std::vector<uint8_t>& ac3, const OracleCase& c, const std::string& tag,
                                  double gain, bool ds) {
  int channels = 0;
  const std::vector<float> f = FfmpegDecodeFloat(ac3, std::string(c.name) + tag, &channels);
  static constexpr int kNfchans[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  const int nf = kNfchans[c.acmod];
  EXPECT_EQ(channels, nf + (c.lfe ? 1 : 0));
  double cmix, smix;
  MixLevels(ac3, c.acmod, &cmix, &smix);
  std::vector<int16_t> out;
  if (channels <= 0) return out;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (size_t i = 0; i + channels <= f.size(); i += channels) {
    const float* v = &f[i];
    Roles x;
    const bool centre = c.acmod & 1;
    if (c.acmod == 1) {
      x.c = v[0];
    } else {
      x.l = v[0];
      x.r = v[1];
      int k = 2;
      if (centre) x.c = v[k++];
      if (c.lfe) x.lfe = v[k++];
      if (c.acmod == 4 || c.acmod == 5) x.s = v[k++];
      if (c.acmod >= 6) {
        x.ls = v[k++];
        x.rs = v[k++];
      }
    }
    const double fin = c.acmod == 4 || c.acmod == 5 ? x.s : x.ls + x.rs;
    if (ds && c.acmod >= 4) {
      x.sf = 0.12531781 * (fin + 2.0 * x1 + x2) + 0.77997062 * y1 - 0.28124186 * y2;
      x2 = x1;
      x1 = fin;
      y2 = y1;
      y1 = x.sf;
    }
    double lo, ro;
    Mix(c.acmod, c.lfe, cmix, smix, ds, x, &lo, &ro);
    out.push_back(ToPcm(gain * 32768.0 * lo));
    out.push_back(ToPcm(gain * 32768.0 * ro));
  }
  return out;
}

// Each case's stream as ffmpeg encoded it, and the same with every dither
// flag cleared.
class Ac3Oracle : public ::testing::TestWithParam<OracleCase> {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not found";
    coded_ = Encode(GetParam().name, GetParam().lavfi, GetParam().args);
    ASSERT_FALSE(coded_.empty());
    plain_ = RewriteBlocks(
        coded_, [](int, int, int) { return false; }, false);
  }
  // Our decoding against the oracle of the same stream.
  Deviation Against(const std::vector<uint8_t>& s, const char* tag, const Ac3Config& config = {}) {
    const std::vector<int16_t> ours = DecodeAll(s, config);
    const std::vector<int16_t> ref = OracleStereo(s, GetParam(), tag, config.prescale_gain, config.ds_downmix);
    EXPECT_EQ(ours.size(), ref.size());
    return Compare(ours, ref);
  }
  std::vector<uint8_t> coded_, plain_;
};

// Without dither the two decoders differ only by ffmpeg's single-precision
// transform and the 16-bit quantiser levels and 5-digit window of the
// program: a rounding step of 1 LSB at the most, in a few percent of the
// samples.
TEST_P(Ac3Oracle, MatchesFfmpegWithoutDither) {
  Ac3Stats stats;
  DecodeAll(plain_, {}, 2048, &stats);
  EXPECT_EQ(stats.crc_errors, 0u);
  EXPECT_EQ(stats.frames_lost, 0u);
  EXPECT_EQ(stats.frames_decoded, SplitFrames(coded_).size());
  const Deviation d = Against(plain_, ".nodither");
  std::printf("[ %s ] max %d LSB, mean %.4f LSB over %zu samples\n", GetParam().name, d.max, d.mean, d.count);
  EXPECT_LE(d.max, 1);
  EXPECT_LT(d.mean, 0.05);
}

// Short blocks: ffmpeg's encoder never switches, so the block-switch flags
// are set in the stream (they change no other syntax) in a pattern over
// blocks and channels; both decoders then use the 256-sample transforms.
TEST_P(Ac3Oracle, MatchesFfmpegWithShortBlocks) {
  const auto switched = RewriteBlocks(
      coded_, [](int frame, int blk, int ch) { return ((frame + blk + ch) % 3) != 0; }, false);
  const Deviation d = Against(switched, ".short");
  std::printf("[ %s ] short blocks: max %d LSB, mean %.4f LSB\n", GetParam().name, d.max, d.mean);
  EXPECT_LE(d.max, 1);
  EXPECT_LT(d.mean, 0.05);
}

// With the encoder's dither flags left on, the zero-bit bins carry each
// decoder's own noise, so the outputs cannot match; but the noise that the
// dither adds (dithered minus undithered output) must have the same power
// as ffmpeg's, which also draws uniformly from +-0.707 of full scale.
double Rms(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double sum = 0;
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) sum += double(a[i] - b[i]) * double(a[i] - b[i]);
  return n ? std::sqrt(sum / double(n)) : 0;
}

TEST_P(Ac3Oracle, DitherPowerMatchesFfmpeg) {
  const OracleCase& c = GetParam();
  const double ours = Rms(DecodeAll(coded_), DecodeAll(plain_));
  const double ref =
      Rms(OracleStereo(coded_, c, ".dither", 1.0, false), OracleStereo(plain_, c, ".nodither", 1.0, false));
  std::printf("[ %s ] dither noise rms: ours %.3f, ffmpeg %.3f LSB\n", c.name, ours, ref);
  if (ref < 5.0) {
    // a little dither, buried in the 16-bit rounding: no ratio to speak of
    EXPECT_LT(ours, 2.0 * ref + 0.5);
  } else {
    EXPECT_GT(ours / ref, 0.9);
    EXPECT_LT(ours / ref, 1.1);
  }
}

// Pre-scale gain and the Dolby Surround matrix with its filter: the same
// mix applied to ffmpeg's channels; a gain of 3 drives the loud cases into
// clipping; the oracle's errors grow with the gain.
TEST_P(Ac3Oracle, GainSurroundMatrixAndClipping) {
  Ac3Config config;
  config.prescale_gain = 3.0;
  config.ds_downmix = true;
  const Deviation d = Against(plain_, ".nodither", config);
  std::printf("[ %s ] gain 3, surround matrix: max %d LSB, mean %.4f LSB\n", GetParam().name, d.max, d.mean);
  EXPECT_LE(d.max, 2);
  EXPECT_LT(d.mean, 0.15);
}

INSTANTIATE_TEST_SUITE_P(Streams, Ac3Oracle, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OracleCase>& i) { return std::string(i.param.name); });

// The 2/0 path straight against ffmpeg's own 16-bit stereo output: 2/0 needs
// no downmix, so ffmpeg's conversion is the same rounding.
TEST(Ac3OracleS16, StereoMatchesFfmpegS16) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not found";
  const OracleCase& c = kCases[0];
  const auto plain = RewriteBlocks(
      Encode(c.name, c.lavfi, c.args), [](int, int, int) { return false; }, false);
  const std::vector<int16_t> ours = DecodeAll(plain);
  const std::vector<int16_t> ref = FfmpegDecodeS16Stereo(plain, "s16_ref");
  ASSERT_EQ(ours.size(), ref.size());
  const Deviation d = Compare(ours, ref);
  EXPECT_LE(d.max, 2);
}

}  // namespace
}  // namespace kestrel::ac3test
