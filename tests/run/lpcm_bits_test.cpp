// LPCM tracks of 20 and 24 bits become 16-bit WAV data (the high 16 bits of
// each sample, as FFmpeg's conversion to s16 gives them); a track the WAV
// cannot hold (not 48 kHz stereo) is refused with a message instead of
// being written as noise.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_program.h"
#include "fixture_paths.h"
#include "input/lpcm_words.h"

namespace kestrel {
namespace {

using kestrel_fixtures::ShellQuote;
using testing::Capture;
using testing::ReadFileText;
using testing::Shell;

std::string WavData(const std::string& path) {
  const std::string w = ReadFileText(path);
  const size_t at = w.find("data");
  if (at == std::string::npos || at + 8 > w.size()) return "";
  return w.substr(at + 8);
}

std::string Kestrel(const std::string& dir, const std::string& args) {
  return Capture("cd " + ShellQuote(dir) + " && " + ShellQuote(KESTREL_BINARY) + " " + args + " 2>&1; echo rc=$?");
}

TEST(LpcmBits, TwentyFourAndSixteenBitTracksBecomeSixteenBitWav) {
  const std::string dir = testing::TempDir("lpcm").string();
  for (const char* format : {"s16", "s32"}) {  // pcm_dvd writes s32 as 24 bits
    SCOPED_TRACE(format);
    const std::string vob = dir + "/" + format + ".vob";
    ASSERT_EQ(
        Shell("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i 'testsrc2=s=176x144:r=25,trim=duration=1' "
              "-f lavfi -i 'aevalsrc=0.6*sin(2*PI*997*t)|0.4*sin(2*PI*1503*t):s=48000:d=1' -threads 1 "
              "-c:v mpeg2video -c:a pcm_dvd -sample_fmt " +
              std::string(format) + " -f vob " + ShellQuote(vob)),
        0);
    ASSERT_EQ(Shell("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + ShellQuote(vob) +
                    " -map 0:a -c:a pcm_s16le -f s16le " + ShellQuote(vob + ".raw")),
              0);
    const std::string out =
        Kestrel(dir, std::string("project --set Track_Number=0 -o ") + format + " " + ShellQuote(vob));
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
    const std::string ours = WavData(dir + "/" + format + " LPCM T01 48KHz.wav");
    const std::string theirs = ReadFileText(vob + ".raw");
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs) << "the WAV data differs from FFmpeg's 16-bit decoding";
  }
  std::filesystem::remove_all(dir);
}

TEST(LpcmBits, ATrackTheWavCannotHoldIsRefused) {
  const std::string dir = testing::TempDir("lpcm-refused").string();
  // vob_lpcm's header bytes marked 96 kHz: the samples stay, the track is refused.
  std::string s = ReadFileText(FixturePath("vob_lpcm.vob"));
  int marked = 0;
  for (size_t i = s.find(std::string("\0\0\1\xBD", 4)); i != std::string::npos && i + 20 < s.size();
       i = s.find(std::string("\0\0\1\xBD", 4), i + 4)) {
    const size_t sub = i + 9 + static_cast<uint8_t>(s[i + 8]);
    if (sub + 6 >= s.size() || static_cast<uint8_t>(s[sub]) != 0xA0) continue;
    s[sub + 5] = static_cast<char>((static_cast<uint8_t>(s[sub + 5]) & 0xCF) | 0x10);
    ++marked;
  }
  ASSERT_GT(marked, 0);
  testing::WriteFile(dir + "/hi.vob", std::vector<uint8_t>(s.begin(), s.end()));
  const std::string out = Kestrel(dir, "project --set Track_Number=0 -o hi hi.vob");
  EXPECT_NE(out.find("LPCM track 1 not converted: 16 bit 96000 Hz 2 channels (only 48 kHz stereo is)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("rc=1"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(dir + "/hi LPCM T01 48KHz.wav"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/hi.kpf"));
  std::filesystem::remove_all(dir);
}

// The blocks at which the GOPs of a project begin (file 0), and the last
// block of its Location.
struct GopBlocks {
  std::vector<std::string> starts;
  std::string end;
};

GopBlocks ProjectGops(const std::string& kpf) {
  GopBlocks g;
  std::istringstream in(ReadFileText(kpf));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Location=", 0) == 0) g.end = line.substr(line.rfind(',') + 1);
    std::istringstream words(line);
    std::string type, file, block;
    if (words >> type >> file >> block && type == "7" && file == "0") g.starts.push_back(block);
  }
  return g;
}

// Whether the LPCM packet after block `start` (hex) begins inside a group
// of `group` bytes, counting the track's bytes from its first packet.
bool FirstPacketInsideGroup(const std::string& s, const std::string& start, size_t group) {
  const size_t from = std::stoul(start, nullptr, 16) * 2048;
  size_t done = 0;
  for (size_t i = s.find(std::string("\0\0\1\xBD", 4)); i != std::string::npos && i + 9 < s.size();
       i = s.find(std::string("\0\0\1\xBD", 4), i + 4)) {
    const size_t length = static_cast<uint8_t>(s[i + 4]) << 8 | static_cast<uint8_t>(s[i + 5]);
    const size_t sub = i + 9 + static_cast<uint8_t>(s[i + 8]);
    if (sub >= s.size() || static_cast<uint8_t>(s[sub]) != 0xA0) continue;
    if (i >= from) return done % group != 0;
    done += i + 6 + length - (sub + 7);
  }
  return false;
}

// A run over a 20- or 24-bit track, from its start and from the start of
// each GOP, writes 16-bit samples that are FFmpeg's decoding of the whole
// track, in order, after any leading silence for the delay. The ranges
// include ones whose first LPCM packet begins inside a group: with DVD
// headers the pointer says where the groups begin, with FFmpeg's (the same
// pointer in every packet) the samples do.
TEST(LpcmBits, EveryStartInsideTheTrackGivesFfmpegsSamples) {
  struct Case {
    const char* fixture;
    int bits;
  } cases[] = {{"vob_lpcm24_ffmpeg.vob", 24}, {"vob_lpcm24.vob", 24}, {"vob_lpcm20.vob", 20}};
  const std::string dir = testing::TempDir("lpcm-ranges").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string vob = FixturePath(c.fixture);
    const std::string raw = dir + "/ffmpeg.raw";
    ASSERT_EQ(Shell("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + ShellQuote(vob) +
                    " -map 0:a -c:a pcm_s16le -f s16le " + ShellQuote(raw)),
              0);
    const std::string theirs = ReadFileText(raw);
    ASSERT_GT(theirs.size(), 200000u);
    const std::string whole = Kestrel(dir, "project --set Track_Number=0 -o whole " + ShellQuote(vob));
    ASSERT_NE(whole.find("rc=0"), std::string::npos) << whole;
    const GopBlocks gops = ProjectGops(dir + "/whole.kpf");
    ASSERT_GE(gops.starts.size(), 6u);
    const std::string stream = ReadFileText(vob);
    int inside = 0;
    for (size_t k = 0; k < gops.starts.size(); ++k) {
      const std::string& start = gops.starts[k];
      SCOPED_TRACE("from block " + start);
      std::string base = "whole";
      if (k > 0) {
        base = "from" + start;
        const std::string out = Kestrel(dir, "project --set Track_Number=0 --range 0:" + start + "-0:" + gops.end +
                                                 " -o " + base + " " + ShellQuote(vob));
        ASSERT_NE(out.find("rc=0"), std::string::npos) << out;
        if (FirstPacketInsideGroup(stream, start, static_cast<size_t>(4 * c.bits / 8))) ++inside;
      }
      const std::string ours = WavData(dir + "/" + base + " LPCM T01 48KHz.wav");
      size_t lead = 0;
      while (lead + 4 <= ours.size() && ours.compare(lead, 4, std::string(4, '\0')) == 0) lead += 4;
      ASSERT_GT(ours.size(), lead + 16000) << "a WAV with samples";
      const size_t at = theirs.find(ours.substr(lead, 256));
      ASSERT_NE(at, std::string::npos) << "the first samples are not FFmpeg's";
      EXPECT_EQ(at % 4, 0u);
      EXPECT_TRUE(theirs.compare(at, ours.size() - lead, ours, lead, std::string::npos) == 0)
          << "the samples from " << at << " on differ from FFmpeg's";
      EXPECT_LE(at + ours.size() - lead, theirs.size());
    }
    EXPECT_GE(inside, 2) << "ranges whose first LPCM packet begins inside a group";
  }
  std::filesystem::remove_all(dir);
}

// 20-bit groups (FFmpeg writes no 20-bit LPCM): two samples per channel as
// words, then a nibble each; cut anywhere, the words come out whole.
TEST(LpcmBits, TwentyBitGroupsKeepTheirWords) {
  const LpcmLayout twenty = LpcmLayoutOf(0x41);  // 20 bit, 48 kHz, 2 channels
  EXPECT_EQ(twenty.bits, 20);
  EXPECT_EQ(twenty.channels, 2);
  EXPECT_EQ(twenty.sample_rate, 48000);
  const LpcmLayout odd = LpcmLayoutOf(0xA5);  // 24 bit, 44.1 kHz, 6 channels
  EXPECT_EQ(odd.bits, 24);
  EXPECT_EQ(odd.channels, 6);
  EXPECT_EQ(odd.sample_rate, 44100);
  EXPECT_EQ(LpcmLayoutOf(0xC1).bits, 0);  // reserved

  std::vector<uint8_t> in, want;
  for (int g = 0; g < 5; ++g) {
    for (int k = 0; k < 8; ++k) {
      in.push_back(static_cast<uint8_t>(16 * g + k));
      want.push_back(static_cast<uint8_t>(16 * g + k));
    }
    for (int k = 0; k < 2; ++k) in.push_back(0xEE);  // the four low nibbles
  }
  for (size_t cut = 1; cut <= in.size(); ++cut) {
    LpcmWords w(twenty);
    std::vector<uint8_t> out(in.size());
    size_t n = 0;
    for (size_t at = 0; at < in.size(); at += cut)
      n += w.Filter(in.data() + at, std::min(cut, in.size() - at), out.data() + n);
    out.resize(n);
    EXPECT_EQ(out, want) << "pieces of " << cut;
  }
}

}  // namespace
}  // namespace kestrel
