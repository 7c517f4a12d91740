// `kestrel decode` against ffmpeg's decoder as a black-box oracle.
//
// Why the bounds are not zero: ffmpeg uses its own integer IDCT and applies
// 13818-2's saturation and mismatch control, which this decoder leaves out
// (as the program it reproduces does). Either gives differences of one level
// in some samples of an I-picture; prediction carries them from picture to
// picture, so they grow to a few levels towards the end of a GOP. Measured
// on these fixtures: worst frame 55.2 dB, largest difference 5 (the 720x480
// VOB, end of a 15-picture GOP), for the reference and the default transform
// alike. A decoding fault (a wrong table entry, vector, placement, matrix)
// gives tens of levels at once, so the bounds are 50 dB and 8 levels.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fixture_paths.h"

namespace {

using kestrel_fixtures::ShellQuote;

constexpr double kMinPsnr = 50.0;
constexpr int kMaxDiff = 8;

std::string TempDir() {
  char tmpl[] = "/tmp/kestrel-decode-test.XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

int Shell(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  if (rc == -1 || !WIFEXITED(rc)) return -1;
  return WEXITSTATUS(rc);
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void CopyFile(const std::string& from, const std::string& to) { std::ofstream(to, std::ios::binary) << ReadAll(from); }

struct Probe {
  int width = 0, height = 0;
  std::string pix_fmt;
};

Probe FfProbe(const std::string& path) {
  std::string tmp = path + ".probe";
  Shell("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,pix_fmt -of csv=p=0 " +
        ShellQuote(path) + " > " + ShellQuote(tmp));
  Probe p;
  char fmt[32] = {};
  std::sscanf(ReadAll(tmp).c_str(), "%d,%d,%31[a-z0-9]", &p.width, &p.height, fmt);
  p.pix_fmt = fmt;
  return p;
}

// A decoded sequence: frames of three planes at one size.
struct Frames {
  int width = 0, height = 0, chroma_width = 0, chroma_height = 0;
  std::string header;
  std::vector<std::string> frames;  // Y, Cb, Cr concatenated
};

bool ParseY4m(const std::string& data, Frames* f) {
  size_t eol = data.find('\n');
  if (eol == std::string::npos || data.compare(0, 10, "YUV4MPEG2 ") != 0) return false;
  f->header = data.substr(0, eol);
  std::istringstream words(f->header);
  std::string w, chroma = "420";
  while (words >> w) {
    if (w[0] == 'W') f->width = std::atoi(w.c_str() + 1);
    if (w[0] == 'H') f->height = std::atoi(w.c_str() + 1);
    if (w[0] == 'C') chroma = w.substr(1);
  }
  f->chroma_width = chroma == "444" ? f->width : f->width / 2;
  f->chroma_height = chroma.compare(0, 3, "420") == 0 ? f->height / 2 : f->height;
  const size_t size = size_t(f->width) * f->height + 2 * size_t(f->chroma_width) * f->chroma_height;
  size_t pos = eol + 1;
  while (pos < data.size()) {
    if (data.compare(pos, 6, "FRAME\n") != 0) return false;
    pos += 6;
    if (pos + size > data.size()) return false;
    f->frames.push_back(data.substr(pos, size));
    pos += size;
  }
  return true;
}

Frames RawFrames(const std::string& data, int w, int h, int cw, int ch) {
  Frames f{w, h, cw, ch, "", {}};
  const size_t size = size_t(w) * h + 2 * size_t(cw) * ch;
  for (size_t pos = 0; pos + size <= data.size(); pos += size) f.frames.push_back(data.substr(pos, size));
  return f;
}

struct FrameDiff {
  double psnr;
  int max_diff;
};

// Compares the top-left part of frame a (coded size) with frame b (display size).
FrameDiff Compare(const Frames& a, size_t ia, const Frames& b, size_t ib) {
  const uint8_t* pa = reinterpret_cast<const uint8_t*>(a.frames[ia].data());
  const uint8_t* pb = reinterpret_cast<const uint8_t*>(b.frames[ib].data());
  double se = 0;
  int64_t n = 0;
  int mx = 0;
  for (int plane = 0; plane < 3; ++plane) {
    const int aw = plane ? a.chroma_width : a.width, ah = plane ? a.chroma_height : a.height;
    const int bw = plane ? b.chroma_width : b.width, bh = plane ? b.chroma_height : b.height;
    for (int y = 0; y < bh && y < ah; ++y)
      for (int x = 0; x < bw && x < aw; ++x) {
        const int d = std::abs(int(pa[y * aw + x]) - int(pb[y * bw + x]));
        se += d * d;
        mx = std::max(mx, d);
        ++n;
      }
    pa += size_t(aw) * ah;
    pb += size_t(bw) * bh;
  }
  const double mse = n ? se / n : 0;
  return {mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse), mx};
}

// Our decode (as .y4m) and ffmpeg's of the same input.
struct Decodes {
  int rc = -1;
  Frames ours, theirs;
};

Decodes DecodeBoth(const std::string& input, const std::string& dir, const std::string& options,
                   const std::string& ffmpeg_options = "") {
  Decodes d;
  const std::string ours = dir + "/ours.y4m", theirs = dir + "/theirs.yuv";
  d.rc = Shell(ShellQuote(KESTREL_BINARY) + " decode " + options + " -o " + ShellQuote(ours) + " " + ShellQuote(input) +
               " 2>" + ShellQuote(dir + "/stderr.txt"));
  EXPECT_TRUE(ParseY4m(ReadAll(ours), &d.ours)) << input;
  const Probe p = FfProbe(input);
  EXPECT_EQ(0, Shell("ffmpeg -nostdin -hide_banner -loglevel error -y " + ffmpeg_options + " -i " + ShellQuote(input) +
                     " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt " + p.pix_fmt + " " + ShellQuote(theirs)));
  const int cw = p.pix_fmt == "yuv444p" ? p.width : p.width / 2;
  const int ch = p.pix_fmt == "yuv420p" ? p.height / 2 : p.height;
  d.theirs = RawFrames(ReadAll(theirs), p.width, p.height, cw, ch);
  return d;
}

struct OracleCase {
  const char* fixture;
  const char* what;
};

const OracleCase kOracleCases[] = {
    {"es_progressive.m2v", "progressive 4:2:0 I/P/B"},
    {"es_interlaced_tff.m2v", "field DCT and field prediction, top field first"},
    {"es_interlaced_bff.m2v", "field DCT, bottom field first"},
    {"es_alternate_scan.m2v", "alternate scan"},
    {"es_nonlinear_quant.m2v", "non-linear quantiser scale"},
    {"es_intra_vlc.m2v", "intra VLC table B.15"},
    {"es_dc_precision_1.m2v", "intra_dc_precision 1"},
    {"es_dc_precision_2.m2v", "intra_dc_precision 2"},
    {"es_dc_precision_3.m2v", "intra_dc_precision 3"},
    {"es_422.m2v", "4:2:2 with field DCT of the chroma"},
    {"es_custom_matrices.m2v", "user quantiser matrices"},
    {"es_open_gop.m2v", "open GOPs with B-pictures"},
    {"es_closed_gop.m2v", "closed GOPs"},
    {"es_1080.m2v", "1920x1080, coded 1088 rows"},
    {"es_pulldown.m2v", "3:2 pulldown flags"},
    {"es_field_pictures.m2v", "field pictures, top first"},
    {"es_field_pictures_bff.m2v", "field pictures, bottom first"},
    {"es_field_pictures_matrices.m2v", "field pictures, both matrices loaded with odd weights"},
    {"es_mixed_pictures.m2v", "frame pictures and field pairs mixed"},
    {"es_dual_prime.m2v", "dual prime (mpeg2enc)"},
    {"vob_ac3.vob", "DVD program stream"},
    {"ts_default_pids.ts", "transport stream"},
};

class DecodeOracle : public ::testing::TestWithParam<std::tuple<OracleCase, int>> {};

// Decodes a fixture with iDCT_Algorithm `algorithm` (0: the default) and
// with ffmpeg, given `ffmpeg_options`; both must give the same frame count.
void DecodeFixture(const OracleCase& c, int algorithm, const std::string& dir, const std::string& ffmpeg_options,
                   Decodes* d) {
  // A numbered name would bring its successors along, as on a DVD.
  std::string name = c.fixture;
  const std::string input = dir + "/input" + name.substr(name.rfind('.'));
  CopyFile(FixturePath(c.fixture), input);
  const std::string options = algorithm ? "--set iDCT_Algorithm=" + std::to_string(algorithm) : "";
  *d = DecodeBoth(input, dir, options, ffmpeg_options);
  ASSERT_EQ(0, d->rc) << ReadAll(dir + "/stderr.txt");
  ASSERT_FALSE(d->theirs.frames.empty());
  ASSERT_EQ(d->theirs.frames.size(), d->ours.frames.size()) << c.what;
}

TEST_P(DecodeOracle, MatchesFfmpegFrameByFrame) {
  const auto& [c, algorithm] = GetParam();
  const std::string dir = TempDir();
  Decodes d;
  ASSERT_NO_FATAL_FAILURE(DecodeFixture(c, algorithm, dir, "", &d));
  EXPECT_EQ((d.theirs.width + 15) / 16 * 16, d.ours.width);
  EXPECT_GE(d.ours.height, d.theirs.height);
  double worst = 99;
  int largest = 0;
  for (size_t i = 0; i < d.ours.frames.size(); ++i) {
    FrameDiff f = Compare(d.ours, i, d.theirs, i);
    EXPECT_GE(f.psnr, kMinPsnr) << c.what << ", frame " << i;
    EXPECT_LE(f.max_diff, kMaxDiff) << c.what << ", frame " << i;
    worst = std::min(worst, f.psnr);
    largest = std::max(largest, f.max_diff);
  }
  std::printf("  %-28s iDCT %d: %zu frames, worst %.2f dB, max diff %d\n", c.fixture, algorithm, d.ours.frames.size(),
              worst, largest);
  Shell("rm -rf " + ShellQuote(dir));
}

std::string CaseName(const ::testing::TestParamInfo<DecodeOracle::ParamType>& info) {
  std::string n = std::get<0>(info.param).fixture;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n + "_idct" + std::to_string(std::get<1>(info.param));
}

// 4: the IEEE 1180 reference; 0: the default (the processor's fixed-point form).
INSTANTIATE_TEST_SUITE_P(Fixtures, DecodeOracle,
                         ::testing::Combine(::testing::ValuesIn(kOracleCases), ::testing::Values(4, 0)), CaseName);

// Bit-exact against ffmpeg: its decoder with the AP-922 transform (-idct
// xvid) computes the fixed-point transform of iDCT_Algorithm 1, 2 and 5, and
// its fast path (-flags2 +fast) leaves out mismatch control as this decoder
// does. That path takes the default non-intra matrix for every stream and
// goes wrong on 4:2:2, so the streams here are 4:2:0 with the default
// non-intra matrix (user matrices and 4:2:2 keep the bounds above).
const OracleCase kExactCases[] = {
    {"es_progressive.m2v", "progressive 4:2:0 I/P/B"},
    {"es_interlaced_tff.m2v", "field DCT and field prediction, top field first"},
    {"es_interlaced_bff.m2v", "field DCT, bottom field first"},
    {"es_alternate_scan.m2v", "alternate scan"},
    {"es_nonlinear_quant.m2v", "non-linear quantiser scale"},
    {"es_intra_vlc.m2v", "intra VLC table B.15"},
    {"es_dc_precision_1.m2v", "intra_dc_precision 1"},
    {"es_dc_precision_2.m2v", "intra_dc_precision 2"},
    {"es_dc_precision_3.m2v", "intra_dc_precision 3"},
    {"es_open_gop.m2v", "open GOPs with B-pictures"},
    {"es_open_gop_start.m2v", "a stream that starts with an open GOP"},
    {"es_closed_gop.m2v", "closed GOPs"},
    {"es_1080.m2v", "1920x1080, coded 1088 rows"},
    {"es_pulldown.m2v", "3:2 pulldown flags"},
    {"es_field_pictures.m2v", "field pictures, top first"},
    {"es_field_pictures_bff.m2v", "field pictures, bottom first"},
    {"es_mixed_pictures.m2v", "frame pictures and field pairs mixed"},
    {"es_dual_prime.m2v", "dual prime (mpeg2enc)"},
    {"es_tiny_gops.m2v", "16x16 pictures, GOPs to the last block"},
    {"vob_ac3.vob", "DVD program stream"},
    {"vob_pal.vob", "PAL DVD program stream, interlaced"},
    {"vob_tiny_gops.vob", "32x32 program stream, GOPs to the last block"},
    {"ts_default_pids.ts", "transport stream"},
    {"ts_tiny_gops.ts", "16x16 transport stream, GOPs to the last block"},
};

class DecodeExact : public ::testing::TestWithParam<std::tuple<OracleCase, int>> {};

TEST_P(DecodeExact, EqualsFfmpegsFixedPointDecodeBitForBit) {
  const auto& [c, algorithm] = GetParam();
  const std::string dir = TempDir();
  Decodes d;
  ASSERT_NO_FATAL_FAILURE(DecodeFixture(c, algorithm, dir, "-flags2 +fast -idct xvid", &d));
  for (size_t i = 0; i < d.ours.frames.size(); ++i)
    ASSERT_EQ(Compare(d.ours, i, d.theirs, i).max_diff, 0) << c.what << ", frame " << i;
  Shell("rm -rf " + ShellQuote(dir));
}

// 0: the default (the processor's form); 1: the portable form.
INSTANTIATE_TEST_SUITE_P(Fixtures, DecodeExact,
                         ::testing::Combine(::testing::ValuesIn(kExactCases), ::testing::Values(0, 1)), CaseName);

// The transforms differ: the choice is really applied per run.
TEST(Decode, TransformSettingReachesTheDecoder) {
  const std::string dir = TempDir();
  const std::string input = dir + "/input.m2v";
  CopyFile(FixturePath("es_progressive.m2v"), input);
  std::string outputs[2];
  for (int k = 0; k < 2; ++k) {
    const std::string out = dir + "/out" + std::to_string(k) + ".yuv";
    ASSERT_EQ(0, Shell(ShellQuote(KESTREL_BINARY) + " decode --set iDCT_Algorithm=" + (k ? "3" : "4") + " -o " +
                       ShellQuote(out) + " " + ShellQuote(input) + " 2>/dev/null"));
    outputs[k] = ReadAll(out);
  }
  EXPECT_EQ(outputs[0].size(), outputs[1].size());
  EXPECT_NE(outputs[0], outputs[1]);
  Shell("rm -rf " + ShellQuote(dir));
}

// Raw output is the y4m payload; the header carries the stream's values.
TEST(Decode, RawAndY4mOutputs) {
  const std::string dir = TempDir();
  const std::string input = dir + "/input.m2v";
  CopyFile(FixturePath("es_interlaced_tff.m2v"), input);
  const std::string k = ShellQuote(KESTREL_BINARY);
  ASSERT_EQ(0, Shell(k + " decode -o " + ShellQuote(dir + "/a.y4m") + " " + ShellQuote(input) + " 2>/dev/null"));
  ASSERT_EQ(0, Shell(k + " decode -o - " + ShellQuote(input) + " > " + ShellQuote(dir + "/b.yuv") + " 2>/dev/null"));
  Frames y4m;
  ASSERT_TRUE(ParseY4m(ReadAll(dir + "/a.y4m"), &y4m));
  // 176x144 interlaced: 2 * ceil(144 / 32) macroblock rows.
  EXPECT_EQ("YUV4MPEG2 W176 H160 F25:1 It A1:1 C420jpeg", y4m.header);
  std::string raw = ReadAll(dir + "/b.yuv");
  std::string payload;
  for (const std::string& f : y4m.frames) payload += f;
  EXPECT_EQ(payload, raw);
  Shell("rm -rf " + ShellQuote(dir));
}

// ---- damaged streams ---------------------------------------------------------

std::vector<size_t> SliceStarts(const std::string& s) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && uint8_t(s[i + 3]) >= 1 && uint8_t(s[i + 3]) <= 0xAF)
      at.push_back(i);
  return at;
}

// Writes the bits of `text` ('0'/'1', other characters ignored) over the
// bytes from `pos` on; the rest of the last byte is zero.
void OverwriteBits(std::string& s, size_t pos, const std::string& text) {
  int bit = 0;
  uint8_t acc = 0;
  for (char ch : text) {
    if (ch != '0' && ch != '1') continue;
    acc = uint8_t(acc << 1 | (ch == '1'));
    if (++bit == 8) {
      s[pos++] = char(acc);
      bit = 0;
      acc = 0;
    }
  }
  if (bit) s[pos] = char(acc << (8 - bit));
}

// A run that carries the coefficient index past 63 is a coefficient error:
// the slice is abandoned, decoding resumes at the next one, and the damage
// stays inside the slice's rows.
TEST(DecodeDamage, RunPastTheBlockStaysInItsSlice) {
  const std::string dir = TempDir();
  std::string stream = ReadAll(FixturePath("es_progressive.m2v"));
  std::vector<size_t> slices = SliceStarts(stream);
  ASSERT_GT(slices.size(), 2u);
  // The first picture's second slice (macroblock row 1 of the I-picture):
  // quantiser_scale_code 1, no extra information; one intra macroblock with
  // DC size 0 and an escape of run 63 after it.
  const size_t at = slices[1];
  ASSERT_EQ(2, stream[at + 3]);
  OverwriteBits(stream, at + 4, "00001 0  1 1  100  000001 111111 000000000001  000001 111111 000000000001");
  const std::string good = dir + "/good.m2v", bad = dir + "/bad.m2v";
  CopyFile(FixturePath("es_progressive.m2v"), good);
  std::ofstream(bad, std::ios::binary) << stream;
  const std::string k = ShellQuote(KESTREL_BINARY);
  ASSERT_EQ(0, Shell(k + " decode -o " + ShellQuote(dir + "/good.y4m") + " " + ShellQuote(good) + " 2>/dev/null"));
  ASSERT_EQ(0, Shell(k + " decode -o " + ShellQuote(dir + "/bad.y4m") + " " + ShellQuote(bad) + " 2>/dev/null"));
  Frames g, b;
  ASSERT_TRUE(ParseY4m(ReadAll(dir + "/good.y4m"), &g));
  ASSERT_TRUE(ParseY4m(ReadAll(dir + "/bad.y4m"), &b));
  ASSERT_EQ(g.frames.size(), b.frames.size());
  // Frame 0 is the I-picture: rows 0-15 and 32 on decode as before.
  const std::string& f0 = g.frames[0];
  const std::string& d0 = b.frames[0];
  const size_t row = size_t(g.width);
  EXPECT_EQ(f0.substr(0, 16 * row), d0.substr(0, 16 * row));
  EXPECT_EQ(f0.substr(32 * row, (g.height - 32) * row), d0.substr(32 * row, (g.height - 32) * row));
  EXPECT_NE(f0.substr(16 * row, 16 * row), d0.substr(16 * row, 16 * row));
  Shell("rm -rf " + ShellQuote(dir));
}

// A picture whose slices the end of the input cuts short is completed with
// the rows that came; the rows that did not are its reference's (those of a
// P-picture) or mid-grey (those of an I-picture), whatever the decoder's
// buffers held before, and it is the last picture written.
TEST(DecodeDamage, PictureCutByTheEndOfTheInput) {
  const std::string dir = TempDir();
  const std::string stream = ReadAll(FixturePath("es_progressive.m2v"));
  const std::string k = ShellQuote(KESTREL_BINARY);
  ASSERT_EQ(0, Shell(k + " decode -o " + ShellQuote(dir + "/good.y4m") + " " +
                     ShellQuote(FixturePath("es_progressive.m2v")) + " 2>/dev/null"));
  Frames g;
  ASSERT_TRUE(ParseY4m(ReadAll(dir + "/good.y4m"), &g));
  // Picture starts in coding order: I0 P3 B1 B2 P6 B4 B5 P9 B7 B8 I12 ...
  std::vector<size_t> pictures;
  for (size_t i = 0; i + 5 < stream.size(); ++i)
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 0) pictures.push_back(i);
  ASSERT_GT(pictures.size(), 11u);
  const std::vector<size_t> slices = SliceStarts(stream);
  const size_t row = size_t(g.width);
  struct Case {
    size_t coded;    // the picture cut, in coding order
    int kept_rows;   // macroblock rows that come before the cut
    size_t written;  // pictures written, the cut one last
    int reference;   // the display number whose rows fill the rest, or -1 for grey
    int shown;       // the cut picture's display number
  };
  for (const Case& c : {Case{4, 4, 5, 3, 6}, Case{10, 8, 11, -1, 12}}) {
    SCOPED_TRACE(c.coded);
    // Cut right before the slice of row kept_rows of the picture.
    size_t cut = 0;
    for (size_t at : slices)
      if (at > pictures[c.coded] && uint8_t(stream[at + 3]) == c.kept_rows + 1) {
        cut = at;
        break;
      }
    ASSERT_GT(cut, 0u);
    ASSERT_LT(cut, pictures[c.coded + 1]);
    const std::string in = dir + "/cut.m2v";
    std::ofstream(in, std::ios::binary) << stream.substr(0, cut);
    ASSERT_EQ(0, Shell(k + " decode -o " + ShellQuote(dir + "/cut.y4m") + " " + ShellQuote(in) + " 2>/dev/null"));
    Frames b;
    ASSERT_TRUE(ParseY4m(ReadAll(dir + "/cut.y4m"), &b));
    ASSERT_EQ(b.frames.size(), c.written);
    for (size_t i = 0; i + 1 < c.written; ++i) EXPECT_EQ(b.frames[i], g.frames[i]) << "frame " << i;
    const std::string& last = b.frames.back();
    const size_t kept = size_t(16 * c.kept_rows) * row, rest = size_t(g.height) * row - kept;
    EXPECT_EQ(last.substr(0, kept), g.frames[c.shown].substr(0, kept));
    const std::string fill = c.reference >= 0 ? g.frames[c.reference].substr(kept, rest) : std::string(rest, char(128));
    EXPECT_EQ(last.substr(kept, rest), fill);
  }
  Shell("rm -rf " + ShellQuote(dir));
}

// Random bytes after slice start codes (invalid codes of every kind, runs
// past the block, huge vectors, addresses past the picture) never crash or
// hang the decoder. Pictures may be lost: decoding garbage can read on
// through the next picture's start code before a code turns out invalid.
TEST(DecodeDamage, GarbageAfterSliceStartCodes) {
  const std::string dir = TempDir();
  const std::string original = ReadAll(FixturePath("es_progressive.m2v"));
  const std::vector<size_t> slices = SliceStarts(original);
  ASSERT_FALSE(slices.empty());
  const std::string k = ShellQuote(KESTREL_BINARY);
  std::string good = dir + "/good.m2v";
  CopyFile(FixturePath("es_progressive.m2v"), good);
  ASSERT_EQ(0, Shell(k + " decode -o " + ShellQuote(dir + "/good.yuv") + " " + ShellQuote(good) + " 2>/dev/null"));
  const size_t good_size = ReadAll(dir + "/good.yuv").size();
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    std::string s = original;
    for (size_t at : slices) {
      if (rng() % 3 != 0) continue;
      const size_t len = 4 + rng() % 60;
      for (size_t i = at + 4; i < at + 4 + len && i < s.size(); ++i) {
        s[i] = char(rng());
        // No new start code prefixes, so the picture structure stays.
        if (i >= 2 && s[i - 2] == 0 && s[i - 1] == 0 && (s[i] == 0 || s[i] == 1)) s[i] = char(0x80);
      }
    }
    const std::string bad = dir + "/bad.m2v";
    std::ofstream(bad, std::ios::binary) << s;
    const int rc = Shell("timeout 60 " + k + " decode -o " + ShellQuote(dir + "/bad.yuv") + " " + ShellQuote(bad) +
                         " 2>/dev/null");
    EXPECT_EQ(0, rc) << "seed " << seed;
    const size_t bad_size = ReadAll(dir + "/bad.yuv").size();
    EXPECT_EQ(0u, bad_size % (176 * 144 * 3 / 2)) << "seed " << seed;
    EXPECT_LE(bad_size, good_size) << "seed " << seed;
    EXPECT_GE(bad_size, good_size / 2) << "seed " << seed;
  }
  Shell("rm -rf " + ShellQuote(dir));
}

}  // namespace
