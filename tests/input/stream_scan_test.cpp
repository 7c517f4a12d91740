// The scan of an input's start: every audio stream of a program stream with
// its header's parameters, the programs and PIDs of a transport stream, and
// the hint that names the PIDs carrying MPEG-2 video. The fixtures' streams
// are those their recipes state (and ffprobe checked when they were made).
#include "input/stream_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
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
  int pids[2] = {0, 0};
  EXPECT_FALSE(FindTransportPids(other, 0x100, pids));
  ASSERT_TRUE(FindTransportPids(other, 0x11, pids));
  EXPECT_EQ(pids[0], 0x100);
  EXPECT_EQ(pids[1], 0x101);
  EXPECT_FALSE(FindTransportPids(def, 0x11, pids));
  EXPECT_EQ(TransportVideoFor(other, 0x101, 0x11), 0x100);
  EXPECT_EQ(TransportVideoFor(other, 0x101, 0x100), 0x100);

  // Cut anywhere: nothing read past the end.
  InputFileList list;
  ASSERT_TRUE(AppendFile(list, FixturePath("ts_truncated.ts")));
  MeasureFiles(list);
  const std::vector<uint8_t> d = ReadInputStart(list, 4 * 188 + 77);
  CloseAll(list);
  for (size_t n = 0; n <= d.size(); n += 7) ScanTransportStream(d.data(), n);
}

// A transport stream whose one MPEG-2 video PID is not the configured one
// opens without --set, with a note, and gives what --set of its PIDs gives;
// PIDs given on the command line are kept, and several video PIDs are
// never guessed between: the commands name the PIDs to select, and info
// lists the programs all the same.
TEST(StreamScan, CommandsFindTheOneVideoPid) {
  const std::string other = ShellQuote(FixturePath("ts_other_pids.ts"));
  const std::string bin = ShellQuote(KESTREL_BINARY);
  const std::string dir = testing::TempDir("scan").string();
  auto run = [&](const std::string& args) {
    return Capture("cd " + ShellQuote(dir) + " && " + bin + " " + args + " 2>&1; echo rc=$?");
  };
  // Two video PIDs in one program (ffmpeg copies the video twice).
  ASSERT_EQ(testing::Shell("ffmpeg -v error -y -i " + other + " -map 0:v -map 0:v -map 0:a -c copy -f mpegts " +
                           ShellQuote(dir + "/two.ts")),
            0);
  const std::string note =
      "kestrel: note: PID 0x11 carries no MPEG-2 video; using the video of PID 0x100 and the audio of PID 0x101 "
      "(--set MPEG2_Transport_PID=100,101)\n";
  const std::string one_hint =
      "kestrel: PID 0x11 carries no MPEG-2 video; PID 0x100 carries MPEG-2 video: --set MPEG2_Transport_PID=100,101 "
      "selects it\n";
  const std::string two_hint =
      "kestrel: PID 0x11 carries no MPEG-2 video; PIDs 0x100, 0x101 carry MPEG-2 video: --set "
      "MPEG2_Transport_PID=100,102 selects the first\n";
  struct Case {
    std::string input;
    std::string set;  // "" for the configured PIDs
    std::string said;
    int code;
  } cases[] = {
      {other, "", note, 0},
      {other, "--set MPEG2_Transport_PID=11,14 ", one_hint, 1},
      {"two.ts", "", two_hint, 1},
  };
  for (const Case& c : cases) {
    for (const std::string& cmd : std::vector<std::string>{"info", "project -o p", "decode -o d.y4m", "avi -o a"}) {
      SCOPED_TRACE(cmd + " " + c.set + c.input);
      const std::string out = run(cmd + " " + c.set + c.input);
      const size_t at = out.find(c.said);
      EXPECT_NE(at, std::string::npos) << out;
      EXPECT_EQ(out.find(c.said, at + 1), std::string::npos) << out;  // said once
      EXPECT_NE(out.find("rc=" + std::to_string(c.code) + "\n"), std::string::npos) << out;
      if (cmd == "info" && c.code == 0) {
        EXPECT_NE(out.find("PIDs:        video 0x100, audio 0x101\n"), std::string::npos) << out;
        EXPECT_NE(out.find("track 1: AC-3 2/0 192 kbit/s 48 kHz (PID 0x101, --set Track_Number=0)"), std::string::npos)
            << out;
      } else if (cmd == "info") {
        EXPECT_NE(out.find("  PID 0x100: MPEG-2 video\n"), std::string::npos) << out;
      }
    }
  }
  // The audio line suggests the video PID that was found with it.
  EXPECT_NE(run("info two.ts").find("AC-3 2/0 192 kbit/s 48 kHz (PID 0x102, --set MPEG2_Transport_PID=100,102)"),
            std::string::npos);
  // Found or given, the same project and frames.
  ASSERT_NE(run("project -o found " + other).find("rc=0"), std::string::npos);
  ASSERT_NE(run("project --set MPEG2_Transport_PID=100,101 -o given " + other).find("rc=0"), std::string::npos);
  EXPECT_EQ(testing::ReadFileText(dir + "/found.kpf"), testing::ReadFileText(dir + "/given.kpf"));
  EXPECT_NE(testing::ReadFileText(dir + "/found.kpf").find("MPEG2_Transport_PID=100,101\r\n"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestrel
