/*
 * Checks peak normalization from the factor arithmetic up to the rewriting of sample data in
 * files. A factor is ratio * 327.68 / peak, so ratio 100 brings the peak to 32768; it becomes a
 * table with one output per 16-bit input, and the table is applied to raw bytes. The early tests
 * pin those steps with hand-worked values. The NormalizeWav tests then build their expected bytes
 * with the same table functions, so they prove offsets, byte counts, pass order and error
 * reporting rather than the rounding again.
 */
#include "audio/normalize.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "wav_test_support.h"

namespace kestrel {
namespace {

using test::ReadFile;
using test::ScratchDir;

// BuildNormTable fills memory owned by the caller, so the vector has its full size before the
// call.
std::vector<int16_t> Table(double factor) {
  std::vector<int16_t> t(kNormTableSize);
  BuildNormTable(factor, t.data());
  return t;
}
// Entry 0 belongs to sample -32768 and entry 32768 to sample 0, hence the shift; s must stay
// within the 16-bit range.
int16_t Map(const std::vector<int16_t>& t, int s) { return t[size_t(s + 32768)]; }

// Factors from 1.0 up to just under 1.01 count as no change, while anything below 1.0 is applied.
// The decision uses the unrounded factor: peaks 32443 and 32444 both show "1.01", yet only the
// first is applied.
TEST(NormalizeFactorTest, FactorRules) {
  struct Case {
    int ratio, peak;
    bool no_change;
    const char* shown;
  };
  const Case cases[] = {
      {100, 32767, true, "1.00"},   // 1.00003
      {50, 32767, false, "0.50"},   // below 1.0: always applied
      {100, 32768, true, "1.00"},   // exactly 1.0
      {100, 32443, false, "1.01"},  // 1.01001: just applied
      {100, 32444, true, "1.01"},   // 1.00998: "1.01" shown but no change
      {0, 1000, false, "0.00"},    {100, 16384, false, "2.00"},
      {100, 1, false, "32768.00"},  // silence: every sample mapped, still silence
  };
  for (const Case& c : cases) {
    const double f = NormFactor(c.ratio, c.peak);
    EXPECT_EQ(FactorIsNoChange(f), c.no_change) << c.ratio << "/" << c.peak;
    EXPECT_EQ(FormatFactor(f), c.shown) << c.ratio << "/" << c.peak;
  }
  EXPECT_NEAR(NormFactor(100, 32767), 1.00003, 1e-5);
}

// The clip is asymmetric, like the 16-bit range: 16384 * 2 = 32768 is cut to 32767, but -16384 * 2
// = -32768 just fits.
TEST(NormalizeFactorTest, TableOfTwoRoundsAndClips) {
  const std::vector<int16_t> t = Table(2.0);
  EXPECT_EQ(Map(t, 16383), 32766);
  EXPECT_EQ(Map(t, 16384), 32767);
  EXPECT_EQ(Map(t, -16384), -32768);
  EXPECT_EQ(Map(t, -16385), -32768);
  EXPECT_EQ(Map(t, 1), 2);
  EXPECT_EQ(Map(t, 0), 0);
  EXPECT_EQ(Map(t, 32767), 32767);
  EXPECT_EQ(Map(t, -32768), -32768);
}

TEST(NormalizeFactorTest, TableRoundsHalvesAwayFromZeroSymmetrically) {
  const std::vector<int16_t> half = Table(0.5);
  for (auto [s, want] : std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 2}, {-1, -1}, {-3, -2}, {5, 3}})
    EXPECT_EQ(Map(half, s), want) << s;
  EXPECT_EQ(Table(1.0), [] {
    std::vector<int16_t> id(kNormTableSize);
    for (int s = -32768; s < 32768; ++s) id[size_t(s + 32768)] = int16_t(s);
    return id;
  }());
  // Ratio 0 yields factor 0, which must mute every sample.
  const std::vector<int16_t> zero = Table(0.0);
  EXPECT_TRUE(std::all_of(zero.begin(), zero.end(), [](int16_t v) { return v == 0; }));
  // Every entry against round-half-away-from-zero and the clip, for several
  // factors.
  for (double f : {0.3, 0.999, 1.01, 1.5, 3.7, 327.68}) {
    const std::vector<int16_t> t = Table(f);
    for (int s = -32768; s < 32768; ++s) {
      // Rounding works on the magnitude and the sign returns afterwards. For factor 1.5 and sample
      // -3, floor(4.5 + 0.5) = 5 gives -5; adding 0.5 to the signed product would give -4.
      const double mag = std::floor(f * std::abs(s) + 0.5);
      const double want = s < 0 ? std::max(-mag, -32768.0) : std::min(mag, 32767.0);
      ASSERT_EQ(Map(t, s), int16_t(want)) << "factor " << f << " sample " << s;
    }
  }
}

TEST(NormalizeFactorTest, PieceMappingKeepsAnOddTrailingByte) {
  const std::vector<int16_t> t = Table(2.0);
  uint8_t data[5] = {0x01, 0x00, 0xFF, 0xFF, 0x42};  // 1, -1, stray byte
  ApplyNormTable(t.data(), data, sizeof data);
  // Samples are little-endian: -1 doubled is -2, stored as FE FF. The fifth byte is half a sample
  // and must come through unmapped.
  EXPECT_EQ(std::vector<uint8_t>(data, data + 5), (std::vector<uint8_t>{2, 0, 0xFE, 0xFF, 0x42}));
}

TEST(NormalizeFactorTest, PeakCountsMinusFullScale) {
  RunningPeak p;
  // The peak starts at 1, not 0, so it can divide the ratio even before any sample was seen.
  EXPECT_EQ(p.value, 1);
  const int16_t s[4] = {100, -200, 50, 0};
  EXPECT_TRUE(p.RaiseOver(s, 4));
  EXPECT_EQ(p.value, 200);
  // The return value tells whether the peak rose; the same samples a second time do not raise it.
  EXPECT_FALSE(p.RaiseOver(s, 4));
  const int16_t low[1] = {-32768};
  p.RaiseOver(low, 1);
  // The magnitude of -32768 does not fit in 16 bits, so the peak is held in a wider type. With it,
  // ratio 100 gives exactly 1.0.
  EXPECT_EQ(p.value, 32768);
  EXPECT_EQ(FormatFactor(NormFactor(100, p.value)), "1.00");
}

TEST(NormalizeFactorTest, TimeText) {
  EXPECT_EQ(FormatHms(0), "0:00:00");
  EXPECT_EQ(FormatHms(3725), "1:02:05");
  EXPECT_EQ(FormatHms(36000 + 59), "10:00:59");
  EXPECT_EQ(FormatHms(-5), "0:00:00");
}

// Unlike NormFactor, a peak of 0 or 1 leaves the prescale undecided, with gain 1.0 and "N.A.";
// from peak 2 on a gain is given, here 32768 / 2 = 16384.
TEST(PrescaleTest, Decisions) {
  struct Case {
    int ratio, peak;
    bool decided;
    double gain;
    const char* info;
  };
  const Case cases[] = {
      {100, 16384, true, 2.0, "2.00"},
      {100, 32767, true, 1.0, "1.00"},                 // 1.00003 becomes 1.0
      {50, 32767, true, 50 * 327.68 / 32767, "0.50"},  // below 1.0 stays
      {100, 1, false, 1.0, "N.A."},
      {100, 0, false, 1.0, "N.A."},
      {100, 2, true, 16384.0, "16384.00"},
  };
  for (const Case& c : cases) {
    const PrescaleDecision d = DecidePrescale(c.ratio, c.peak);
    EXPECT_EQ(d.decided, c.decided) << c.peak;
    EXPECT_DOUBLE_EQ(d.gain, c.gain) << c.peak;
    EXPECT_EQ(d.info, c.info) << c.peak;
  }
  std::string info;
  // A peak of 100 gives no progress text, but 101 does: 32768 / 101 = 324.44.
  EXPECT_FALSE(PrescaleProgressInfo(100, 100, &info));
  EXPECT_TRUE(PrescaleProgressInfo(100, 101, &info));
  EXPECT_EQ(info, "324.44");
}

// A WAV-like file: 44 header bytes of 0xAB, then the samples.
struct DataFile {
  std::string path;
  std::vector<uint8_t> bytes;
  DataFile(const std::string& p, const std::vector<int16_t>& s) : path(p) {
    bytes.assign(44, 0xAB);
    const std::vector<uint8_t> d = test::SamplesToBytes(s);
    bytes.insert(bytes.end(), d.begin(), d.end());
    test::WriteFile(path, bytes);
  }
};

// Expected file content after mapping: the 44 header bytes stay as they are. The input must hold
// at least those 44 bytes.
std::vector<uint8_t> Mapped(const std::vector<uint8_t>& bytes, double factor) {
  std::vector<uint8_t> out = bytes;
  const std::vector<int16_t> t = Table(factor);
  ApplyNormTable(t.data(), out.data() + 44, out.size() - 44);
  return out;
}

TEST(NormalizeWavTest, InPlaceFollowsTheSwitchAndTheFactor) {
  ScratchDir dir;
  std::vector<int16_t> s = test::NoiseFrames(300000, 11);  // 1.2 MB: two pieces
  for (auto& v : s) v = int16_t(v / 4);
  int32_t peak_value = 1;
  for (int16_t v : s) peak_value = std::max(peak_value, std::abs(int32_t(v)));

  struct Case {
    bool enabled;
    int ratio;
    bool mapped;
  };
  // Only -32768 / 4 reaches magnitude 8192, so the noise must contain full negative scale. The
  // ratios below rely on it: 25 * 327.68 / 8192 is exactly 1.0.
  ASSERT_EQ(peak_value, 8192);
  const Case cases[] = {
      {false, 50, false},  // off
      {true, 25, false},   // factor 1.0
      {true, 20, true},    // 0.8
      {true, 100, true},   // 4.0
  };
  for (const Case& c : cases) {
    // Written afresh for each case, since a mapped case changes the file in place.
    const DataFile f(dir / "inplace.wav", s);
    const int fd = ::open(f.path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    RunningPeak peak;
    peak.value = peak_value;  // measured while the data was written
    NormalizeRequest req;
    req.out_fd = fd;
    req.bytes = int64_t(s.size() * 2);
    std::vector<int> percents;
    const NormalizeOutcome out =
        NormalizeWav(req, {c.enabled, c.ratio}, peak, [&](const PassProgress& p) { percents.push_back(p.percent); });
    ::close(fd);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.mapped, c.mapped);
    const double factor = c.enabled ? c.ratio * 327.68 / peak_value : 1.0;
    EXPECT_EQ(out.info, FormatFactor(factor));
    EXPECT_EQ(ReadFile(f.path), c.mapped ? Mapped(f.bytes, factor) : f.bytes);
    // Progress is reported once per piece and not at all without mapping. The 87 fits a first
    // piece of 1 MiB: 1048576 of 1200000 bytes is 87.4 %.
    EXPECT_EQ(percents, c.mapped ? std::vector<int>({87, 100}) : std::vector<int>{});
  }
}

// Factor 32768 / 32767 = 1.00003 falls in the no-change range, so the bytes must stay identical
// although normalization is on.
TEST(NormalizeWavTest, InPlaceNoChangeFactorLeavesTheFile) {
  ScratchDir dir;
  const DataFile f(dir / "loud.wav", test::NoiseFrames(1000, 2));
  const int fd = ::open(f.path.c_str(), O_RDWR);
  RunningPeak peak;
  peak.value = 32767;
  NormalizeRequest req;
  req.out_fd = fd;
  req.bytes = 4000;
  const NormalizeOutcome out = NormalizeWav(req, {true, 100}, peak);
  ::close(fd);
  EXPECT_FALSE(out.mapped);
  EXPECT_EQ(out.info, "1.00");
  EXPECT_EQ(ReadFile(f.path), f.bytes);
}

TEST(NormalizeWavTest, WithInputScansThenCopiesMapped) {
  ScratchDir dir;
  std::vector<int16_t> s = test::NoiseFrames(200000, 5);
  for (auto& v : s) v = std::clamp<int16_t>(int16_t(v / 8), -4999, 4999);
  // After the division by 8 no other sample exceeds magnitude 4096, so this one alone decides the
  // peak.
  s[777] = -5000;  // the peak, negative
  const DataFile in(dir / "in.wav", s);
  const size_t data = s.size() * 2 + 1;  // an odd trailing byte rides along
  std::vector<uint8_t> in_bytes = in.bytes;
  in_bytes.push_back(0x5A);
  test::WriteFile(in.path, in_bytes);

  for (bool enabled : {false, true}) {
    const std::string out_path = dir / "out.wav";
    test::WriteFile(out_path, std::vector<uint8_t>(100, 0xCD));  // header + silence already there
    const int ifd = ::open(in.path.c_str(), O_RDONLY), ofd = ::open(out_path.c_str(), O_RDWR);
    // Input descriptor and data offset, output descriptor and data offset, byte count. The offsets
    // differ (44 and 100), so mixing them up would show.
    NormalizeRequest req{ifd, 44, ofd, 100, int64_t(data)};
    RunningPeak peak;
    const NormalizeOutcome out = NormalizeWav(req, {enabled, 80}, peak);
    ::close(ifd);
    ::close(ofd);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.bytes_done, int64_t(data));
    // The first 100 bytes keep 0xCD, which proves that the output's existing header area is not
    // overwritten.
    std::vector<uint8_t> want(100 + data, 0xCD);
    std::copy(in_bytes.begin() + 44, in_bytes.end(), want.begin() + 100);
    if (enabled) {
      // The scan raised the caller's peak from 1 to 5000 before the copy, giving factor 80 *
      // 327.68 / 5000 = 5.24288.
      EXPECT_EQ(peak.value, 5000);
      const double factor = 80 * 327.68 / 5000;
      EXPECT_TRUE(out.mapped);
      EXPECT_EQ(out.info, FormatFactor(factor));
      const std::vector<int16_t> t = Table(factor);
      ApplyNormTable(t.data(), want.data() + 100, data);
    } else {
      EXPECT_EQ(peak.value, 1);  // no scan when off
      EXPECT_EQ(out.info, "1.00");
    }
    EXPECT_EQ(ReadFile(out_path), want);
  }
}

// The request asks for 1 MiB but only 100 frames of 4 bytes follow the header, so 400 bytes are
// copied and the output ends at 44 + 400 = 444.
TEST(NormalizeWavTest, ShortInputWritesOnlyWhatWasRead) {
  ScratchDir dir;
  const DataFile in(dir / "short.wav", test::NoiseFrames(100, 9));
  const std::string out_path = dir / "o.wav";
  test::WriteFile(out_path, std::vector<uint8_t>(44, 0));
  const int ifd = ::open(in.path.c_str(), O_RDONLY), ofd = ::open(out_path.c_str(), O_RDWR);
  RunningPeak peak;
  const NormalizeOutcome out = NormalizeWav({ifd, 44, ofd, 44, 1 << 20}, {false, 100}, peak);
  ::close(ifd);
  ::close(ofd);
  EXPECT_EQ(out.bytes_done, 400);
  EXPECT_EQ(ReadFile(out_path).size(), 444u);
}

TEST(NormalizeWavTest, UnwritableOutputIsReported) {
  ScratchDir dir;
  const DataFile in(dir / "in.wav", test::NoiseFrames(100, 1));
  const int ifd = ::open(in.path.c_str(), O_RDONLY);
  const int ofd = ::open(in.path.c_str(), O_RDONLY);  // not open for writing
  RunningPeak peak;
  // Reading succeeds and only the write can fail, so the error text has to name that step.
  const NormalizeOutcome out = NormalizeWav({ifd, 44, ofd, 44, 400}, {true, 50}, peak);
  ::close(ifd);
  ::close(ofd);
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.error.find("write"), std::string::npos);
}

}  // namespace
}  // namespace kestrel
