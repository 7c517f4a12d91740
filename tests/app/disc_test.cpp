// Discs authored by dvdauthor (tools/make_fixtures.sh: dvd_disc and its
// image): titles, chapters and streams as `kestrel info` reads them from the
// IFO tables, and what it says of discs it cannot read.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_program.h"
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
       {"kestrel: VTS_02_0.IFO of ", " is damaged (its backup too): neither begins with DVDVIDEO-VTS\n"}},
      {"disc IFO and backup overwritten",
       [](const fs::path& v) {
         Patch(v / "VIDEO_TS.IFO", 0, "XXXXXXXXXXXX");
         Patch(v / "VIDEO_TS.BUP", 0, "XXXXXXXXXXXX");
       },
       1,
       {"kestrel: VIDEO_TS.IFO of ", " is damaged (its backup too): neither begins with DVDVIDEO-VMG\n"}},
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
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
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

namespace kestrel::testing {
namespace {

// The frames of a YUV4MPEG2 file (size and chroma from its header), each
// without its FRAME line.
std::vector<std::string> Y4mFrames(const fs::path& file) {
  const std::string d = ReadFileText(file);
  const size_t eol = d.find('\n');
  if (eol == std::string::npos) return {};
  const std::string head = d.substr(0, eol);
  int w = 0, h = 0;
  std::sscanf(head.c_str() + head.find(" W"), " W%d", &w);
  std::sscanf(head.c_str() + head.find(" H"), " H%d", &h);
  const size_t luma = static_cast<size_t>(w) * h;
  const size_t size = head.find("C444") != std::string::npos   ? luma * 3
                      : head.find("C422") != std::string::npos ? luma * 2
                                                               : luma * 3 / 2;
  std::vector<std::string> frames;
  for (size_t at = eol + 1; at + 6 + size <= d.size(); at += 6 + size) {
    EXPECT_EQ(d.substr(at, 6), "FRAME\n");
    frames.push_back(d.substr(at + 6, size));
  }
  return frames;
}

std::vector<std::string> Slice(const std::vector<std::string>& v, size_t from, size_t to) {
  return std::vector<std::string>(v.begin() + static_cast<ptrdiff_t>(from), v.begin() + static_cast<ptrdiff_t>(to));
}

// The frames `kestrel serve` hands out of the project written by `args`.
std::vector<std::string> Served(const fs::path& dir, const std::string& args, const std::string& name) {
  const CliResult made = RunKestrel(dir, "project " + args + " -o " + name);
  EXPECT_EQ(made.code, 0) << args << ": " << made.err;
  const CliResult served = RunKestrel(dir, "serve -o " + name + ".y4m " + name + ".kpf");
  EXPECT_EQ(served.code, 0) << args << ": " << served.err;
  return Y4mFrames(dir / (name + ".y4m"));
}

TEST(Disc, TitlesAndChaptersServeTheirFrames) {
  const fs::path dir = TempDir("disc") / "titles";
  fs::create_directories(dir);
  const std::string folder = Q(FixturePath("dvd_disc")), image = Q(FixturePath("dvd_disc.iso"));
  struct Title {
    int number;
    size_t frames;                 // the pictures ffprobe decodes from the title's cells
    std::vector<size_t> chapters;  // frames, as the cells' playback times say
  } titles[] = {
      {1, 90, {28, 30, 32}}, {2, 86, {28, 30, 28}}, {3, 150, {28, 30, 30, 30, 32}}, {4, 30, {31}}, {5, 60, {34, 26}},
  };
  std::vector<std::vector<std::string>> whole;
  for (const Title& t : titles) {
    SCOPED_TRACE("title " + std::to_string(t.number));
    const std::string title = "--title " + std::to_string(t.number) + " ";
    whole.push_back(Served(dir, title + folder, "t" + std::to_string(t.number)));
    const std::vector<std::string>& frames = whole.back();
    EXPECT_EQ(frames.size(), t.frames);
    EXPECT_TRUE(Served(dir, title + image, "iso") == frames) << "the image serves other frames than the folder";
    // Chapter by chapter, the frames join to the title's; each is as long
    // as its cells play (title 4's one cell says a frame more than it has).
    std::vector<std::string> joined;
    for (size_t c = 0; c < t.chapters.size(); ++c) {
      const std::vector<std::string> part =
          Served(dir, title + "--chapters " + std::to_string(c + 1) + " " + (c % 2 ? image : folder), "chapter");
      if (t.number != 4) EXPECT_EQ(part.size(), t.chapters[c]) << "chapter " << c + 1;
      joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(joined == frames) << "chapters joined: " << joined.size() << " frames";
    if (t.chapters.size() > 2)
      EXPECT_TRUE(Served(dir, title + "--chapters 2-3 " + folder, "range") ==
                  Slice(frames, t.chapters[0], t.chapters[0] + t.chapters[1] + t.chapters[2]));
  }
  // The index is checked against the cells' playback times.
  const CliResult noted = RunKestrel(dir, "project --title 4 -o noted " + folder);
  EXPECT_EQ(noted.err, "kestrel: note: title 4: its cells' playback times say 31 frames, the index lists 30\n");
  EXPECT_EQ(RunKestrel(dir, "project --title 3 -o quiet " + folder).err, "");
  // Title 2 is title 1's material playing cells 1, 2, 1 (cell 1 begins with
  // a closed GOP, so it shows the same frames the second time).
  EXPECT_TRUE(whole[1] == [&] {
    std::vector<std::string> v = Slice(whole[0], 0, 58);
    const std::vector<std::string> again = Slice(whole[0], 0, 28);
    v.insert(v.end(), again.begin(), again.end());
    return v;
  }());
  // Title 5 plays its stored cells of 26 and 34 frames in reverse order: the
  // frames the VOB itself gives there, decoded as a plain file.
  const CliResult plain =
      RunKestrel(dir, "decode -o plain.y4m " + Q(FixturePath("dvd_disc") + "/VIDEO_TS/VTS_02_1.VOB"));
  ASSERT_EQ(plain.code, 0) << plain.err;
  const CliResult title5 = RunKestrel(dir, "decode --title 5 -o title5.y4m " + image);
  ASSERT_EQ(title5.code, 0) << title5.err;
  const std::vector<std::string> stored = Y4mFrames(dir / "plain.y4m");
  ASSERT_EQ(stored.size(), 240u);
  std::vector<std::string> reversed = Slice(stored, 206, 240);
  const std::vector<std::string> first = Slice(stored, 180, 206);
  reversed.insert(reversed.end(), first.begin(), first.end());
  EXPECT_TRUE(Y4mFrames(dir / "title5.y4m") == reversed);
  // decode cuts chapters out of the same frames.
  std::vector<std::string> decoded;
  for (const char* c : {"1", "2", "3"}) {
    const CliResult r = RunKestrel(dir, std::string("decode --title 3 --chapters ") + c + " -o c.y4m " + folder);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> part = Y4mFrames(dir / "c.y4m");
    decoded.insert(decoded.end(), part.begin(), part.end());
  }
  const CliResult all = RunKestrel(dir, "decode --title 3 --chapters 1-3 -o all.y4m " + folder);
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(decoded.size(), 88u);
  EXPECT_TRUE(decoded == Y4mFrames(dir / "all.y4m"));
}

// The tone of an audio file, by ffmpeg's decoding and its zero crossings.
int ToneHz(const fs::path& file) {
  return std::atoi(Capture("ffmpeg -v error -i " + Q(file.string()) +
                           " -ac 1 -f s16le -ar 48000 - | python3 -c 'import sys,array\n"
                           "a=array.array(\"h\"); a.frombytes(sys.stdin.buffer.read()); a=a[4800:-4800]\n"
                           "z=sum(1 for i in range(1, len(a)) if (a[i-1] < 0) != (a[i] < 0))\n"
                           "print(round(z / 2 / (len(a) / 48000)))'")
                       .c_str());
}

TEST(Disc, AudioByLanguageAndLogicalNumber) {
  // The fixture's streams: 0x80 1000 Hz, 0xA0 500 Hz, 0xC0 700 Hz, 0x81 300 Hz;
  // the title lists them as en, de (0xC0), fr (0xA0), es (0x81).
  struct Case {
    std::string choice;
    std::string file;  // after the base "a"
    int hz;
  } cases[] = {
      {"--audio-lang en", " en AC3 T01 2_0ch 192Kbps 48KHz.wav", 1000},
      {"--audio-lang DE", " de MPA T01 DELAY -10ms.mpa", 700},
      {"--audio-track 3", " fr LPCM T01 48KHz.wav", 500},
      {"--audio-track 4", " es AC3 T02 2_0ch 96Kbps 48KHz.wav", 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    const fs::path dir = TempDir("disc") / "audio";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const CliResult r = RunKestrel(dir, "project --title 1 " + c.choice + " -o a " + Q(FixturePath("dvd_disc.iso")));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(FileNames(dir), (std::vector<std::string>{"a" + c.file, "a.kpf"}));
    EXPECT_EQ(ToneHz(dir / ("a" + c.file)), c.hz);
  }
  const fs::path dir = TempDir("disc") / "audio";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const CliResult r = RunKestrel(dir, "project --title 1 --audio-lang it -o a " + Q(FixturePath("dvd_disc")));
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "kestrel: audio language it is not in title 1: its audio tracks are 1 en, 2 de, 3 fr, 4 es\n");
  EXPECT_EQ(FileNames(dir), std::vector<std::string>{});
}

TEST(Disc, FromAndToAreFramesOfTheOutput) {
  const fs::path dir = TempDir("disc") / "from_to";
  fs::create_directories(dir);
  const std::string disc = Q(FixturePath("dvd_disc")), vob = Q(FixturePath("vob_ac3.vob"));
  const std::vector<std::string> title = Served(dir, "--title 3 " + disc, "title");
  ASSERT_EQ(title.size(), 150u);
  ASSERT_EQ(RunKestrel(dir, "decode -o whole.y4m " + vob).code, 0);
  const std::vector<std::string> plain = Y4mFrames(dir / "whole.y4m");
  ASSERT_EQ(plain.size(), 45u);
  struct Case {
    std::string args;
    bool decode;  // else project and serve
    const std::vector<std::string>* of;
    size_t from, to;  // the frames expected: [from, to)
  } cases[] = {
      {"--title 3 --from 30 --to 59 " + disc, false, &title, 30, 60},
      // Within chapters 2-5 (from frame 28): 1.001 s is their frame 30, the
      // frame shown at 1.968 s their 58.
      {"--title 3 --chapters 2-5 --from 0:00:01.001 --to 1.968 " + disc, false, &title, 58, 87},
      {"--title 3 --chapters 5 --from 2 " + disc, false, &title, 120, 150},
      {"--from 10 --to 19 " + vob, true, &plain, 10, 20},
      {"--from 0.5 " + vob, true, &plain, 14, 45},
      {"--from 40 " + vob, false, &plain, 40, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::vector<std::string> got;
    if (c.decode) {
      const CliResult r = RunKestrel(dir, "decode " + c.args + " -o cut.y4m");
      ASSERT_EQ(r.code, 0) << r.err;
      got = Y4mFrames(dir / "cut.y4m");
    } else {
      got = Served(dir, c.args, "cut");
    }
    EXPECT_EQ(got.size(), c.to - c.from);
    if (c.of == &plain && !c.decode) continue;  // served frames are not decoded pictures
    EXPECT_TRUE(got == Slice(*c.of, c.from, c.to));
  }
  // serve cuts the same frames out of the whole title's project.
  ASSERT_EQ(RunKestrel(dir, "serve --from 1.001 --to 59 -o served.y4m title.kpf").code, 0);
  EXPECT_TRUE(Y4mFrames(dir / "served.y4m") == Slice(title, 30, 60));
  EXPECT_EQ(RunKestrel(dir, "serve --from 9 --to 8 -o bad.y4m title.kpf").code, 2);
  // A --to past the end serves to the end, as project and avi cut; --frames
  // and a --from past it are refused.
  ASSERT_EQ(RunKestrel(dir, "serve --from 140 --to 1:00:00 -o end.y4m title.kpf").code, 0);
  EXPECT_TRUE(Y4mFrames(dir / "end.y4m") == Slice(title, 140, 150));
  const CliResult past = RunKestrel(dir, "serve --from 150 --to 160 -o bad.y4m title.kpf");
  EXPECT_EQ(past.code, 2);
  EXPECT_EQ(past.err, "kestrel: frame 150 lies beyond the last frame, 149\n");
  EXPECT_EQ(RunKestrel(dir, "serve --frames 140-160 -o bad.y4m title.kpf").code, 2);
  for (const std::string& bad : {"--from 20 --to 10", "--from 1:2:3:4", "--to x"}) {
    const CliResult r = RunKestrel(dir, "project " + bad + " -o bad " + vob);
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_FALSE(fs::exists(dir / "bad.kpf")) << bad;
  }
}

// The luma rows of one field (0 top, 1 bottom) of a Y4M frame w wide.
std::string FieldRows(const std::string& frame, int w, int h, int parity) {
  std::string rows;
  for (int y = parity; y < h; y += 2) rows += frame.substr(static_cast<size_t>(y) * w, static_cast<size_t>(w));
  return rows;
}

TEST(Disc, DecodeCutsAtTheFramesServed) {
  // decode writes pictures, serve frames paired from their fields: a
  // window of frames takes the pictures whose first field is shown in it.
  // Which pictures serve's frames show is found from the fields' rows.
  const fs::path dir = TempDir("disc") / "decode_window";
  fs::create_directories(dir);
  struct Case {
    std::string input, settings;
    std::vector<std::pair<int, int>> windows;  // --from, --to (-1: to the end)
  } cases[] = {
      {"es_pulldown.m2v", "", {{7, 22}, {0, 6}, {1, 2}, {23, -1}}},
      {"es_pulldown.m2v", "--set Field_Operation=1 ", {{3, 11}, {0, 4}, {12, -1}}},
      {"vob_subs_film.vob", "", {{10, 47}, {48, 48}, {49, -1}}},
      {"vob_ac3.vob", "", {{10, 19}, {0, 0}, {31, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings + c.input);
    const std::string in = " " + Q(FixturePath(c.input));
    ASSERT_EQ(RunKestrel(dir, "decode " + c.settings + "-o all.y4m" + in).code, 0);
    ASSERT_EQ(RunKestrel(dir, "project " + c.settings + "-o p" + in).code, 0);
    ASSERT_EQ(RunKestrel(dir, "serve -o s.y4m p.kpf").code, 0);
    const std::vector<std::string> pictures = Y4mFrames(dir / "all.y4m"), frames = Y4mFrames(dir / "s.y4m");
    const std::string head = ReadFileText(dir / "all.y4m").substr(0, 40);
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(head.c_str(), "YUV4MPEG2 W%d H%d", &w, &h), 2);
    ASSERT_FALSE(frames.empty());
    // The first frame showing each picture; pictures come in order, so a
    // field is looked for near the last one found.
    std::vector<int64_t> first(pictures.size(), -1);
    size_t at = 0;
    for (size_t k = 0; k < frames.size(); ++k)
      for (int parity = 0; parity < 2; ++parity) {
        const std::string rows = FieldRows(frames[k], w, h, parity);
        size_t j = at > 3 ? at - 3 : 0;
        while (j < pictures.size() && j < at + 4 && FieldRows(pictures[j], w, h, parity) != rows) ++j;
        ASSERT_TRUE(j < pictures.size() && j < at + 4) << "frame " << k << " shows no picture's field";
        if (first[j] < 0) first[j] = static_cast<int64_t>(k);
        at = std::max(at, j);
      }
    // A picture never shown (Forced FILM drops some) goes with the next frame.
    for (size_t j = pictures.size(); j-- > 0;)
      if (first[j] < 0) first[j] = j + 1 < pictures.size() ? first[j + 1] : static_cast<int64_t>(frames.size());
    for (const auto& [from, to] : c.windows) {
      std::vector<std::string> want;
      for (size_t j = 0; j < pictures.size(); ++j)
        if (first[j] >= from && (to < 0 || first[j] <= to)) want.push_back(pictures[j]);
      std::string window = "--from " + std::to_string(from) + (to >= 0 ? " --to " + std::to_string(to) : "");
      for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(window + " --threads " + threads);
        const CliResult r =
            RunKestrel(dir, "decode " + c.settings + window + " --threads " + threads + " -o cut.y4m" + in);
        // A frame made only of a field of the picture before holds no picture.
        if (want.empty()) {
          EXPECT_EQ(r.code, 1) << r.err;
          continue;
        }
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<std::string> got = Y4mFrames(dir / "cut.y4m");
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
      }
    }
  }
}

// One line per frame of a video file, by ffmpeg's decoding: the hash of
// its 4:2:2 planes.
std::vector<std::string> FrameHashes(const fs::path& file) {
  const std::string text =
      Capture("ffmpeg -v error -i " + Q(file.string()) + " -pix_fmt yuv422p -f framemd5 - | grep -v '^#'");
  std::vector<std::string> hashes;
  for (size_t at = 0, eol; (eol = text.find('\n', at)) != std::string::npos; at = eol + 1)
    hashes.push_back(text.substr(text.rfind(',', eol) + 1, eol - text.rfind(',', eol) - 1));
  return hashes;
}

TEST(Disc, SaveAviWritesTheFramesServed) {
  const fs::path dir = TempDir("disc") / "avi_window";
  fs::create_directories(dir);
  const std::string disc = Q(FixturePath("dvd_disc")), vob = Q(FixturePath("vob_ac3.vob"));
  const std::string pulldown = Q(FixturePath("es_pulldown.m2v"));
  struct Case {
    std::string args;
    size_t frames;
  } cases[] = {
      {"--from 10 --to 20 " + vob, 11},         {"--from 0.5 --to 1s " + vob, 16},
      {"--from 7 --to 22 " + pulldown, 16},     {"--title 1 --chapters 2 " + disc, 30},
      {"--title 3 --chapters 2-4 " + disc, 90}, {"--title 3 --chapters 2-5 --from 0:00:01.001 --to 1.968 " + disc, 29},
      {"--title 1 --from 40 " + disc, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ASSERT_EQ(RunKestrel(dir, "project " + c.args + " -o s").code, 0);
    ASSERT_EQ(RunKestrel(dir, "serve -o s.y4m s.kpf").code, 0);
    const std::vector<std::string> served = FrameHashes(dir / "s.y4m");
    EXPECT_EQ(served.size(), c.frames);
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string("threads ") + threads);
      fs::remove(dir / "a.01.avi");
      const CliResult r = RunKestrel(dir, std::string("avi --threads ") + threads + " " + c.args + " -o a");
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_TRUE(FrameHashes(dir / "a.01.avi") == served) << FrameHashes(dir / "a.01.avi").size() << " frames";
    }
  }
}

TEST(Disc, ChapterMarksForEncoders) {
  const fs::path dir = TempDir("disc") / "marks";
  fs::create_directories(dir);
  const std::string folder = FixturePath("dvd_disc");
  ASSERT_EQ(RunKestrel(dir, "project --title 3 -o t3 " + Q(folder)).code, 0);
  ASSERT_EQ(RunKestrel(dir, "project --title 2 -o t2 " + Q(folder)).code, 0);
  // A title in storage order keeps the project of its VOBs and a range:
  // the header is that of --range over the same blocks.
  const std::string t3 = ReadFileText(dir / "t3.kpf");
  ASSERT_EQ(RunKestrel(dir, "project --range 0:0-0:225 -o r " + Q(folder + "/VIDEO_TS/VTS_02_1.VOB")).code, 0);
  const std::string r = ReadFileText(dir / "r.kpf");
  EXPECT_EQ(t3.substr(0, t3.find("\r\n\r\n7 ")), r.substr(0, r.find("\r\n\r\n7 ")));
  EXPECT_EQ(t3.find("Chapters="), std::string::npos);

  EXPECT_EQ(RunKestrel(dir, "chunks --chapters t3.kpf").out, "0-27\n28-57\n58-87\n88-117\n118-149\n");
  EXPECT_EQ(RunKestrel(dir, "chunks --chapters t2.kpf").out, "0-27\n28-57\n58-85\n");
  EXPECT_EQ(RunKestrel(dir, "chapters --format ogm t2.kpf").out,
            "CHAPTER01=00:00:00.000\nCHAPTER01NAME=Chapter 01\nCHAPTER02=00:00:00.934\nCHAPTER02NAME=Chapter 02\n"
            "CHAPTER03=00:00:01.935\nCHAPTER03NAME=Chapter 03\n");
  // ffmpeg puts the marks on the encode at the frames' times.
  const CliResult marks = RunKestrel(dir, "chapters t3.kpf");
  ASSERT_EQ(marks.code, 0) << marks.err;
  WriteFile(dir / "marks.txt", std::vector<uint8_t>(marks.out.begin(), marks.out.end()));
  ASSERT_EQ(Shell("cd " + Q(dir.string()) + " && " + Q(KESTREL_BINARY) +
                  " serve -o - t3.kpf | ffmpeg -v error -y -i - -i marks.txt -map_metadata 1 -c:v ffv1 t3.mkv"),
            0);
  EXPECT_EQ(Capture("ffprobe -v error -show_entries chapter=start_time -of csv=p=0 " + Q((dir / "t3.mkv").string())),
            "0.000000\n0.934267\n1.935267\n2.936267\n3.937267\n");
  // --range over the title's blocks is the title (less the last picture,
  // held back where a range ends); over the whole VOB it is none.
  EXPECT_EQ(RunKestrel(dir, "chunks --chapters r.kpf").out, "0-27\n28-57\n58-87\n88-117\n118-148\n");
  ASSERT_EQ(RunKestrel(dir, "project -o w " + Q(folder + "/VIDEO_TS/VTS_02_1.VOB")).code, 0);
  const CliResult none = RunKestrel(dir, "chapters w.kpf");
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "kestrel: w.kpf has no chapters (it is no disc title's project)\n");
}

TEST(Disc, ForcedFilmChaptersStillJoin) {
  const fs::path dir = TempDir("disc") / "film";
  fs::create_directories(dir);
  const std::string args = "--set Field_Operation=1 --title 3 ";
  const std::string disc = Q(FixturePath("dvd_disc"));
  const std::vector<std::string> title = Served(dir, args + disc, "t");
  // Four frames of five are served; the chapters' first frames scale alike.
  EXPECT_EQ(title.size(), 120u);
  EXPECT_EQ(RunKestrel(dir, "chunks --chapters t.kpf").out, "0-21\n22-45\n46-69\n70-93\n94-119\n");
  std::vector<std::string> joined;
  for (const char* c : {"1", "2-3", "4", "5"}) {
    const std::vector<std::string> part = Served(dir, args + "--chapters " + c + " " + disc, "c");
    joined.insert(joined.end(), part.begin(), part.end());
  }
  EXPECT_TRUE(joined == title) << joined.size() << " frames joined";
}

TEST(Disc, ChapterAudioIsTheTitlesAudioOfItsFrames) {
  const fs::path dir = TempDir("disc") / "chapter_audio";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string disc = Q(FixturePath("dvd_disc"));
  struct Case {
    std::string job, file;
    size_t first, frames;  // of the title
  } cases[] = {
      {"project --chapters 2 --audio-lang en -o c", "c en AC3 T01 2_0ch 192Kbps 48KHz.wav", 28, 30},
      {"avi --chapters 2-3 --audio-lang fr -o c", "c fr LPCM T01 48KHz.wav", 28, 62},
      {"project --from 10 --to 39 --audio-lang fr -o c", "c fr LPCM T01 48KHz.wav", 10, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    const std::string lang = c.file.substr(2, 2);
    ASSERT_EQ(RunKestrel(dir, "project --title 1 --audio-lang " + lang + " -o whole " + disc).code, 0);
    const CliResult r = RunKestrel(dir, c.job + " --title 1 " + disc);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string whole = ReadFileText(dir / ("whole" + c.file.substr(1))).substr(44);
    const std::string cut = ReadFileText(dir / c.file).substr(44);
    // The samples from the chapter's first frame to its end, 48 kHz stereo.
    const size_t from = c.first * 1001 * 48000 / 30000 * 4, to = (c.first + c.frames) * 1001 * 48000 / 30000 * 4;
    EXPECT_EQ(cut.size(), std::min(to, whole.size()) - from);
    EXPECT_TRUE(cut == whole.substr(from, cut.size()));
    for (const std::string& f : FileNames(dir)) fs::remove_all(dir / f);
  }
}

// The one file in `dir` whose name ends in `ext`.
std::string OneFileEndingIn(const fs::path& dir, const std::string& ext) {
  std::string found;
  for (const std::string& f : FileNames(dir))
    if (f.size() > ext.size() && f.compare(f.size() - ext.size(), ext.size(), ext) == 0) {
      EXPECT_TRUE(found.empty()) << "two files " << found << ", " << f;
      found = f;
    }
  return found;
}

double NamedDelaySeconds(const std::string& name) { return std::atof(name.c_str() + name.rfind(" DELAY ") + 7) / 1000; }

TEST(Disc, RawAudioCopiesAreCutAtWholeFramesAtBothEnds) {
  // The whole title's or input's raw copy, framed by ffprobe's packets,
  // holds the cut's copy: the frames that overlap the frames served, its
  // delay that of the first kept frame against the first frame served.
  const fs::path dir = TempDir("disc") / "raw_cut";
  const std::string disc = Q(FixturePath("dvd_disc"));
  struct Case {
    std::string whole, job, ext;
    double fps;
    int first, frames;  // of the whole's output frames
  } cases[] = {
      {"--title 1 --set AC3=1 --audio-lang en " + disc, "project --chapters 2", ".ac3", 30000.0 / 1001, 28, 30},
      {"--title 1 --audio-lang de " + disc, "avi --chapters 2-3", ".mpa", 30000.0 / 1001, 28, 62},
      {"--title 1 --audio-lang de " + disc, "avi --threads 4 --from 10 --to 39", ".mpa", 30000.0 / 1001, 10, 30},
      {"--set AC3=0 " + Q(FixturePath("vob_ac3.vob")), "project --from 0.5 --to 30", ".ac3", 30000.0 / 1001, 14, 17},
      {"--set MPA=0 " + Q(FixturePath("vob_mpa.vob")), "project --from 3", ".mpa", 30000.0 / 1001, 3, -1},
      {"--set Track_Number=0 " + Q(FixturePath("vob_dts.vob")), "avi --from 7 --to 30", ".dts", 30000.0 / 1001, 7, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job + " " + c.whole);
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(RunKestrel(dir, "project -o whole " + c.whole).code, 0);
    const std::string whole = OneFileEndingIn(dir, c.ext);
    ASSERT_FALSE(whole.empty());
    fs::rename(dir / whole, dir / ("whole" + c.ext.substr(0, 2)));
    const CliResult r = RunKestrel(dir, c.job + " -o cut " + c.whole);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string cut = OneFileEndingIn(dir, c.ext);
    ASSERT_EQ(cut.substr(0, 4), "cut ");
    const std::string frames =
        Capture(std::string("ffprobe -v error -show_entries packet=pts_time,duration_time,pos,size -of csv=p=0 -f ") +
                (c.ext == ".ac3"   ? "ac3 "
                 : c.ext == ".dts" ? "dts "
                                   : "mp3 ") +
                Q((dir / ("whole" + c.ext.substr(0, 2))).string()));
    const double from = c.first / c.fps, to = c.frames < 0 ? 1e9 : (c.first + c.frames) / c.fps;
    const double delay = NamedDelaySeconds(whole);
    const std::string bytes = ReadFileText(dir / ("whole" + c.ext.substr(0, 2)));
    std::string want;
    double first_kept = -1;
    std::istringstream lines(frames);
    for (std::string line; std::getline(lines, line);) {
      double pts = 0, duration = 0;
      long pos = 0, size = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%ld,%ld", &pts, &duration, &size, &pos), 4) << line;
      const double start = delay + pts;
      if (start + duration <= from + 1e-6 || start >= to) continue;
      if (first_kept < 0) first_kept = start;
      want += bytes.substr(static_cast<size_t>(pos), static_cast<size_t>(size));
    }
    ASSERT_GE(first_kept, 0);
    EXPECT_EQ(ReadFileText(dir / cut).size(), want.size());
    EXPECT_TRUE(ReadFileText(dir / cut) == want);
    EXPECT_EQ(std::lround(NamedDelaySeconds(cut) * 1000), std::lround((first_kept - from) * 1000)) << cut;
  }
}

TEST(Disc, DtsTracksAreCopiedRaw) {
  // DTS is not decoded: the copy is ffmpeg's stream copy of the track from
  // the first frame at the video's start on, and its delay in the name.
  const fs::path dir = TempDir("disc") / "dts";
  const std::string vob = FixturePath("vob_dts.vob");
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_EQ(Shell("ffmpeg -v error -i " + Q(vob) + " -map 0:a -c copy -f dts " + Q((dir / "ff").string())), 0);
  const std::string copied = ReadFileText(dir / "ff");
  ASSERT_GT(copied.size(), 10000u);
  const double video = std::atof(
      Capture("ffprobe -v error -select_streams v -show_entries stream=start_time -of csv=p=0 " + Q(vob)).c_str());
  // The frames' places in the copy, and their times in the VOB.
  const std::string places =
      Capture("ffprobe -v error -f dts -show_entries packet=pos -of csv=p=0 " + Q((dir / "ff").string()));
  const std::string times =
      Capture("ffprobe -v error -select_streams a -show_entries packet=pts_time -of csv=p=0 " + Q(vob));
  struct Case {
    std::string settings, file;  // "" when none is written
  } cases[] = {
      {"--set Track_Number=0", "o DTS T01 2_0ch 768Kbps DELAY "},
      {"--set AC3=0", "o DTS T01 2_0ch 768Kbps DELAY "},  // all tracks
      {"--set Track_Number=1", ""},
      {"--set Track_Number=0 --set Channel_Format=1", ""},  // AC-3 only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    const fs::path out = dir / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    const CliResult r = RunKestrel(out, "project " + c.settings + " -o o " + Q(vob));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> files = FileNames(out);
    if (c.file.empty()) {
      EXPECT_EQ(files, std::vector<std::string>{"o.kpf"});
      continue;
    }
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].substr(0, c.file.size()), c.file);
    const std::string got = ReadFileText(out / files[0]);
    ASSERT_FALSE(got.empty());
    ASSERT_LE(got.size(), copied.size());
    EXPECT_TRUE(copied.compare(copied.size() - got.size(), got.size(), got) == 0) << "not ffmpeg's copy";
    // The delay: the first frame's time against the video's start.
    const std::string at = std::to_string(copied.size() - got.size());
    std::istringstream place_lines(places), time_lines(times);
    std::string place, time;
    while (std::getline(place_lines, place) && std::getline(time_lines, time) && place != at) {
    }
    ASSERT_EQ(place, at) << "no frame starts at " << at;
    const double first = std::atof(time.c_str());
    EXPECT_EQ(std::lround(NamedDelaySeconds(files[0]) * 1000), std::lround((first - video) * 1000)) << files[0];
  }
}

TEST(Disc, ChoicesTheDiscDoesNotHave) {
  const fs::path dir = TempDir("disc") / "choices";
  fs::create_directories(dir);
  const std::string disc = Q(FixturePath("dvd_disc"));
  struct Case {
    std::string args;
    int code;
    std::string said;
  } cases[] = {
      {"project --title 9 -o x " + disc, 2,
       "kestrel: title 9 is not on " + FixturePath("dvd_disc") + ": its titles are 1, 2, 3, 4, 5\n"},
      {"project --title 3 --chapters 6 -o x " + disc, 2,
       "kestrel: chapter 6 is not in title 3: its chapters are 1-5\n"},
      {"decode --title 4 --chapters 1-2 -o x.y4m " + disc, 2,
       "kestrel: chapter 1-2 is not in title 4: its chapters are 1\n"},
      {"avi --title 1 --angle 2 -o x " + disc, 2, "kestrel: angle 2 is not in title 1: its angles are 1\n"},
      {"project --title 1 -o x " + Q(FixturePath("vob_ac3.vob")), 2,
       "kestrel: --title, --chapters, --angle and --audio-lang need a DISC (a VIDEO_TS folder or an .iso image)\n"},
      {"project --range 0:0-0:10 -o x " + disc, 2,
       "kestrel: --range does not apply to a DISC: choose with --title and --chapters\n"},
      {"project --chapters 2-1 -o x " + disc, 2,
       "kestrel: --chapters needs A or A-B (chapter numbers, A at most B), got '2-1'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliResult r = RunKestrel(dir, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.said);
    EXPECT_EQ(FileNames(dir), std::vector<std::string>{}) << "something was written";
  }
}

}  // namespace
}  // namespace kestrel::testing

namespace kestrel::testing {
namespace {

// dvd_angles (tools/dvd_angles.py): one title, chapter 2 an angle block of
// three angles (each its own tone) interleaved in units of two VOBUs. Each angle's frames are
// those of the cells before interleaving, decoded from the plain VOB: cell
// A, the angle's own cell, cell B.
TEST(Disc, AnglesReadTheirInterleavedUnits) {
  const fs::path dir = TempDir("disc") / "angles";
  fs::create_directories(dir);
  const std::string folder = Q(FixturePath("dvd_angles")), image = Q(FixturePath("dvd_angles.iso"));
  for (const std::string& disc : {FixturePath("dvd_angles"), FixturePath("dvd_angles.iso")}) {
    EXPECT_NE(Capture(Q(KESTREL_BINARY) + " info " + Q(disc)).find("180 frames, 4:3, 3 angles (longest)"),
              std::string::npos);
    EXPECT_NE(Capture(Q(KESTREL_BINARY) + " info --json " + Q(disc)).find("\"frames\":180,\"angles\":3"),
              std::string::npos);
    EXPECT_EQ(ChapterLines(disc), "1 1 0 60\n1 2 60 60\n1 3 120 60\n");
  }
  const CliResult plain = RunKestrel(dir, "decode -o plain.y4m " + Q(FixturePath("dvd_angles") + ".plain.vob"));
  ASSERT_EQ(plain.code, 0) << plain.err;
  const std::vector<std::string> stored = Y4mFrames(dir / "plain.y4m");
  ASSERT_EQ(stored.size(), 300u);
  for (int angle = 1; angle <= 3; ++angle) {
    SCOPED_TRACE("angle " + std::to_string(angle));
    std::vector<std::string> expected = Slice(stored, 0, 60);
    for (const std::vector<std::string>& part : {Slice(stored, 60 * angle, 60 * angle + 60), Slice(stored, 240, 300)})
      expected.insert(expected.end(), part.begin(), part.end());
    const std::string choice = "--angle " + std::to_string(angle) + " ";
    for (const std::string& disc : {folder, image}) {
      const CliResult decoded = RunKestrel(dir, "decode " + choice + "-o angle.y4m " + disc);
      ASSERT_EQ(decoded.code, 0) << decoded.err;
      EXPECT_TRUE(Y4mFrames(dir / "angle.y4m") == expected) << disc;
      // A navigator (libdvdnav) playing the angle reads the same frames.
      ASSERT_EQ(Shell(Q(KESTREL_DVDNAV_PLAY) + " " + disc + " 1 " + std::to_string(angle) + " " +
                      Q((dir / "played.vob").string()) + " 2>/dev/null"),
                0);
      const CliResult played = RunKestrel(dir, "decode -o played.y4m played.vob");
      ASSERT_EQ(played.code, 0) << played.err;
      EXPECT_TRUE(Y4mFrames(dir / "played.y4m") == expected) << "libdvdnav plays other frames of " << disc;
    }
    // Through the project's pieces: the chapters join to the title, and
    // Save AVI on threads writes the frames served.
    const std::vector<std::string> whole = Served(dir, choice + image, "whole");
    EXPECT_EQ(whole.size(), 180u);
    EXPECT_TRUE(Served(dir, choice + folder, "folder") == whole) << "the folder serves other frames than the image";
    const CliResult direct = RunKestrel(dir, "serve --no-cache " + choice + "-o direct.y4m " + folder);
    ASSERT_EQ(direct.code, 0) << direct.err;
    EXPECT_TRUE(Y4mFrames(dir / "direct.y4m") == whole) << "serve DISC --angle serves other frames";
    std::vector<std::string> joined;
    for (const char* c : {"1", "2", "3"}) {
      const std::vector<std::string> part = Served(dir, choice + "--chapters " + c + " " + folder, "chapter");
      EXPECT_EQ(part.size(), 60u) << "chapter " << c;
      joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(joined == whole);
    // The angle's own audio: its units' packets (600, 800, 1000 Hz).
    const fs::path sound = dir / ("sound" + std::to_string(angle));
    fs::create_directories(sound);
    ASSERT_EQ(RunKestrel(sound, "project " + choice + "--chapters 2 --audio-track 1 -o s " + folder).code, 0);
    EXPECT_EQ(ToneHz(sound / "s en AC3 T01 2_0ch 96Kbps 48KHz.wav"), 400 + 200 * angle);
    const CliResult avi = RunKestrel(dir, "avi --threads 4 " + choice + "--chapters 2 -o a " + image);
    ASSERT_EQ(avi.code, 0) << avi.err;
    ASSERT_EQ(RunKestrel(dir, "project " + choice + "--chapters 2 -o chapter " + image).code, 0);
    ASSERT_EQ(RunKestrel(dir, "serve -o c2.y4m chapter.kpf").code, 0);
    EXPECT_TRUE(FrameHashes(dir / "a.01.avi") == FrameHashes(dir / "c2.y4m"));
  }
  // The angles differ where their block plays, and only there.
  EXPECT_FALSE(Slice(stored, 60, 120) == Slice(stored, 120, 180));
  EXPECT_FALSE(Slice(stored, 120, 180) == Slice(stored, 180, 240));

  struct Case {
    std::string args;
    int code;
    std::string said;
  } cases[] = {
      {"decode -o x.y4m " + folder, 0,
       "kestrel: note: title 1 of " + FixturePath("dvd_angles") +
           " (the longest; choose another with --title)\nkestrel: note: angle 1 of the 3 of title 1 (choose another "
           "with --angle)\n"},
      {"project --title 1 --angle 4 -o x " + image, 2, "kestrel: angle 4 is not in title 1: its angles are 1-3\n"},
      {"avi --title 1 --angle 0 -o x " + folder, 2, "kestrel: --angle needs a number from 1 to 99\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliResult r = RunKestrel(dir, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.said);
  }
}

// A navigation pack that does not chain the units of its cell stops the
// title with what was wrong, and nothing is written; a unit whose first
// VOBU does not name the next unit is still read through its last VOBU,
// as a player reads it.
TEST(Disc, BrokenUnitChainIsBadInput) {
  const fs::path dir = TempDir("disc") / "broken_units";
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  const fs::path disc = dir / "disc", vob = disc / "VIDEO_TS/VTS_01_1.VOB";
  fs::copy(FixturePath("dvd_angles"), disc, fs::copy_options::recursive);
  ASSERT_EQ(RunKestrel(dir, "decode --angle 2 -o good.y4m " + Q(disc.string())).code, 0);
  // Angle 2's first unit: its cell's first sector, from the IFO.
  const int first = std::atoi(
      Capture("python3 " + Q(std::string(KESTREL_SOURCE_DIR) + "/tools/fixture_tool.py") + " vts-scan " +
              Q((disc / "VIDEO_TS/VTS_01_0.IFO").string()) +
              " | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"pgcs\"][0][\"cells\"][2][\"first\"])'")
          .c_str());
  ASSERT_GT(first, 0);
  // Offsets into the unit's first navigation pack: the VOBU's end (DSI_GI),
  // the ILVU flags, the unit's end, the next unit's start (SML_PBI).
  constexpr int kVobuEnd = 0x40F, kFlags = 0x427, kUnitEnd = 0x429, kNext = 0x42D;
  struct Patch {
    int offset;
    std::string bytes;
  };
  struct Case {
    std::vector<Patch> patches;
    std::string said;  // empty: read as before
  } cases[] = {
      {{{kFlags, std::string(2, '\0')}}, "does not begin an interleaved unit"},
      {{{kUnitEnd, std::string("\0\x7f\xff\0", 4)}}, "ends at"},
      {{{kNext, std::string(4, '\0')}}, ""},
      {{{kNext, std::string(4, '\0')}, {kVobuEnd, std::string(4, '\0')}}, "names no next unit inside the cell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> original;
    for (const Patch& p : c.patches) {
      std::fstream f(vob, std::ios::in | std::ios::out | std::ios::binary);
      original.emplace_back(p.bytes.size(), '\0');
      f.seekg(static_cast<std::streamoff>(first) * 2048 + p.offset);
      f.read(original.back().data(), static_cast<std::streamsize>(p.bytes.size()));
      f.seekp(static_cast<std::streamoff>(first) * 2048 + p.offset);
      f.write(p.bytes.data(), static_cast<std::streamsize>(p.bytes.size()));
    }
    const CliResult r = RunKestrel(dir / "out", "decode --angle 2 -o x.y4m " + Q(disc.string()));
    if (c.said.empty()) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_TRUE(Y4mFrames(dir / "out/x.y4m") == Y4mFrames(dir / "good.y4m"));
      fs::remove(dir / "out/x.y4m");
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find("title 1 of " + disc.string() + " cannot be read: the interleaved cell 1 of VOB 3"),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    EXPECT_EQ(FileNames(dir / "out"), std::vector<std::string>{});
    for (size_t k = c.patches.size(); k-- > 0;) {
      std::fstream f(vob, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(first) * 2048 + c.patches[k].offset);
      f.write(original[k].data(), static_cast<std::streamsize>(original[k].size()));
    }
  }
}

}  // namespace
}  // namespace kestrel::testing

namespace kestrel::testing {
namespace {

// The project of a file, rewritten to list the file as pieces of four blocks
// (more pieces than whole files a list takes, as an angle of a long title
// gives): every position moved into its piece. The frames served are the
// same, and the pieces of the file share its descriptor.
TEST(Disc, ProjectOfManyPiecesServesTheFilesFrames) {
  const fs::path dir = TempDir("disc") / "pieces";
  fs::create_directories(dir);
  const std::string vob = FixturePath("dvd_angles") + ".plain.vob";
  const std::vector<std::string> whole = Served(dir, Q(vob), "whole");
  ASSERT_EQ(whole.size(), 300u);
  std::ifstream in(dir / "whole.kpf", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> lines;
  const std::string all = text.str();
  for (size_t at = 0, eol;; at = eol + 2) {
    eol = all.find("\r\n", at);
    lines.push_back(all.substr(at, eol == std::string::npos ? std::string::npos : eol - at));
    if (eol == std::string::npos) break;
  }
  ASSERT_EQ(lines[1], "1");
  constexpr int64_t kPiece = 4;
  const int64_t blocks = static_cast<int64_t>(fs::file_size(vob) / 2048);
  const int64_t count = (blocks + kPiece - 1) / kPiece;
  ASSERT_GT(count, 256);
  auto hex = [](int64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "%llX", static_cast<unsigned long long>(v));
    return std::string(b);
  };
  // Block b of the file: file index, block within the piece.
  auto moved = [&](int64_t b) {
    const int64_t f = std::min(b / kPiece, count - 1);
    return std::to_string(f) + "," + hex(b - f * kPiece);
  };
  std::string out = lines[0] + "\r\n" + std::to_string(count) + "\r\n";
  for (int64_t f = 0; f < count; ++f) {
    const std::string name = vob + "@" + hex(f * kPiece) + "+" + hex(std::min(kPiece, blocks - f * kPiece));
    out += std::to_string(name.size()) + " " + name + "\r\n";
  }
  int gops = 0;
  for (size_t i = 3; i < lines.size(); ++i) {
    std::string l = lines[i];
    if (l.rfind("Location=", 0) == 0) {
      unsigned f0, f1;
      unsigned long long b0, b1;
      ASSERT_EQ(std::sscanf(l.c_str(), "Location=%u,%llX,%u,%llX", &f0, &b0, &f1, &b1), 4) << l;
      l = "Location=" + moved(static_cast<int64_t>(b0)) + "," + moved(static_cast<int64_t>(b1));
    } else if (l.rfind("7 0 ", 0) == 0) {
      const size_t end = l.find(' ', 4);
      const std::string at = moved(std::stoll(l.substr(4, end - 4), nullptr, 16));
      l = "7 " + at.substr(0, at.find(',')) + " " + at.substr(at.find(',') + 1) + l.substr(end);
      ++gops;
    }
    out += l + (i + 1 < lines.size() ? "\r\n" : "");
  }
  ASSERT_GT(gops, 10);
  std::ofstream(dir / "pieces.kpf", std::ios::binary) << out;
  const CliResult served = RunKestrel(dir, "serve --threads 3 -o pieces.y4m pieces.kpf");
  ASSERT_EQ(served.code, 0) << served.err;
  EXPECT_TRUE(Y4mFrames(dir / "pieces.y4m") == whole);
}

}  // namespace
}  // namespace kestrel::testing
