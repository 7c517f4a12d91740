/*
 * Checks the WAV writer byte by byte, from a bare header to a finished, normalised track. The
 * usual order of calls is Create, an optional SetRate44100, writes of silence or samples, either
 * direct or through a Resampler, and then Close or FinishDecodedWav; the closed file is read back
 * afterwards. Header checks rely on the 44-byte layout, with the RIFF size at byte 4, the rate at
 * 24 and the data size at 40. One test uses ffprobe and ffmpeg as independent readers, so it needs
 * both programs installed.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "audio/resample.h"
#include "audio/wav_writer.h"
#include "wav_test_support.h"

namespace kestrel {
namespace {

using test::Le32;
using test::ReadFile;
using test::ScratchDir;

// Copies n bytes starting at from. The range is not checked, so from + n must not exceed b.size().
std::vector<uint8_t> Bytes(const std::vector<uint8_t>& b, size_t from, size_t n) {
  return std::vector<uint8_t>(b.begin() + long(from), b.begin() + long(from + n));
}

// "key=value" lines of ffprobe for the file's stream and format.
std::map<std::string, std::string> Probe(const std::string& path) {
  const std::string out = test::RunCommand(
      "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts:"
      "format=duration -of default=nw=1 " +
      test::Quote(path));
  // Lines without an equals sign are skipped. A key that ffprobe did not print reads back as an
  // empty string, which then fails the comparison.
  std::map<std::string, std::string> kv;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return kv;
}

TEST(WavWriterTest, EmptyFileIsAHeaderWithZeroData) {
  ScratchDir dir;
  WavWriter w;
  ASSERT_TRUE(w.Create(dir / "empty.wav"));
  ASSERT_TRUE(w.Close());
  const std::vector<uint8_t> b = ReadFile(dir / "empty.wav");
  ASSERT_EQ(b.size(), 44u);
  // A new writer starts at 48 kHz: 0x80 0xBB is 48000 and 0x00 0xEE 0x02 is 192000 bytes per
  // second. The RIFF size of 36 counts the header without its first 8 bytes.
  const uint8_t want[44] = {'R',  'I', 'F', 'F', 36, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                            ' ',  16,  0,   0,   0,  1, 0,   2,   0,   0x80, 0xBB, 0,   0,   0x00, 0xEE,
                            0x02, 0,   4,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
  EXPECT_EQ(b, std::vector<uint8_t>(want, want + 44));
}

// A stray byte after the last whole sample frame is not part of the data.
TEST(WavWriterTest, DataIsWholeSampleFrames) {
  ScratchDir dir;
  // The sizes 4, 5 and 7 all come down to one frame, so each file ends after 4 data bytes.
  for (size_t bytes : {4u, 5u, 7u}) {
    WavWriter w;
    ASSERT_TRUE(w.Create(dir / "odd.wav"));
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    w.Write(data, bytes);
    ASSERT_TRUE(w.Close()) << w.error();
    const std::vector<uint8_t> b = ReadFile(dir / "odd.wav");
    ASSERT_EQ(b.size(), 44u + bytes / 4 * 4);
    EXPECT_EQ(Le32(b, 40), bytes / 4 * 4);
    EXPECT_EQ(Le32(b, 4), bytes / 4 * 4 + 36);
  }
}

// Nothing appears under the name until Close, and nothing when a write failed.
TEST(WavWriterTest, FileAppearsWholeOrNotAtAll) {
  ScratchDir dir;
  const std::string path = dir / "w.wav";
  {
    WavWriter w;
    ASSERT_TRUE(w.Create(path));
    w.WriteZeros(1000);
    // Even after a successful Sync the final name must not exist; leaving the scope without Close
    // then discards the work.
    ASSERT_TRUE(w.Sync());
    EXPECT_FALSE(std::filesystem::exists(path));
  }  // dropped unfinished
  EXPECT_FALSE(std::filesystem::exists(path));
  const std::string full = dir / "full.wav";
  // On Linux, writes to /dev/full fail for lack of space, which provokes a write error without
  // filling a disk.
  std::filesystem::create_symlink("/dev/full", full);
  WavWriter w;
  EXPECT_FALSE(w.Create(full));  // the header cannot be written
  EXPECT_EQ(w.error(), "writing " + full + ": No space left on device");
}

TEST(WavWriterTest, RateBytesAtBothRates) {
  ScratchDir dir;
  for (bool resampled : {false, true}) {
    WavWriter w;
    ASSERT_TRUE(w.Create(dir / "r.wav"));
    if (resampled) {
      // The rate is changed before any samples go out, and the write position must end up behind
      // the header again, or the samples would land inside it.
      ASSERT_TRUE(w.SetRate44100());
    }
    const int16_t frame[2] = {1, -1};
    w.WritePcm(frame, 1);
    ASSERT_TRUE(w.Close());
    const std::vector<uint8_t> b = ReadFile(dir / "r.wav");
    // 0xAC44 is 44100 and 0x2B110 is 176400 bytes per second; the other row holds 48000 and
    // 192000. Both fields have to change together.
    const std::vector<uint8_t> want = resampled ? std::vector<uint8_t>{0x44, 0xAC, 0x00, 0x00, 0x10, 0xB1, 0x02, 0x00}
                                                : std::vector<uint8_t>{0x80, 0xBB, 0x00, 0x00, 0x00, 0xEE, 0x02, 0x00};
    EXPECT_EQ(Bytes(b, 24, 8), want);
    // The data follows the header, not the patched bytes.
    EXPECT_EQ(Bytes(b, 44, 4), (std::vector<uint8_t>{1, 0, 0xFF, 0xFF}));
    uint8_t header[44];
    MakeWavHeader(header, resampled ? 44100 : 48000, 4);
    EXPECT_EQ(Bytes(b, 0, 44), std::vector<uint8_t>(header, header + 44));
  }
}

TEST(WavWriterTest, ResampledSizesAreTheSamplesWritten) {
  // 100,000 bytes at 48 kHz become 91,872 bytes at 44.1 kHz.
  ScratchDir dir;
  const std::vector<int16_t> in = test::NoiseFrames(25000, 3);
  WavWriter w;
  ASSERT_TRUE(w.Create(dir / "rs.wav"));
  w.SetRate44100();
  Resampler r;
  ASSERT_TRUE(r.Init(3));
  // Offsets are in bytes, two per sample: 100,000 in all, fed as 24 pieces of 4096 and a last one
  // of 1696. The output is 25000 * 147 / 160 = 22,968 whole frames, or 91,872 bytes.
  for (size_t at = 0; at < in.size() * 2; at += 4096)
    r.Feed(w, reinterpret_cast<const uint8_t*>(in.data()) + at, std::min<size_t>(4096, in.size() * 2 - at));
  r.Flush(w);
  EXPECT_EQ(w.data_bytes(), 91872u);
  ASSERT_TRUE(w.Close());
  const std::vector<uint8_t> b = ReadFile(dir / "rs.wav");
  EXPECT_EQ(b.size(), 44u + 91872u);
  EXPECT_EQ(Le32(b, 40), 91872u);
  EXPECT_EQ(Le32(b, 4), 91908u);
}

TEST(WavWriterTest, FfprobeReadsWhatWasWritten) {
  ScratchDir dir;
  struct Case {
    bool resampled;
    size_t frames;
  };
  // Frame counts crossing the writer's buffer many times, in uneven pieces.
  for (const Case& c : {Case{false, 72000}, Case{true, 66150}, Case{false, 1}}) {
    SCOPED_TRACE(c.frames);
    const std::string path = dir / "probe.wav";
    const std::vector<int16_t> pcm = test::NoiseFrames(c.frames, uint32_t(c.frames));
    WavWriter w;
    ASSERT_TRUE(w.Create(path));
    if (c.resampled) w.SetRate44100();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pcm.data());
    // Piece sizes grow as 1, 5, 17, 53 and so on, so the boundaries split frames and even single
    // samples; the writer has to join them without loss.
    for (size_t at = 0, n = 1; at < pcm.size() * 2; at += n, n = n * 3 + 2)
      w.Write(p + at, std::min(n, pcm.size() * 2 - at));
    ASSERT_TRUE(w.Close());

    const int rate = c.resampled ? 44100 : 48000;
    auto kv = Probe(path);
    EXPECT_EQ(kv["codec_name"], "pcm_s16le");
    EXPECT_EQ(kv["sample_rate"], std::to_string(rate));
    EXPECT_EQ(kv["channels"], "2");
    EXPECT_EQ(kv["duration_ts"], std::to_string(c.frames));
    // The first two cases last 1.5 seconds at their own rates, so a wrong rate in the header would
    // show up here.
    EXPECT_NEAR(std::stod(kv["duration"]), double(c.frames) / rate, 1e-3);
    // ffmpeg's decoded samples are the ones written.
    const std::string raw = dir / "raw.s16";
    test::RunCommand("ffmpeg -v error -y -i " + test::Quote(path) + " -f s16le " + test::Quote(raw));
    EXPECT_EQ(ReadFile(raw), test::SamplesToBytes(pcm));
  }
}

TEST(WavWriterTest, SilenceAndDataCountTogether) {
  ScratchDir dir;
  WavWriter w;
  ASSERT_TRUE(w.Create(dir / "s.wav"));
  // The odd count leaves a partial frame that the 3 bytes written next complete: 300,004 is a
  // multiple of 4. Dropping the stray byte early, instead of at the end, would lose data here.
  w.WriteZeros(300001);  // more than the buffer, odd
  const uint8_t tail[3] = {7, 8, 9};
  w.Write(tail, 3);
  ASSERT_TRUE(w.Close());
  const std::vector<uint8_t> b = ReadFile(dir / "s.wav");
  ASSERT_EQ(b.size(), 44u + 300004u);
  EXPECT_EQ(Le32(b, 40), 300004u);
  EXPECT_TRUE(std::all_of(b.begin() + 44, b.end() - 3, [](uint8_t v) { return v == 0; }));
  EXPECT_EQ(Bytes(b, b.size() - 3, 3), (std::vector<uint8_t>{7, 8, 9}));
}

TEST(WavWriterTest, UncreatableFileIsReportedAndHarmless) {
  ScratchDir dir;
  // One path lies in a directory that does not exist, the other is itself a directory. After the
  // failed Create the later calls must do no harm, and Close must still report failure.
  for (const std::string& path : {dir / "missing/dir/x.wav", dir.path()}) {
    WavWriter w;
    EXPECT_FALSE(w.Create(path));
    EXPECT_FALSE(w.ok());
    EXPECT_NE(w.error().find("cannot create"), std::string::npos) << w.error();
    EXPECT_FALSE(w.SetRate44100());
    w.WriteZeros(10);
    const int16_t frame[2] = {1, 2};
    w.WritePcm(frame, 1);
    EXPECT_FALSE(w.Close());
  }
}

TEST(WavWriterTest, FinishingADecodedTrack) {
  // Silence for a 100 ms delay (17,640 bytes at 44.1 kHz), then resampled
  // audio; the finish flushes, normalises all of it and states its size.
  ScratchDir dir;
  std::vector<int16_t> pcm = test::NoiseFrames(40000, 12);
  // Keeps samples within about 4096, which leaves room for a gain of around 8 at 100 percent.
  for (auto& v : pcm) v = int16_t(v / 8);
  for (bool norm_on : {false, true}) {
    SCOPED_TRACE(norm_on);
    WavWriter w;
    ASSERT_TRUE(w.Create(dir / "t.wav"));
    w.SetRate44100();
    RunningPeak peak;
    Resampler r;
    r.Init(2);
    // The peak has to be attached before the first Feed, or early samples would be left out of the
    // factor.
    r.set_peak(&peak);
    w.WriteZeros(17640);
    r.Feed(w, pcm.data(), pcm.size() * 2);
    // The resampler is handed over unflushed, so its tail can still raise the peak; the factor
    // must be worked out after that flush.
    const WavFinishOutcome done = FinishDecodedWav(w, &r, {norm_on, 100}, peak);
    ASSERT_TRUE(done.ok) << done.error;
    EXPECT_FALSE(w.is_open());
    // 40,000 frames become 36,750, or 147,000 bytes; with the silence that makes 164,640.
    const uint32_t want_size = 17640 + 40000 * 147 / 160 * 4;
    EXPECT_EQ(done.data_bytes, want_size);
    const std::vector<uint8_t> b = ReadFile(dir / "t.wav");
    ASSERT_EQ(b.size(), 44u + want_size);
    EXPECT_EQ(Le32(b, 40), want_size);

    // The samples: the resampler's output, mapped by the factor of its peak.
    Resampler again;
    again.Init(2);
    struct Collect : PcmSink {
      std::vector<int16_t> s;
      void WritePcm(const int16_t* f, size_t n) override { s.insert(s.end(), f, f + 2 * n); }
    } sink;
    again.Feed(sink, pcm.data(), pcm.size() * 2);
    again.Flush(sink);
    // Uses the peak as it stands after the finish, tail included.
    const double factor = norm_on ? 100 * 327.68 / peak.value : 1.0;
    EXPECT_EQ(done.info, FormatFactor(factor));
    std::vector<int16_t> table(kNormTableSize);
    BuildNormTable(factor, table.data());
    // The silence is expected as plain zeros, and the gain table is applied to the audio alone.
    std::vector<uint8_t> want(17640, 0);
    std::vector<uint8_t> audio = test::SamplesToBytes(sink.s);
    ApplyNormTable(table.data(), audio.data(), audio.size());
    want.insert(want.end(), audio.begin(), audio.end());
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 44, b.end()), want);
    if (norm_on) {
      EXPECT_GT(factor, 3.0);  // the mapping really changed the samples
    }
  }
  WavWriter never_opened;
  RunningPeak peak;
  // A writer without a file, passed with no resampler, has to give a failed outcome.
  EXPECT_FALSE(FinishDecodedWav(never_opened, nullptr, {}, peak).ok);
}

// The track number is padded to two digits and the channel layout follows acmod, with 0 written as
// 1+1. Precision 0 keeps the 48KHz label; the nonzero ones give 44.1KHz.
TEST(WavWriterTest, DecodedTrackNames) {
  struct Case {
    int track, acmod, kbps, src;
    const char* want;
  };
  const Case cases[] = {
      {1, 7, 448, 0, "movie AC3 T01 3_2ch 448Kbps 48KHz.wav"},
      {8, 2, 192, 4, "movie AC3 T08 2_0ch 192Kbps 44.1KHz.wav"},
      {3, 0, 64, 1, "movie AC3 T03 1+1ch 64Kbps 44.1KHz.wav"},
  };
  for (const Case& c : cases) EXPECT_EQ(Ac3WavFileName("movie", c.track, c.acmod, c.kbps, c.src), c.want);
}

}  // namespace
}  // namespace kestrel
