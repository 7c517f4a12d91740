// The scan of an input's start: every audio stream of a program stream with
// its header's parameters, the programs and PIDs of a transport stream, and
// the hint that names the PIDs carrying MPEG-2 video. The fixtures' streams
// are those their recipes state (and ffprobe checked when they were made).
#include "input/stream_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_program.h"
#include "fixture_paths.h"

namespace kestrel {
namespace {

using kestrel_fixtures::ShellQuote;
using testing::Capture;

StreamScan ScanFile(const std::string& path, bool transport) {
  InputFileList list;
  EXPECT_TRUE(AppendFile(list, path)) << path;
  MeasureFiles(list);
  const std::vector<uint8_t> d = ReadInputStart(list, kScanBytes);
  CloseAll(list);
  return transport ? ScanTransportStream(d.data(), d.size()) : ScanProgramStream(d.data(), d.size());
}

std::vector<std::string> Described(const StreamScan& s) {
  std::vector<std::string> out;
  for (const AudioStreamInfo& a : s.audio) out.push_back(std::to_string(a.track) + " " + DescribeAudio(a));
  return out;
}

TEST(StreamScan, ProgramStreamAudioOfTheFixtures) {
  struct Case {
    std::string path;
    std::vector<std::string> audio;  // "TRACK DESCRIPTION" in stream id order
  } cases[] = {
      {FixturePath("vob_ac3_two_tracks.vob"), {"0 AC-3 3/2+LFE 448 kbit/s 48 kHz", "1 AC-3 2/0 192 kbit/s 48 kHz"}},
      {FixturePath("vob_lpcm.vob"), {"0 LPCM 16 bit 48 kHz 2 ch"}},
      {FixturePath("vob_mpa.vob"), {"0 MPEG audio layer II 224 kbit/s 48 kHz stereo"}},
      {FixturePath("mpeg1_system.mpg"), {"0 MPEG audio layer II 128 kbit/s 48 kHz mono"}},  // MPEG-1 packets
      {std::string(KESTREL_SOURCE_DIR) + "/samples/sample.vob", {"0 AC-3 2/0 192 kbit/s 48 kHz"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Described(ScanFile(c.path, false)), c.audio) << c.path;
}

// Private stream 1 and MPEG audio packets built by hand: header fields the
// fixtures do not have.
TEST(StreamScan, ProgramStreamHeadersBuiltByHand) {
  std::vector<uint8_t> d = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, 0xF8};  // MPEG-2 pack header
  auto packet = [&d](int id, std::vector<uint8_t> body) {
    std::vector<uint8_t> pes = {0x81, 0x80, 5, 0x21, 0, 1, 0, 1};  // MPEG-2 PES header with a PTS
    pes.insert(pes.end(), body.begin(), body.end());
    d.insert(d.end(), {0, 0, 1, static_cast<uint8_t>(id), static_cast<uint8_t>(pes.size() >> 8),
                       static_cast<uint8_t>(pes.size())});
    d.insert(d.end(), pes.begin(), pes.end());
  };
  // LPCM track 3: 24 bit (quantisation 2), 96 kHz (1), 6 channels (5).
  packet(0xBD, {0xA2, 1, 0, 4, 0x00, 0x95, 0x80, 1, 2, 3, 4, 5, 6});
  // LPCM track 4: 20 bit, 48 kHz, mono.
  packet(0xBD, {0xA3, 1, 0, 4, 0x00, 0x40, 0x80, 1, 2, 3, 4});
  packet(0xBD, {0x89, 1, 0, 1, 0x7F, 0xFE, 0x80, 0x01});  // DTS track 2
  packet(0xBD, {0x20, 0, 0, 0});                          // a subpicture: not audio
  // MPEG-1 layer III 128 kbit/s 44.1 kHz mono on 0xC9, which no Track_Number selects.
  packet(0xC9, {0xFF, 0xFB, 0x90, 0xC0, 0, 0});
  const StreamScan s = ScanProgramStream(d.data(), d.size());
  EXPECT_EQ(Described(s), (std::vector<std::string>{"1 DTS", "2 LPCM 24 bit 96 kHz 6 ch", "3 LPCM 20 bit 48 kHz 1 ch",
                                                    "-1 MPEG audio layer III 128 kbit/s 44.1 kHz mono"}));
  ASSERT_EQ(s.audio.size(), 4u);
  EXPECT_EQ(s.audio[1].substream, 0xA2);
  EXPECT_EQ(s.audio[3].stream_id, 0xC9);
  // A stream cut inside its packets gives what was whole, and no read past it.
  for (size_t n = 0; n < d.size(); ++n) ScanProgramStream(d.data(), n);
}

TEST(StreamScan, TransportStreamProgramsAndVideoPids) {
  const StreamScan def = ScanFile(FixturePath("ts_default_pids.ts"), true);
  ASSERT_EQ(def.programs.size(), 1u);
  ASSERT_EQ(def.programs[0].streams.size(), 2u);
  EXPECT_EQ(def.programs[0].streams[0].pid, 0x11);
  EXPECT_EQ(TsStreamTypeName(def.programs[0].streams[0]), "MPEG-2 video");
  EXPECT_EQ(def.programs[0].streams[1].pid, 0x14);
  EXPECT_EQ(TsStreamTypeName(def.programs[0].streams[1]), "AC-3");
  EXPECT_EQ(def.mpeg2_video_pids, std::vector<int>{0x11});
  ASSERT_EQ(def.audio.size(), 1u);
  EXPECT_EQ(def.audio[0].pid, 0x14);
  EXPECT_EQ(DescribeAudio(def.audio[0]), "AC-3 2/0 192 kbit/s 48 kHz");
  EXPECT_EQ(TransportVideoHint(def, 0x11), "");

  const StreamScan other = ScanFile(FixturePath("ts_other_pids.ts"), true);
  EXPECT_EQ(other.mpeg2_video_pids, std::vector<int>{0x100});
  ASSERT_EQ(other.programs.size(), 1u);
  EXPECT_EQ(other.programs[0].streams.size(), 2u);
  EXPECT_EQ(TransportVideoHint(other, 0x11),
            "PID 0x11 carries no MPEG-2 video; PID 0x100 carries MPEG-2 video: --set MPEG2_Transport_PID=100,101 "
            "selects it");
  EXPECT_EQ(TransportVideoHint(other, 0x100), "");

  // Cut anywhere: nothing read past the end.
  InputFileList list;
  ASSERT_TRUE(AppendFile(list, FixturePath("ts_truncated.ts")));
  MeasureFiles(list);
  const std::vector<uint8_t> d = ReadInputStart(list, 4 * 188 + 77);
  CloseAll(list);
  for (size_t n = 0; n <= d.size(); n += 7) ScanTransportStream(d.data(), n);
}

// The commands name the PIDs to select when the configured ones carry no
// video, and info lists the programs all the same.
TEST(StreamScan, CommandsSayWhichPidsCarryVideo) {
  const std::string in = ShellQuote(FixturePath("ts_other_pids.ts"));
  const std::string bin = ShellQuote(KESTREL_BINARY);
  const std::string dir = testing::TempDir("scan").string();
  const std::string hint = "--set MPEG2_Transport_PID=100,101 selects it";
  for (const std::string& cmd : std::vector<std::string>{"info", "project -o " + dir + "/p",
                                                         "decode -o " + dir + "/d.y4m", "avi -o " + dir + "/a"}) {
    const std::string out =
        Capture("cd " + ShellQuote(dir) + " && " + bin + " " + cmd + " " + in + " 2>&1; echo rc=$?");
    EXPECT_NE(out.find("kestrel: PID 0x11 carries no MPEG-2 video; PID 0x100 carries MPEG-2 video: " + hint),
              std::string::npos)
        << cmd << ": " << out;
    EXPECT_NE(out.find("rc=1"), std::string::npos) << cmd << ": " << out;
    if (cmd == "info") {
      EXPECT_NE(out.find("  PID 0x100: MPEG-2 video\n"), std::string::npos) << out;
      EXPECT_NE(out.find("  PID 0x101: AC-3\n"), std::string::npos) << out;
    }
  }
  const std::string info = Capture(bin + " info --set MPEG2_Transport_PID=100,101 " + in + " 2>&1; echo rc=$?");
  EXPECT_NE(info.find("track 1: AC-3 2/0 192 kbit/s 48 kHz (PID 0x101, --set Track_Number=0)"), std::string::npos)
      << info;
  EXPECT_NE(info.find("rc=0"), std::string::npos) << info;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestrel
