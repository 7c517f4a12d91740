// Audio extraction inside range runs, end to end through `kestrel project`,
// against ffmpeg's demuxer and decoders as oracles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "run/audio_extract_support.h"

namespace kestrel {
namespace {

using namespace testing;

std::string RangeArg(int64_t start_block, const std::string& file) {
  char text[64];
  std::snprintf(text, sizeof text, "--range 0:%llX-0:%llX ", static_cast<unsigned long long>(start_block),
                static_cast<unsigned long long>(fs::file_size(file) / 2048));
  return text;
}

std::vector<uint8_t> Tail(const std::vector<uint8_t>& b, int64_t from) {
  if (from > static_cast<int64_t>(b.size())) return {};
  return std::vector<uint8_t>(b.begin() + from, b.end());
}

// The raw AC-3 copy is ffmpeg's demuxed stream from the first frame of the
// first packet after the run's first I-picture, wherever the range starts.
TEST(AudioExtract, RawAc3IsTheDemuxedStreamFromTheFirstPacketAfterTheVideoStart) {
  const std::string vob = FixturePath("vob_ac3.vob");
  const std::vector<ProbePacket> pk = ProbePackets(vob);
  const int audio = StreamIndexOfId(vob, "0x80");
  const std::vector<uint8_t> ref = FfmpegAudio(vob, "0:a:0", "ac3");
  ASSERT_GT(ref.size(), 10000u);
  // Start blocks: the whole file, and a block past the first two key pictures.
  std::vector<int64_t> starts = {0};
  int keys = 0;
  for (const ProbePacket& p : pk)
    if (p.type == "video" && p.key && ++keys == 2) starts.push_back(p.pos / 2048 + 1);
  ASSERT_EQ(starts.size(), 2u) << "the fixture needs a second GOP";
  for (int64_t start : starts) {
    SCOPED_TRACE("start block " + std::to_string(start));
    const AudioStart s = FirstAudioAfterVideo(pk, audio, start * 2048);
    ASSERT_TRUE(s.found);
    const fs::path dir = FreshDir("raw" + std::to_string(start));
    CliResult r =
        RunKestrel(dir, "project --set Track_Number=0 --set AC3=1 " + RangeArg(start, vob) + "-o out " + Q(vob));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string name = "out AC3 T01 2_0ch 192Kbps DELAY " + std::to_string(s.delay_ms) + "ms.ac3";
    EXPECT_EQ(FileNames(dir), (std::vector<std::string>{name, "out.kpf"}));
    EXPECT_TRUE(ReadBytes(dir / name) == Tail(ref, s.bytes_before))
        << "expected ffmpeg's stream from byte " << s.bytes_before;
  }
}

// A track opens at a real frame header: a first packet without a syncword
// is passed over and the next packet tried; a syncword whose frame size code
// is reserved is not taken for a frame.
TEST(AudioExtract, TrackOpensAtAFrameHeader) {
  const std::string vob = FixturePath("vob_ac3.vob");
  const std::vector<ProbePacket> pk = ProbePackets(vob);
  const int audio = StreamIndexOfId(vob, "0x80");
  const AudioStart first = FirstAudioAfterVideo(pk, audio, 0), second = FirstAudioAfterVideo(pk, audio, 0, 1);
  ASSERT_TRUE(first.found && second.found);
  const std::vector<uint8_t> ref = FfmpegAudio(vob, "0:a:0", "ac3");
  std::vector<uint8_t> bytes = ReadBytes(vob);
  // The first private stream 1 packet after the first video packet.
  const std::vector<PesPacket> pes = PesPackets(bytes);
  size_t k = 0;
  while (k < pes.size() && pes[k].code != 0xE0) ++k;
  while (k < pes.size() && pes[k].code != 0xBD) ++k;
  ASSERT_LT(k, pes.size());
  const size_t from = pes[k].payload + 4, to = pes[k].end;  // behind the substream id and the 3 bytes
  const fs::path dir = FreshDir("frame-header");
  struct Case {
    const char* what;
    bool reserved;  // else every syncword of the packet is broken
    int64_t bytes_before;
    int32_t delay_ms;
  } cases[] = {
      {"no syncword", false, second.bytes_before, second.delay_ms},
      {"reserved frame size code", true, first.bytes_before + 768, first.delay_ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = bytes;
    size_t syncs = 0;
    for (size_t i = from; i + 1 < to; ++i) {
      if (b[i] != 0x0B || b[i + 1] != 0x77) continue;
      ++syncs;
      if (c.reserved) {
        b[i + 4] = 0x3F;  // frmsizecod 63
        break;
      }
      b[i + 1] = 0x78;
    }
    ASSERT_GE(syncs, 1u);
    WriteFile(dir / "in.vob", b);
    const fs::path run = FreshDir("frame-header-run");
    CliResult r = RunKestrel(run, "project --set Track_Number=0 --set AC3=1 -o out " + Q((dir / "in.vob").string()));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string name = "out AC3 T01 2_0ch 192Kbps DELAY " + std::to_string(c.delay_ms) + "ms.ac3";
    ASSERT_EQ(FileNames(run), (std::vector<std::string>{name, "out.kpf"}));
    EXPECT_TRUE(ReadBytes(run / name) == Tail(ref, c.bytes_before));
  }
}

// Which tracks are written, and how, by AC3 / Track_Number / Channel_Format.
TEST(AudioExtract, Ac3ModesChooseTheTracks) {
  const std::string vob = FixturePath("vob_ac3_two_tracks.vob");
  const std::vector<ProbePacket> pk = ProbePackets(vob);
  const AudioStart s1 = FirstAudioAfterVideo(pk, StreamIndexOfId(vob, "0x80"), 0);
  const AudioStart s2 = FirstAudioAfterVideo(pk, StreamIndexOfId(vob, "0x81"), 0);
  ASSERT_TRUE(s1.found && s2.found);
  const std::string t1 = "out AC3 T01 3_2ch 448Kbps DELAY " + std::to_string(s1.delay_ms) + "ms.ac3";
  const std::string t2 = "out AC3 T02 2_0ch 192Kbps DELAY " + std::to_string(s2.delay_ms) + "ms.ac3";
  struct Case {
    const char* sets;
    std::vector<std::string> files;
  } cases[] = {
      // "Demux All Tracks" ignores Track_Number, even "Don't process Audio".
      {"--set AC3=0 --set Track_Number=255", {t1, t2}},
      {"--set AC3=0 --set Track_Number=1", {t1, t2}},
      {"--set AC3=1 --set Track_Number=1", {t2}},
      {"--set AC3=1 --set Track_Number=255", {}},
      {"--set AC3=2 --set Track_Number=0", {"out AC3 T01 3_2ch 448Kbps 48KHz.wav"}},
      {"--set AC3=2 --set Track_Number=0 --set SRC_Precision=2", {"out AC3 T01 3_2ch 448Kbps 44.1KHz.wav"}},
      {"--set AC3=2 --set Track_Number=255", {}},
      {"--set AC3=3 --set Track_Number=0", {}},
      {"--set AC3=0 --set Channel_Format=1", {t1, t2}},
      // Linear PCM or MPEG audio chosen on a disc with only AC-3: nothing.
      {"--set AC3=0 --set Channel_Format=2", {}},
      {"--set AC3=2 --set Track_Number=0 --set Channel_Format=3", {}},
  };
  const std::vector<uint8_t> ref1 = FfmpegAudio(vob, "0:a:0", "ac3"), ref2 = FfmpegAudio(vob, "0:a:1", "ac3");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sets);
    const fs::path dir = FreshDir("modes" + std::to_string(n++));
    CliResult r = RunKestrel(dir, std::string("project ") + c.sets + " -o out " + Q(vob));
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> want = c.files;
    want.push_back("out.kpf");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(FileNames(dir), want);
    for (const std::string& f : c.files) {
      if (f == t1) {
        EXPECT_TRUE(ReadBytes(dir / f) == Tail(ref1, s1.bytes_before));
      } else if (f == t2) {
        EXPECT_TRUE(ReadBytes(dir / f) == Tail(ref2, s2.bytes_before));
      }
    }
  }
}

// Delays in raw file names: signed, in ms, truncated toward zero.
TEST(AudioExtract, RawFileNamesCarryTheDelay) {
  const fs::path dir = FreshDir("names");
  struct Case {
    const char* fixture;
    const char* id;
    int64_t ticks;
    const char* sets;
    std::string name;
  } cases[] = {
      {"vob_ac3.vob", "0x80", 2999, "--set AC3=1 --set Track_Number=0", "out AC3 T01 2_0ch 192Kbps DELAY 33ms.ac3"},
      {"vob_ac3.vob", "0x80", -3600, "--set AC3=1 --set Track_Number=0", "out AC3 T01 2_0ch 192Kbps DELAY -40ms.ac3"},
      {"vob_mpa.vob", "0x1c0", -2999, "--set Track_Number=0", "out MPA T01 DELAY -33ms.mpa"},
      {"vob_mpa.vob", "0x1c0", 9000, "--set Track_Number=0", "out MPA T01 DELAY 100ms.mpa"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path run = FreshDir("names" + std::to_string(n++));
    const fs::path in = WithAudioDelay(c.fixture, c.id, c.ticks, dir, "in" + std::to_string(n) + ".vob");
    // The oracle on the shifted copy says the same.
    const AudioStart s = FirstAudioAfterVideo(ProbePackets(in.string()), StreamIndexOfId(in.string(), c.id), 0);
    EXPECT_EQ(s.delay_ms, static_cast<int32_t>(c.ticks / 90));
    CliResult r = RunKestrel(run, std::string("project ") + c.sets + " -o out " + Q(in.string()));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(FileNames(run), (std::vector<std::string>{c.name, "out.kpf"}));
    const bool mpa = std::string(c.id) == "0x1c0";
    const std::vector<uint8_t> ref = FfmpegAudio(in.string(), "0:a:0", mpa ? "mp2" : "ac3");
    EXPECT_TRUE(ReadBytes(run / c.name) == Tail(ref, s.bytes_before));
  }
}

// LPCM becomes a WAV of the byte-swapped samples: ffmpeg's s16le decode from
// the first packet after the video start, with the delay inserted as silence
// (100 ms: 19200 zero bytes) or cut (-40 ms: 7680 bytes).
TEST(AudioExtract, LpcmWavIsTheSwappedStreamWithTheDelayApplied) {
  const fs::path dir = FreshDir("lpcm");
  const std::vector<uint8_t> ref = FfmpegAudio(FixturePath("vob_lpcm.vob"), "0:a:0", "s16le");
  struct Case {
    int64_t ticks;
    size_t zeros;
    int64_t cut;
  } cases[] = {{9000, 19200, 0}, {-3600, 0, 7680}, {0, 0, 0}, {45, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("delay ticks " + std::to_string(c.ticks));
    const fs::path in = WithAudioDelay("vob_lpcm.vob", "0xa0", c.ticks, dir, "in.vob");
    const AudioStart s = FirstAudioAfterVideo(ProbePackets(in.string()), StreamIndexOfId(in.string(), "0xa0"), 0);
    const fs::path run = FreshDir("lpcm-run");
    CliResult r = RunKestrel(run, "project --set Track_Number=0 -o out " + Q(in.string()));
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(FileNames(run), (std::vector<std::string>{"out LPCM T01 48KHz.wav", "out.kpf"}));
    const WavFile w = ReadWav(run / "out LPCM T01 48KHz.wav");
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.rate, 48000u);
    EXPECT_EQ(w.data_size, w.data.size());
    EXPECT_EQ(w.riff_size, w.data.size() + 36);
    std::vector<uint8_t> want(c.zeros, 0);
    const std::vector<uint8_t> audio = Tail(ref, s.bytes_before + c.cut);
    want.insert(want.end(), audio.begin(), audio.end());
    ASSERT_EQ(w.data.size(), want.size());
    EXPECT_TRUE(w.data == want);
  }
}

// With resampling the silence is scaled to 44.1 kHz (100 ms: 17640 bytes) and
// the header states exactly the sample pairs in the file.
TEST(AudioExtract, ResampledLpcmHasScaledSilenceAndExactSizes) {
  const fs::path dir = FreshDir("lpcm44");
  const fs::path in = WithAudioDelay("vob_lpcm.vob", "0xa0", 9000, dir, "in.vob");
  const AudioStart s = FirstAudioAfterVideo(ProbePackets(in.string()), StreamIndexOfId(in.string(), "0xa0"), 0);
  const std::vector<uint8_t> ref = FfmpegAudio(in.string(), "0:a:0", "s16le");
  const fs::path run = FreshDir("lpcm44-run");
  CliResult r = RunKestrel(run, "project --set Track_Number=0 --set SRC_Precision=4 -o out " + Q(in.string()));
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path wav = run / "out LPCM T01 44.1KHz.wav";
  const WavFile w = ReadWav(wav);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.rate, 44100u);
  const int64_t pairs48 = static_cast<int64_t>(ref.size() - s.bytes_before) / 4;
  EXPECT_EQ(w.data.size(), 17640u + static_cast<size_t>(pairs48 * 147 / 160) * 4);
  EXPECT_EQ(w.data_size, w.data.size());
  EXPECT_TRUE(AllZero(w.data, 0, 17640));
  EXPECT_NE(Samples(w.data, 17640)[200], 0) << "audio follows the silence";
  std::string probe =
      Capture("ffprobe -v error -show_entries stream=sample_rate,duration_ts -of csv=p=0 " + Q(wav.string()));
  EXPECT_EQ(probe, "44100," + std::to_string(w.data.size() / 4) + "\n");
}

// AC-3 decoded to WAV matches ffmpeg's decoder (dynamic range off on both
// sides), after the silence or the cut of the delay.
TEST(AudioExtract, DecodedAc3MatchesFfmpegAfterTheDelay) {
  const fs::path dir = FreshDir("ac3wav");
  struct Case {
    int64_t ticks;
    size_t zeros;
    size_t cut;
  } cases[] = {{9000, 19200, 0}, {-3600, 0, 7680}};
  for (const Case& c : cases) {
    SCOPED_TRACE("delay ticks " + std::to_string(c.ticks));
    const fs::path in = WithAudioDelay("vob_ac3.vob", "0x80", c.ticks, dir, "in.vob");
    const AudioStart s = FirstAudioAfterVideo(ProbePackets(in.string()), StreamIndexOfId(in.string(), "0x80"), 0);
    // ffmpeg decodes the same frames: the demuxed stream from the track's start.
    const std::vector<uint8_t> raw = FfmpegAudio(in.string(), "0:a:0", "ac3");
    WriteFile(dir / "tail.ac3", Tail(raw, s.bytes_before));
    const std::vector<int16_t> ref =
        Samples(FfmpegAudio((dir / "tail.ac3").string(), "0:a:0", "s16le", "-drc_scale 0"));
    const fs::path run = FreshDir("ac3wav-run");
    CliResult r =
        RunKestrel(run, "project --set Track_Number=0 --set AC3=2 --set DR_Control=0 -o out " + Q(in.string()));
    ASSERT_EQ(r.code, 0) << r.err;
    const WavFile w = ReadWav(run / "out AC3 T01 2_0ch 192Kbps 48KHz.wav");
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.rate, 48000u);
    EXPECT_EQ(w.data_size, w.data.size());
    ASSERT_EQ(w.data.size(), c.zeros + ref.size() * 2 - c.cut);
    EXPECT_TRUE(AllZero(w.data, 0, c.zeros));
    const std::vector<int16_t> got = Samples(w.data, c.zeros);
    const std::vector<int16_t> want(ref.begin() + c.cut / 2, ref.end());
    EXPECT_LE(MaxDifference(got, want), 8);
    EXPECT_GT(PeakOf(want), 1000);
  }
}

// Normalisation at the end of the run: the peak is that of the data in the
// file (after the resampler when it runs), and every sample is scaled by
// Norm_Ratio x 327.68 / peak, rounded half away from zero and clipped.
TEST(AudioExtract, NormalisationScalesTheWrittenData) {
  struct Case {
    const char* fixture;
    const char* sets;
    const char* wav;
  } cases[] = {
      {"vob_lpcm.vob", "", "out LPCM T01 48KHz.wav"},
      {"vob_lpcm.vob", "--set SRC_Precision=4", "out LPCM T01 44.1KHz.wav"},
      {"vob_ac3.vob", "--set AC3=2", "out AC3 T01 2_0ch 192Kbps 48KHz.wav"},
      {"vob_ac3.vob", "--set AC3=2 --set SRC_Precision=2", "out AC3 T01 2_0ch 192Kbps 44.1KHz.wav"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.sets);
    const std::string in = FixturePath(c.fixture);
    const fs::path off = FreshDir("norm-off" + std::to_string(n)), on = FreshDir("norm-on" + std::to_string(n));
    ++n;
    const std::string args = std::string("project --set Track_Number=0 ") + c.sets;
    CliResult r = RunKestrel(off, args + " -o out " + Q(in));
    ASSERT_EQ(r.code, 0) << r.err;
    r = RunKestrel(on, args + " --set Norm_Ratio=190 -o out " + Q(in));  // on, at 90 %
    ASSERT_EQ(r.code, 0) << r.err;
    const WavFile plain = ReadWav(off / c.wav), scaled = ReadWav(on / c.wav);
    ASSERT_TRUE(plain.ok && scaled.ok);
    ASSERT_EQ(plain.data.size(), scaled.data.size());
    EXPECT_EQ(scaled.data_size, plain.data_size);
    const std::vector<int16_t> a = Samples(plain.data), b = Samples(scaled.data);
    const double factor = 90 * 327.68 / PeakOf(a);
    ASSERT_GT(factor, 1.5);
    size_t wrong = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      long v = std::lround(factor * a[i]);
      v = std::clamp<long>(v, -32768, 32767);
      if (v != b[i]) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_NEAR(PeakOf(b), 0.9 * 32768, 1);
  }
}

// In a transport stream the audio PID is track 1; payloads that straddle
// blocks are read on, and the video index is the same as without audio.
TEST(AudioExtract, TransportStreamAc3) {
  const std::string ts = FixturePath("ts_default_pids.ts");
  const std::vector<uint8_t> ref = FfmpegAudio(ts, "0:a:0", "ac3");
  const fs::path with = FreshDir("ts-audio"), without = FreshDir("ts-none");
  CliResult r = RunKestrel(with, "project --set Track_Number=0 --set AC3=1 -o out " + Q(ts));
  ASSERT_EQ(r.code, 0) << r.err;
  r = RunKestrel(without, "project --set Track_Number=255 --set AC3=3 -o out " + Q(ts));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> names = FileNames(with);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].rfind("out AC3 T01 2_0ch 192Kbps DELAY ", 0), 0u) << names[0];
  const std::vector<uint8_t> raw = ReadBytes(with / names[0]);
  ASSERT_GT(raw.size(), 768u * 10);
  ASSERT_LE(raw.size(), ref.size());
  const size_t from = ref.size() - raw.size();
  EXPECT_EQ(from % 768, 0u) << "starts at a frame";
  EXPECT_TRUE(raw == Tail(ref, static_cast<int64_t>(from)));
  EXPECT_EQ(ReadFileText(with / "out.kpf"), ReadFileText(without / "out.kpf"));
}

// The ffprobe start time (90 kHz ticks) of the stream with this id.
int64_t StartPts(const std::string& file, const std::string& id) {
  std::istringstream in(Capture("ffprobe -v error -show_entries stream=id,start_pts -of csv=p=0 " + Q(file)));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(id + ",", 0) == 0) return std::stoll(line.substr(id.size() + 1));
  return -1;
}

// A transport stream's audio delay is measured against its first I-picture,
// not the video packet before the audio: the raw copy's name gives ffprobe's
// start time difference (from the track's first packet behind the first
// video packet, which is its start when the muxer put it there), the WAV
// holds the audio from that packet on.
TEST(AudioExtract, TransportStreamDelayFromTheFirstIPicture) {
  const std::string video = "-f lavfi -i testsrc2=size=352x240:rate=30000/1001 ";
  const std::string tone = "-f lavfi -i sine=frequency=1000:sample_rate=48000 ";
  const std::string codecs = "-t 1.5 -c:v mpeg2video -c:a ac3 -ac 2 -b:a 192k ";
  const std::string two = video + tone + "-itsoffset 0.12 " + tone + "-map 0 -map 1 -map 2 " + codecs;
  struct Case {
    const char* name;
    std::string inputs;  // ffmpeg's inputs, maps and codecs
    const char* pid;     // the audio PID
  } cases[] = {
      {"ntsc", "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 " + tone + "-t 3 -c:v mpeg2video -c:a ac3 -ac 2 ",
       "0x101"},
      {"later", video + "-itsoffset 0.3 " + tone + codecs, "0x101"},
      {"earlier", video + "-itsoffset -0.2 " + tone + codecs, "0x101"},
      {"video-later", "-itsoffset 0.4 " + video + tone + codecs, "0x101"},
      {"two-first", two, "0x101"},
      {"two-second", two, "0x102"},
  };
  int whole_tracks = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = FreshDir(std::string("ts-delay-") + c.name);
    const std::string ts = (dir / "in.ts").string();
    ASSERT_EQ(Shell("ffmpeg -v error -nostdin -y " + c.inputs + "-f mpegts " + Q(ts)), 0);
    const int stream = StreamIndexOfId(ts, c.pid);
    ASSERT_GE(stream, 0);
    const std::vector<ProbePacket> pk = ProbePackets(ts);
    const AudioStart s = FirstAudioAfterVideo(pk, stream, 0);
    ASSERT_TRUE(s.found);
    ASSERT_EQ(s.video_pts, StartPts(ts, "0x100"));
    if (s.bytes_before == 0) {
      ++whole_tracks;
      EXPECT_EQ(s.audio_pts, StartPts(ts, c.pid));
    }
    const std::string pids = std::string(" --set MPEG2_Transport_PID=100,") + (c.pid + 2) + " ";  // hex, no 0x
    const fs::path raw = FreshDir(std::string("ts-delay-raw-") + c.name);
    CliResult r = RunKestrel(raw, "project --set Track_Number=0 --set AC3=1" + pids + "-o out " + Q(ts));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(FileNames(raw)[0], "out AC3 T01 2_0ch 192Kbps DELAY " + std::to_string(s.delay_ms) + "ms.ac3");
    // ffmpeg decodes the frames from the track's first packet after the video's.
    WriteFile(dir / "tail.ac3", Tail(FfmpegAudio(ts, "0:" + std::to_string(stream), "ac3"), s.bytes_before));
    std::vector<int16_t> ref = Samples(FfmpegAudio((dir / "tail.ac3").string(), "0:a:0", "s16le", "-drc_scale 0"));
    const size_t frames = static_cast<size_t>(std::count_if(
        pk.begin(), pk.end(), [&](const ProbePacket& p) { return p.stream == stream && p.pts >= s.audio_pts; }));
    ASSERT_EQ(ref.size(), frames * 1536 * 2) << "all of the track from there";
    const fs::path dec = FreshDir(std::string("ts-delay-wav-") + c.name);
    r = RunKestrel(dec, "project --set Track_Number=0 --set AC3=2 --set DR_Control=0" + pids + "-o out " + Q(ts));
    ASSERT_EQ(r.code, 0) << r.err;
    const WavFile w = ReadWav(dec / "out AC3 T01 2_0ch 192Kbps 48KHz.wav");
    ASSERT_TRUE(w.ok);
    const int64_t shift = int64_t{s.delay_ms} * 96;  // samples of 48 kHz stereo
    const size_t zeros = shift > 0 ? static_cast<size_t>(shift) * 2 : 0,
                 cut = shift < 0 ? static_cast<size_t>(-shift) : 0;
    ASSERT_EQ(w.data.size(), zeros + ref.size() * 2 - cut * 2);
    EXPECT_TRUE(AllZero(w.data, 0, zeros));
    const std::vector<int16_t> want(ref.begin() + static_cast<std::ptrdiff_t>(cut), ref.end());
    EXPECT_LE(MaxDifference(Samples(w.data, zeros), want), 8);
    EXPECT_GT(PeakOf(want), 1000);
  }
  EXPECT_GE(whole_tracks, 3) << "the start time differences were checked";
}

}  // namespace
}  // namespace kestrel
