// Discs authored by dvdauthor (tools/make_fixtures.sh: dvd_disc and its
// image): titles, chapters and streams as `kestrel info` reads them from the
// IFO tables, and what it says of discs it cannot read.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixture_paths.h"
#include "run/audio_extract_support.h"

namespace kestrel::testing {
namespace {

// One line per chapter: "title chapter start_frame frames", from --json.
std::string ChapterLines(const std::string& disc) {
  return Capture(Q(KESTREL_BINARY) + " info --json " + Q(disc) +
                 " | python3 -c 'import json,sys\nfor t in json.load(sys.stdin)[\"titles\"]:\n"
                 " for c in t[\"chapters\"]: print(t[\"number\"], c[\"number\"], c[\"start_frame\"], c[\"frames\"])'");
}

// One line per audio stream of title 1: "number language format stream_id".
std::string AudioLines(const std::string& disc, int title) {
  return Capture(Q(KESTREL_BINARY) + " info --json " + Q(disc) +
                 " | python3 -c 'import json,sys\nt=json.load(sys.stdin)[\"titles\"][" + std::to_string(title - 1) +
                 "]\nfor a in t[\"audio\"]: print(a[\"number\"], a[\"language\"], a[\"format\"], a[\"stream_id\"])\n"
                 "for s in t[\"subtitles\"]: print(\"sub\", s[\"number\"], s[\"language\"], s[\"stream_id\"])'");
}

TEST(Disc, ChaptersAndStreamsOfFolderAndImage) {
  // Chapters at every 30th frame; each after the first begins with the two
  // leading B-pictures of its open GOP, so the first is 28 frames and the
  // last 32. Title 2 plays cells 1, 2, 1; title 5 (closed GOPs of 13)
  // plays its cells of 26 and 34 frames in reverse.
  const std::string chapters =
      "1 1 0 28\n1 2 28 30\n1 3 58 32\n"
      "2 1 0 28\n2 2 28 30\n2 3 58 28\n"
      "3 1 0 28\n3 2 28 30\n3 3 58 30\n3 4 88 30\n3 5 118 32\n"
      "4 1 0 31\n"
      "5 1 0 34\n5 2 34 26\n";
  // The logical streams as dvdauthor listed the languages, the physical ids
  // as ffmpeg muxed the formats.
  const std::string audio = "1 en ac3 0x80\n2 de mpeg 0xC0\n3 fr lpcm 0xA0\n4 es ac3 0x81\nsub 1 en 0x20\n";
  for (const std::string& disc :
       {FixturePath("dvd_disc"), FixturePath("dvd_disc") + "/VIDEO_TS", FixturePath("dvd_disc.iso")}) {
    SCOPED_TRACE(disc);
    EXPECT_EQ(ChapterLines(disc), chapters);
    EXPECT_EQ(AudioLines(disc, 1), audio);
    EXPECT_EQ(AudioLines(disc, 3), "1 ja ac3 0x80\n");
    const std::string text = Capture(Q(KESTREL_BINARY) + " info " + Q(disc));
    EXPECT_NE(text.find("the longest is title 3"), std::string::npos) << text;
    EXPECT_NE(text.find("title 3:     title set 2, 0:00:05.005, 150 frames, 16:9, 1 angle (longest)"),
              std::string::npos)
        << text;
  }
  // Each stream id the audio control table names holds that format in the
  // VOB, as ffprobe sees it.
  const std::string vob = FixturePath("dvd_disc") + "/VIDEO_TS/VTS_01_1.VOB";
  EXPECT_EQ(Capture("ffprobe -v error -show_entries stream=id,codec_name -select_streams a -of csv=p=0 " + Q(vob)),
            "ac3,0x80\npcm_dvd,0xa0\nmp2,0x1c0\nac3,0x81\n");
}

TEST(Disc, PlainInputGivesOneTitle) {
  const CliResult r = RunKestrel(TempDir("disc"), "info --json " + Q(FixturePath("vob_ac3.vob")));
  ASSERT_EQ(r.code, 0) << r.err;
  // The frames ffprobe decodes, at 29.97 a second.
  std::string frames = Capture(
      "ffprobe -v error -count_frames -select_streams v -show_entries "
      "stream=nb_read_frames -of csv=p=0 " +
      Q(FixturePath("vob_ac3.vob")));
  while (!frames.empty() && (frames.back() == '\n' || frames.back() == ',')) frames.pop_back();
  EXPECT_EQ(frames, "45");
  EXPECT_EQ(r.out.substr(0, 84), "{\"titles\":[{\"number\":1,\"title_set\":0,\"duration_seconds\":1.502,\"frames\":" +
                                     frames + ",\"angles\":1");
  EXPECT_NE(r.out.find("\"audio\":[{\"number\":1,\"language\":\"\",\"format\":\"ac3\",\"channels\":2,"
                       "\"sample_rate\":48000,\"stream_id\":\"0x80\"}]"),
            std::string::npos)
      << r.out;
}

void Patch(const fs::path& file, int64_t at, const std::string& bytes) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Sets the scrambling bits of every PES packet in the first blocks, as a
// CSS-encrypted disc has them.
void Scramble(const fs::path& vob) {
  std::vector<uint8_t> d = ReadBytes(vob);
  for (size_t block = 0; block < 16 && (block + 1) * 2048 <= d.size(); ++block) {
    uint8_t* b = d.data() + block * 2048;
    size_t pos = 14 + (b[13] & 7);
    while (pos + 9 <= 2048 && b[pos] == 0 && b[pos + 1] == 0 && b[pos + 2] == 1) {
      const int id = b[pos + 3];
      if (id == 0xE0 || id == 0xBD || (id >= 0xC0 && id <= 0xDF)) b[pos + 6] |= 0x10;
      pos += 6 + ((b[pos + 4] << 8) | b[pos + 5]);
    }
  }
  WriteFile(vob, d);
}

TEST(Disc, DiscsThatCannotBeRead) {
  const fs::path root = TempDir("disc") / "bad";
  struct Case {
    const char* what;
    void (*make)(const fs::path& video_ts);
    int code;
    std::vector<std::string> said;
  } cases[] = {
      {"IFO and backup overwritten",
       [](const fs::path& v) {
         Patch(v / "VTS_02_0.IFO", 0, "XXXXXXXXXXXX");
         Patch(v / "VTS_02_0.BUP", 0, "XXXXXXXXXXXX");
       },
       1,
       {"kestrel: VTS_02_0.IFO of ", " is damaged (its backup too)"}},
      {"a cell beyond the VOBs",
       [](const fs::path& v) {
         // Title 3's first cell: its last sector far past VTS_02_1.VOB.
         for (const char* f : {"VTS_02_0.IFO", "VTS_02_0.BUP"}) {
           std::vector<uint8_t> d = ReadBytes(v / f);
           const auto be16 = [&](size_t at) { return (d[at] << 8) | d[at + 1]; };
           const auto be32 = [&](size_t at) { return static_cast<size_t>(be16(at)) << 16 | be16(at + 2); };
           const size_t pgcit = be32(0xCC) * 2048, pgc = pgcit + be32(pgcit + 8 + 4);
           Patch(v / f, static_cast<int64_t>(pgc + be16(pgc + 0xE8) + 20), std::string("\x00\x10\x00\x00", 4));
         }
       },
       1,
       {"VTS_02_0.IFO of ",
        " is damaged: cell 1 of title 3 lies at sectors 0-1048576, beyond the title set's 974 sectors"}},
      {"scrambled",
       [](const fs::path& v) { Scramble(v / "VTS_02_1.VOB"); },
       1,
       {" is encrypted (its title set 2 is scrambled): KESTREL does not decrypt discs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path disc = root / c.what;
    fs::remove_all(disc);
    fs::create_directories(disc);
    fs::copy(FixturePath("dvd_disc"), disc, fs::copy_options::recursive);
    c.make(disc / "VIDEO_TS");
    for (const std::string args : {"info ", "info --json "}) {
      const CliResult r = RunKestrel(root, args + Q(disc.string()));
      EXPECT_EQ(r.code, c.code) << r.err;
      EXPECT_EQ(r.out, "");
      for (const std::string& s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
    }
  }
}

TEST(Disc, FolderOfVobsOnlyIsAFileList) {
  const fs::path dir = TempDir("disc") / "vobs" / "VIDEO_TS";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(FixturePath("dvd_disc") + "/VIDEO_TS/VTS_02_1.VOB", dir / "VTS_02_1.VOB");
  const CliResult r = RunKestrel(dir.parent_path(), "info VIDEO_TS");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "kestrel: warning: VIDEO_TS holds no IFO files: opening its 1 VOB as one list of files\n");
  EXPECT_NE(r.out.find("stream:      program stream"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("VTS_02_1.VOB (1994752 bytes)"), std::string::npos) << r.out;
  const CliResult empty = RunKestrel(dir.parent_path(), "info " + Q(TempDir("disc").string() + "/vobs/none"));
  EXPECT_EQ(empty.code, 1);
}

}  // namespace
}  // namespace kestrel::testing
