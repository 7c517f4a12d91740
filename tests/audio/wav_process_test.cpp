/*
 * Exercises the WAV delay job end to end, along with its helpers for output names, delay
 * arithmetic, delay text and the input list. The end-to-end tests share one path: HandWav builds
 * an input in a scratch directory, ProcessWavFile writes a new WAV, and the finished file is read
 * back for comparison. Expected samples are assembled in memory: drop the cut bytes, resample the
 * rest where a conversion applies, apply the gain table, then put the silence in front. That order
 * matters, because the cut is counted at the input's rate and the silence at the output's.
 */
#include "audio/wav_process.h"

#include <gtest/gtest.h>

#include "audio/resample.h"
#include "audio/wav_writer.h"
#include "wav_test_support.h"

namespace kestrel {
namespace {

using test::HandWav;
using test::Le32;
using test::ReadFile;
using test::ScratchDir;

// Collects the resampler's output in memory. A count is in stereo frames of two 16-bit samples,
// hence 4 bytes per frame; the bytes are kept in host order, so comparing them with a WAV body
// assumes a little-endian machine.
struct VectorSink : PcmSink {
  std::vector<uint8_t> bytes;
  void WritePcm(const int16_t* frames, size_t count) override {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(frames);
    bytes.insert(bytes.end(), p, p + 4 * count);
  }
};

// Reference conversion: the whole input goes in as one Feed, and Flush adds the tail the resampler
// still holds. ProcessWavFile reads in pieces, so equality with this result also shows that piece
// boundaries leave no trace in the samples.
std::vector<uint8_t> ResampledBytes(const std::vector<uint8_t>& pcm, int precision) {
  Resampler r;
  r.Init(precision);
  VectorSink sink;
  r.Feed(sink, pcm.data(), pcm.size());
  r.Flush(sink);
  return sink.bytes;
}

// The header fields that depend on the job, plus everything after the 44-byte header. Both sizes
// are kept as stated in the file so they can be checked against the real length of data.
struct Output {
  uint32_t rate;
  uint32_t riff_size;
  uint32_t data_size;
  std::vector<uint8_t> data;
};

// A file too short for a header fails the expectation and yields zeroed fields, so the fixed
// offsets below are not read past the end.
Output ReadOutput(const std::string& path) {
  const std::vector<uint8_t> b = ReadFile(path);
  EXPECT_GE(b.size(), 44u);
  if (b.size() < 44) return {};
  return {Le32(b, 24), Le32(b, 4), Le32(b, 40), std::vector<uint8_t>(b.begin() + 44, b.end())};
}

// Takes a by value, so the caller's vector stays unchanged. The first from bytes of b are skipped;
// from must not exceed b.size().
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b, size_t from = 0) {
  a.insert(a.end(), b.begin() + long(from), b.end());
  return a;
}

// Puts an extra chunk ahead of fmt, so the reader has to walk the chunks instead of trusting fixed
// offsets. The file name depends on the rate alone: a second call with the same rate and directory
// overwrites the first input.
std::string WriteInput(const ScratchDir& dir, uint32_t rate, const std::vector<uint8_t>& data) {
  HandWav w;
  w.rate = rate;
  w.junk_before_fmt = true;
  w.data = data;
  const std::string path = dir / ("in" + std::to_string(rate) + ".wav");
  test::WriteFile(path, w.Build());
  return path;
}

TEST(ProcessWavNamingTest, OutputNames) {
  // The base path is kept as given, directories included; the flag picks the rate label, and the
  // sign of the delay is printed only when negative.
  EXPECT_EQ(ProcessWavOutputName("C:/x/out", -40, false), "C:/x/out 48KHz DELAY -40ms compensated.wav");
  EXPECT_EQ(ProcessWavOutputName("out", 3, true), "out 44.1KHz DELAY 3ms compensated.wav");
  EXPECT_EQ(ProcessWavOutputName("out", 0, true), "out 44.1KHz DELAY 0ms compensated.wav");
}

// A positive delay gives silence and a negative one a cut, so one of the two is zero in each case.
// Bytes per millisecond are 192 at 48 kHz and 176.4 at 44.1 kHz, and the result is rounded down to
// whole 4-byte frames: a cut of 3 ms at 44.1 kHz is 529.2, hence 528. The longest delay,
// 10,000,000 ms, gives 1,764,000,000 bytes; the result fits 32 bits, but multiplying the delay by
// the byte rate first needs 64.
TEST(ProcessWavNamingTest, DelayBytes) {
  struct Case {
    int32_t delay;
    bool out_44100;
    uint32_t in_rate;
    int64_t silence, cut;
  };
  const Case cases[] = {
      {-40, false, 48000, 0, 7680}, {-40, true, 48000, 0, 7680},  // the cut is at the input's rate
      {-3, true, 44100, 0, 528},    {10, true, 44100, 1764, 0},
      {3, true, 44100, 528, 0},  // 529.2 -> 529 -> 528
      {3, true, 48000, 528, 0},  // resampled: silence at the output's rate
      {3, false, 48000, 576, 0},    {100, true, 48000, 17640, 0},
      {0, true, 48000, 0, 0},       {kMaxDelayMs, true, 44100, 1764000000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DelaySilenceBytes(c.delay, c.out_44100), c.silence) << c.delay;
    EXPECT_EQ(DelayCutBytes(c.delay, c.in_rate), c.cut) << c.delay;
  }
}

// Text that is not entirely one number in range counts as no delay. Values beyond 10,000,000
// either way become 0 and are not clamped to the limit, and the 20-digit case is too big even for
// 64 bits. Surrounding blanks and a plus sign are accepted, a unit suffix is not.
TEST(ProcessWavNamingTest, DelayFieldText) {
  const std::pair<const char*, int32_t> cases[] = {
      {"-40", -40},
      {"20000000", 0},
      {"", 0},
      {"abc", 0},
      {" 12 ", 12},
      {"+7", 7},
      {"10000000", 10000000},
      {"-10000000", -10000000},
      {"-10000001", 0},
      {"12ms", 0},
      {"99999999999999999999", 0},
      {"-", 0},
  };
  for (auto [text, want] : cases) EXPECT_EQ(DelayFromText(text), want) << '"' << text << '"';
}

// The list holds 256 entries and refuses the next. Remove returns the index to select afterwards:
// the same index when a later entry moves up into it, the new last one when the end was removed,
// and -1 once the list is empty. Entry 60 carries the delay 60 - 100 = -40.
TEST(ProcessWavNamingTest, FileList) {
  ProcessWavList list;
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(list.Add({"in" + std::to_string(i) + ".wav", "o", i - 100}));
  EXPECT_FALSE(list.Add({"x.wav", "o", 0}));
  EXPECT_EQ(ProcessWavList::ListText(list.entries()[60]), "in60.wav -40ms");
  EXPECT_EQ(list.Remove(10), 10);
  EXPECT_EQ(list.entries()[10].input, "in11.wav");
  EXPECT_EQ(list.Remove(254), 253);  // the last: the new last is selected
  list.Clear();
  ASSERT_TRUE(list.Add({"a.wav", "o", 0}));
  EXPECT_EQ(list.Remove(0), -1);
}

// Each case is probed and then processed. A rejected file gives kUnsupportedFormat whatever the
// cause, so the error text is what tells an unsupported format from a truncated or foreign file.
TEST(ProcessWavFormatTest, WhichFilesAreAccepted) {
  ScratchDir dir;
  const std::vector<uint8_t> pcm(400, 1);
  using P = WavProbe;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    WavProbe probe;
  };
  // Builds a valid file with one deviation applied, so a rejection can be traced to that single
  // change.
  auto with = [&](auto change) {
    HandWav w;
    w.data = pcm;
    change(w);
    return w.Build();
  };
  std::vector<uint8_t> not_riff = with([](HandWav&) {});
  // Byte 0 starts the RIFF tag and byte 8 the WAVE tag; spoiling them after Build leaves the rest
  // of the file intact.
  not_riff[0] = 'X';
  std::vector<uint8_t> not_wave = with([](HandWav&) {});
  not_wave[8] = 'X';
  std::vector<uint8_t> cut_fmt = with([](HandWav&) {});
  // With fmt as the first chunk, its 16-byte body starts at 20, so 10 bytes of it remain.
  cut_fmt.resize(30);  // fmt chunk cannot be read whole
  std::vector<uint8_t> cut_riff = with([](HandWav&) {});
  // The RIFF tag and size survive but the WAVE tag is gone, which counts as truncated; a file with
  // no bytes at all counts as not a WAV.
  cut_riff.resize(8);
  // The sample width is judged by the block size: a bits field of 24 passes, while a block of 6
  // bytes is refused.
  const Case cases[] = {
      {"48 kHz", with([](HandWav&) {}), P::kOk},
      {"44.1 kHz", with([](HandWav& w) { w.rate = 44100; }), P::kOk},
      {"chunk before fmt", with([](HandWav& w) { w.junk_before_fmt = true; }), P::kOk},
      {"fmt with extension", with([](HandWav& w) { w.fmt_size = 18; }), P::kOk},
      {"bits not read", with([](HandWav& w) { w.bits = 24; }), P::kOk},
      {"32 kHz", with([](HandWav& w) { w.rate = 32000; }), P::kUnsupported},
      {"mono", with([](HandWav& w) {
         w.channels = 1;
         w.block_align = 2;
       }),
       P::kUnsupported},
      {"float", with([](HandWav& w) { w.format = 3; }), P::kUnsupported},
      {"24-bit block", with([](HandWav& w) { w.block_align = 6; }), P::kUnsupported},
      {"short fmt", with([](HandWav& w) { w.fmt_size = 14; }), P::kUnsupported},
      {"no data", with([](HandWav& w) { w.with_data = false; }), P::kTruncated},
      {"cut in fmt", cut_fmt, P::kTruncated},
      {"cut in the RIFF header", cut_riff, P::kTruncated},
      {"not RIFF", not_riff, P::kNotWav},
      {"RIFF but not WAVE", not_wave, P::kNotWav},
      {"empty", {}, P::kNotWav},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "f.wav";
    test::WriteFile(path, c.bytes);
    EXPECT_EQ(WavFormatOk(path), c.probe == P::kOk);
    const ProcessWavResult r = ProcessWavFile({path, dir / "o", 0}, {});
    // For accepted files the probe's verdict is the whole check; their processed output is covered
    // by the tests further down.
    if (c.probe == P::kOk) continue;
    EXPECT_EQ(r.status, ProcessWavStatus::kUnsupportedFormat);
    EXPECT_EQ(r.error, WavProbeText(c.probe));
  }
  EXPECT_EQ(WavProbeText(P::kUnsupported), "Support 16-bit 48/44.1KHz Stereo LPCM Only !");
  EXPECT_EQ(WavProbeText(P::kNotWav), "not a WAV file");
  EXPECT_EQ(WavProbeText(P::kTruncated), "truncated WAV file");
  EXPECT_FALSE(WavFormatOk(dir / "missing.wav"));
}

// One job and its expected outcome. src is the resampler precision, with 0 meaning no conversion;
// silence and cut are in bytes.
struct Scenario {
  const char* what;
  uint32_t rate;
  int src;
  int32_t delay;
  const char* name_tail;
  uint32_t out_rate;
  size_t silence;
  size_t cut;
  bool resampled;
};

// A conversion takes place when a precision is set and the input is at 48 kHz. A 44.1 kHz input
// with precision 2 is therefore copied, and its resampled flag stays false.
TEST(ProcessWavFileTest, DelayCompensationAndConversion) {
  ScratchDir dir;
  const std::vector<uint8_t> pcm = test::SamplesToBytes(test::NoiseFrames(30000, 21));
  const Scenario cases[] = {
      {"48k cut", 48000, 0, -40, " 48KHz DELAY -40ms compensated.wav", 48000, 0, 7680, false},
      {"44.1k silence", 44100, 0, 10, " 44.1KHz DELAY 10ms compensated.wav", 44100, 1764, 0, false},
      {"44.1k not resampled", 44100, 2, 3, " 44.1KHz DELAY 3ms compensated.wav", 44100, 528, 0, false},
      {"48k resampled", 48000, 1, 3, " 44.1KHz DELAY 3ms compensated.wav", 44100, 528, 0, true},
      {"48k resampled cut", 48000, 4, -40, " 44.1KHz DELAY -40ms compensated.wav", 44100, 0, 7680, true},
      {"44.1k cut", 44100, 0, -3, " 44.1KHz DELAY -3ms compensated.wav", 44100, 0, 528, false},
      {"no delay", 48000, 0, 0, " 48KHz DELAY 0ms compensated.wav", 48000, 0, 0, false},
  };
  for (const Scenario& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = WriteInput(dir, c.rate, pcm);
    ProcessWavSettings settings;
    settings.src_precision = c.src;
    const ProcessWavResult r = ProcessWavFile({in, dir / "out", c.delay}, settings);
    ASSERT_EQ(r.status, ProcessWavStatus::kDone) << r.error;
    EXPECT_EQ(r.output_path, dir / ("out" + std::string(c.name_tail)));
    EXPECT_EQ(r.resampled, c.resampled);
    EXPECT_EQ(r.silence_bytes, int64_t(c.silence));
    EXPECT_EQ(r.cut_bytes, int64_t(c.cut));
    // Without normalisation the reported factor is exactly one.
    EXPECT_EQ(r.info, "1.00");
    const Output out = ReadOutput(r.output_path);
    EXPECT_EQ(out.rate, c.out_rate);
    // The cut is removed before resampling. Cutting afterwards would drop a different stretch of
    // audio, since 7680 bytes last 40 ms at 48 kHz but longer at 44.1 kHz.
    const std::vector<uint8_t> rest(pcm.begin() + long(c.cut), pcm.end());
    const std::vector<uint8_t> body = c.resampled ? ResampledBytes(rest, c.src) : rest;
    EXPECT_EQ(out.data, Concat(std::vector<uint8_t>(c.silence, 0), body));
    EXPECT_EQ(out.data_size, out.data.size());
    EXPECT_EQ(out.riff_size, out.data.size() + 36);
    EXPECT_EQ(r.data_bytes, out.data.size());
    // Two cases share the name for a 3 ms delay at 44.1 kHz; removing the file keeps an earlier
    // result from standing in for a later one.
    std::filesystem::remove(r.output_path);
  }
}

TEST(ProcessWavFileTest, CutLongerThanTheDataLeavesABareHeader) {
  ScratchDir dir;
  // A 40 ms cut is 7680 bytes, one frame more than the input holds, so the job succeeds with
  // nothing left to write.
  const std::string in = WriteInput(dir, 48000, std::vector<uint8_t>(7676, 3));
  const ProcessWavResult r = ProcessWavFile({in, dir / "o", -40}, {});
  ASSERT_EQ(r.status, ProcessWavStatus::kDone);
  const Output out = ReadOutput(r.output_path);
  EXPECT_TRUE(out.data.empty());
  EXPECT_EQ(out.data_size, 0u);
  EXPECT_EQ(out.riff_size, 36u);
}

TEST(ProcessWavFileTest, NormalisesCopiesAndConversions) {
  ScratchDir dir;
  std::vector<int16_t> s = test::NoiseFrames(40000, 8);
  // Leaves room for a real gain: 90 percent of full scale is 29491.2, which over a peak of 2048
  // gives a factor of 14.4.
  for (auto& v : s) v = int16_t(v / 16);  // peak 2048
  const std::vector<uint8_t> pcm = test::SamplesToBytes(s);
  for (int src : {0, 3}) {
    SCOPED_TRACE(src);
    const std::string in = WriteInput(dir, 48000, pcm);
    ProcessWavSettings settings;
    settings.src_precision = src;
    settings.norm = {true, 90};
    const ProcessWavResult r = ProcessWavFile({in, dir / "n", 5}, settings);
    ASSERT_EQ(r.status, ProcessWavStatus::kDone) << r.error;
    // The peak is taken from what is written, after any conversion, because resampling can change
    // the highest sample.
    const std::vector<uint8_t> body = src ? ResampledBytes(pcm, src) : pcm;
    // Starting at 1 keeps the division below defined even for silent audio. Samples are widened to
    // 32 bits before abs, so -32768 counts as 32768.
    int32_t peak = 1;
    for (size_t i = 0; i + 1 < body.size(); i += 2)
      peak = std::max(peak, std::abs(int32_t(int16_t(body[i] | body[i + 1] << 8))));
    EXPECT_EQ(r.peak, peak);
    const double factor = 90 * 327.68 / peak;
    EXPECT_DOUBLE_EQ(r.factor, factor);
    EXPECT_EQ(r.info, FormatFactor(factor));
    std::vector<uint8_t> want = body;
    std::vector<int16_t> table(kNormTableSize);
    BuildNormTable(factor, table.data());
    ApplyNormTable(table.data(), want.data(), want.size());
    // 5 ms is 882 bytes at 44.1 kHz, rounded down to 880, and 960 at 48 kHz.
    const size_t silence = src ? 880 : 960;
    const Output out = ReadOutput(r.output_path);
    EXPECT_EQ(out.data, Concat(std::vector<uint8_t>(silence, 0), want));
    EXPECT_EQ(out.data_size, out.data.size());
  }
}

TEST(ProcessWavFileTest, FfprobeSeesTheConvertedFile) {
  ScratchDir dir;
  // 96,000 frames at 48 kHz convert to 96000 * 147 / 160 = 88,200; the 1000 ms delay adds 44,100,
  // which gives the 132,300 that ffprobe reports.
  const std::string in = WriteInput(dir, 48000, test::SamplesToBytes(test::NoiseFrames(96000, 4)));
  ProcessWavSettings settings;
  settings.src_precision = 2;
  const ProcessWavResult r = ProcessWavFile({in, dir / "p", 1000}, settings);
  ASSERT_EQ(r.status, ProcessWavStatus::kDone);
  const std::string out =
      test::RunCommand("ffprobe -v error -show_entries stream=sample_rate,channels,duration_ts -of csv=p=0 " +
                       test::Quote(r.output_path));
  // 1 s of silence plus 2 s of audio at 44.1 kHz.
  EXPECT_EQ(out, "44100,2,132300\n");
}

TEST(ProcessWavFileTest, TruncatedInputIsProcessedAsFarAsItGoes) {
  ScratchDir dir;
  HandWav w;
  w.data = std::vector<uint8_t>(4000, 9);
  w.data_size_field = 1 << 30;  // claims far more than is there
  test::WriteFile(dir / "t.wav", w.Build());
  for (int src : {0, 1}) {
    ProcessWavSettings settings;
    settings.src_precision = src;
    const ProcessWavResult r = ProcessWavFile({dir / "t.wav", dir / "t", 0}, settings);
    ASSERT_EQ(r.status, ProcessWavStatus::kDone) << r.error;
    // Integer division drops the partial frame: 1000 * 147 / 160 is 918, hence 3672 bytes.
    EXPECT_EQ(r.data_bytes, src ? 1000 * 147 / 160 * 4 : 4000u);
    EXPECT_EQ(ReadOutput(r.output_path).data.size(), r.data_bytes);
  }
}

// An odd data size, as the header states it or as the file holds it: the
// stray byte is left out, so the output holds whole sample frames.
TEST(ProcessWavFileTest, OddDataSizeGivesWholeFrames) {
  ScratchDir dir;
  // All inputs hold 4003 bytes, or 1000 frames and 3 stray bytes. A 5 ms delay at 48 kHz adds or
  // removes 960 bytes, and the conversion to 918 frames gives 3672.
  struct Case {
    int64_t size_field;  // -1: the real size
    int src;
    int32_t delay;
    uint32_t data_bytes;
  } cases[] = {
      {-1, 0, 0, 4000}, {-1, 0, 5, 4000 + 960}, {-1, 0, -5, 4000 - 960}, {1 << 30, 0, 0, 4000}, {-1, 3, 0, 3672},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size_field << " " << c.src << " " << c.delay);
    HandWav w;
    w.data = std::vector<uint8_t>(4003, 9);
    w.data_size_field = c.size_field;
    test::WriteFile(dir / "odd.wav", w.Build());
    ProcessWavSettings settings;
    settings.src_precision = c.src;
    const ProcessWavResult r = ProcessWavFile({dir / "odd.wav", dir / "o", c.delay}, settings);
    ASSERT_EQ(r.status, ProcessWavStatus::kDone) << r.error;
    EXPECT_EQ(r.data_bytes, c.data_bytes);
    const std::vector<uint8_t> out = test::ReadFile(r.output_path);
    // The file length is checked as well as the header, so stray bytes left behind the stated data
    // would show up.
    EXPECT_EQ(out.size(), 44 + c.data_bytes);
    EXPECT_EQ(test::Le32(out, 40), c.data_bytes);
    EXPECT_EQ(test::Le32(out, 4), c.data_bytes + 36);
  }
}

TEST(ProcessWavFileTest, UnwritableOutputIsReported) {
  ScratchDir dir;
  const std::string in = WriteInput(dir, 48000, std::vector<uint8_t>(4000, 0));
  // Missing directories in the output path are not created. The second call below shows that an
  // absent input gets a status of its own.
  const ProcessWavResult r = ProcessWavFile({in, dir / "no/such/dir/out", 0}, {});
  EXPECT_EQ(r.status, ProcessWavStatus::kOutputError);
  EXPECT_NE(r.error.find("cannot create"), std::string::npos) << r.error;
  const ProcessWavResult missing = ProcessWavFile({dir / "absent.wav", dir / "out", 0}, {});
  EXPECT_EQ(missing.status, ProcessWavStatus::kInputError);
}

TEST(ProcessWavFileTest, OutputBeyondFourGigabytesIsRefused) {
  ScratchDir dir;
  // A sparse input with 3 GB of data: with the longest delay's 1.92 GB of
  // silence the output would pass what a WAV header can state.
  HandWav w;
  w.data_size_field = 3000000000;
  const std::string path = dir / "huge.wav";
  test::WriteFile(path, w.Build());
  // Extending the file adds the 3 GB as a hole on file systems that support it, so the test needs
  // little disk space.
  std::filesystem::resize_file(path, 44 + 3000000000ull);
  // The input must be acceptable by itself, so that the refusal below comes from the total of 4.92
  // GB, above the 4,294,967,295 a 32-bit size can hold.
  ASSERT_TRUE(WavFormatOk(path));
  const ProcessWavResult r = ProcessWavFile({path, dir / "big", kMaxDelayMs}, {});
  EXPECT_EQ(r.status, ProcessWavStatus::kTooLarge);
  EXPECT_FALSE(std::filesystem::exists(r.output_path));
}

TEST(ProcessWavFileTest, StopEndsTheFileCleanlyAndTheList) {
  ScratchDir dir;
  // 100,000 frames are a little over six pieces, so a stop after two falls well inside the file.
  const std::vector<uint8_t> pcm = test::SamplesToBytes(test::NoiseFrames(100000, 6));
  const std::string in = WriteInput(dir, 48000, pcm);
  ProcessWavSettings settings;
  settings.src_precision = 1;
  std::atomic<bool> stop{false};
  int pieces = 0;
  // The flag is raised from within the progress call of the second piece and has to take effect
  // before a third is read.
  const auto stop_after_two = [&](const PassProgress&) {
    if (++pieces == 2) stop = true;
  };
  const std::vector<ProcessWavResult> results =
      ProcessWavFiles({{in, dir / "a", 0}, {in, dir / "b", 0}}, settings, stop_after_two, &stop);
  ASSERT_EQ(results.size(), 1u);  // the second file is not started
  EXPECT_EQ(results[0].status, ProcessWavStatus::kStopped);
  const Output out = ReadOutput(results[0].output_path);
  // Two pieces of 16,384 frames were read: their conversion, complete.
  const std::vector<uint8_t> read(pcm.begin(), pcm.begin() + 2 * 65536);
  // A stopped file still gets the resampler's tail and correct sizes, so it equals a full
  // conversion of the shorter input.
  EXPECT_EQ(out.data, ResampledBytes(read, 1));
  EXPECT_EQ(out.data_size, out.data.size());
  EXPECT_FALSE(std::filesystem::exists(dir / "b 44.1KHz DELAY 0ms compensated.wav"));
}

}  // namespace
}  // namespace kestrel
