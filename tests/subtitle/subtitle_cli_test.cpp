// Sub-pictures and captions written by the commands, checked against the
// frames the project serves: each served frame's pictures are known from its
// pixels (the fixtures count their pictures in luminance) and their source
// times from ffprobe, the events' source times from ffprobe on the fixture
// (spumux's units) or from ffmpeg's caption decoder; the pictures of the
// events come from ffmpeg drawing the written .idx/.sub.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/stream_bytes.h"
#include "common/test_program.h"
#include "fixture_paths.h"
#include "input/disc.h"
#include "subtitle/sub_picture.h"
#include "subtitle/vobsub_writer.h"

namespace kestrel::subtitle {
namespace {

using testing::Capture;
using testing::ReadFileText;

const std::string kBin = KESTREL_BINARY;

std::string Q(const std::string& s) { return kestrel_fixtures::ShellQuote(s); }

// Source times (s) of the pictures in display order, and whether each repeats its first field.
struct SourcePictures {
  std::vector<double> time;
  std::vector<int> repeat;
};
SourcePictures PicturesOf(const std::string& file) {
  SourcePictures s;
  std::istringstream in(
      Capture("ffprobe -v error -select_streams v -show_frames -show_entries "
              "frame=best_effort_timestamp_time,repeat_pict -of compact=p=0:nk=1 " +
              Q(file)));
  std::string line;
  const std::regex row(R"(^([0-9.]+)\|([0-9]+)(\|.*)?$)");
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_match(line, m, row)) s.time.push_back(std::stod(m[1])), s.repeat.push_back(std::stoi(m[2]));
  return s;
}

// Each served frame's source time: the time of its earlier field, the
// pictures named by the fields' luminance (16 + 4 * (n mod 55)).
std::vector<double> ServedFrameTimes(const std::string& project, const SourcePictures& src, double field,
                                     const std::string& serve_args = "") {
  const std::string y4m =
      Capture(Q(kBin) + " serve --format yuv420p --threads 1 " + serve_args + " -o - " + Q(project));
  std::vector<double> times;
  const size_t header_end = y4m.find('\n');
  int w = 0, h = 0;
  std::sscanf(y4m.c_str(), "YUV4MPEG2 W%d H%d", &w, &h);
  const size_t frame_bytes = static_cast<size_t>(w * h * 3 / 2);
  int64_t last = 0;
  auto picture = [&](int id) {  // the first n at or after the last one less two with n mod 55 == id
    int64_t n = std::max<int64_t>(last - 2, 0);
    while (n % 55 != id) ++n;
    return n;
  };
  for (size_t at = header_end + 1; at + 6 + frame_bytes <= y4m.size(); at += 6 + frame_bytes) {
    const uint8_t* y = reinterpret_cast<const uint8_t*>(y4m.data() + at + 6);
    int64_t id[2];
    for (int f = 0; f < 2; ++f) {
      double sum = 0;
      for (int r = f; r < h; r += 2)
        for (int x = 0; x < w; ++x) sum += y[r * w + x];
      id[f] = picture(static_cast<int>(std::lround((sum / (w * h / 2) - 16) / 4)) % 55);
    }
    const int64_t later = std::max(id[0], id[1]);
    if (later >= static_cast<int64_t>(src.time.size())) break;  // ffprobe may leave out the last picture
    times.push_back(id[0] == id[1] ? src.time[static_cast<size_t>(later)]
                                   : src.time[static_cast<size_t>(later)] - field);
    last = std::min(id[0], id[1]);
  }
  return times;
}

// The first frame whose source time is at or after t (times.size() if none).
int64_t FrameOf(const std::vector<double>& times, double t) {
  int64_t m = 0;
  while (m < static_cast<int64_t>(times.size()) && times[static_cast<size_t>(m)] < t - 0.001) ++m;
  return m;
}

struct Event {
  double start, end;  // seconds
};
std::vector<Event> EventsOf(const std::string& file, const std::string& stream) {
  std::vector<Event> events;
  // subtitle|pts|pts_time|format|start_display_time|end_display_time|num_rects
  std::istringstream in(Capture("ffprobe -v error -select_streams " + stream +
                                " -show_frames -show_entries frame=pts_time,end_display_time,num_rects "
                                "-of compact=p=0:nk=1 " +
                                Q(file)));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream l(line);
    for (std::string v; std::getline(l, v, '|');) f.push_back(v);
    if (f.size() < 7 || f[0] != "subtitle" || std::stoi(f[6]) == 0) continue;
    events.push_back({std::stod(f[2]), std::stod(f[2]) + std::stod(f[5]) / 1000});
  }
  return events;
}

// The block of the n-th GOP line of a project.
std::string GopBlock(const std::string& kpf, int n) {
  std::istringstream in(ReadFileText(kpf));
  std::string line;
  int k = 0;
  while (std::getline(in, line))
    if (line.rfind("7 ", 0) == 0 && k++ == n) {
      std::istringstream l(line);
      std::string seven, file, block;
      l >> seven >> file >> block;
      return file + ":" + block;
    }
  return "";
}

// The units of a .sub: a PES with a time stamp begins one, the packs after
// it without one continue it, up to the unit's size.
std::vector<std::vector<uint8_t>> UnitsOfSub(const std::string& sub) {
  std::vector<std::vector<uint8_t>> units;
  for (size_t at = 0; at + 2048 <= sub.size(); at += 2048) {
    const uint8_t* pack = reinterpret_cast<const uint8_t*>(sub.data()) + at;
    const uint8_t* pes = pack + 14 + (pack[13] & 7);
    if (pes[3] != 0xBD) continue;
    const uint8_t* payload = pes + 9 + pes[8] + 1;  // after the substream byte
    const uint8_t* end = pes + 6 + ((pes[4] << 8) | pes[5]);
    if (pes[7] & 0x80) units.emplace_back();
    if (!units.empty()) units.back().insert(units.back().end(), payload, end);
  }
  for (std::vector<uint8_t>& u : units)
    if (u.size() >= 2) u.resize(std::min(u.size(), static_cast<size_t>((u[0] << 8) | u[1])));
  return units;
}

const std::string kWhite = [] {
  std::string p = "ffffff";
  for (int k = 1; k < 16; ++k) p += ",ffffff";
  return p;
}();

struct Box {
  int x, y, w, h;
  bool stripes = false;  // only its odd columns are lit
  bool Lit(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h && (!stripes || px % 2); }
};

struct SubCase {
  const char* name;
  const char* fixture;
  const char* source;  // the program stream ffprobe reads the pictures and events from; nullptr: the fixture
  const char* settings;
  int stream;
  int range_gops[2];  // GOP lines of the whole project the range runs between; -1 for the ends
  std::vector<bool> forced;
  std::vector<Box> boxes;
  bool clipped_start, clipped_end;
};

TEST(SubtitleCommands, SubPicturesLieOnTheServedFrames) {
  const SubCase cases[] = {
      {"interlaced, stream 0, forced second",
       "vob_subs.vob",
       nullptr,
       "",
       0,
       {-1, -1},
       {false, true},
       {{40, 180, 200, 30}, {60, 20, 100, 20}},
       false,
       false},
      {"interlaced, stream 1", "vob_subs.vob", nullptr, "", 1, {-1, -1}, {false}, {{200, 100, 80, 40}}, false, false},
      {"range cut inside both units",
       "vob_subs.vob",
       nullptr,
       "",
       0,
       {2, 6},
       {false, true},
       {{40, 180, 200, 30}, {60, 20, 100, 20}},
       true,
       true},
      {"3:2 pulldown paired",
       "vob_subs_film.vob",
       nullptr,
       "",
       0,
       {-1, -1},
       {false, false},
       {{40, 400, 200, 30}, {60, 20, 100, 20}},
       false,
       false},
      {"Forced FILM",
       "vob_subs_film.vob",
       nullptr,
       "--set Field_Operation=1",
       0,
       {-1, -1},
       {false, false},
       {{40, 400, 200, 30}, {60, 20, 100, 20}},
       false,
       false},
      // A unit over several packets, and transport streams in both layouts.
      {"striped unit of several packs",
       "vob_subs_striped.vob",
       nullptr,
       "",
       0,
       {-1, -1},
       {false, false},
       {{40, 150, 200, 60, true}, {60, 20, 100, 20}},
       false,
       false},
      {"transport stream as ffmpeg writes it",
       "ts_subs_ffmpeg.ts",
       "vob_subs_striped.vob",
       "",
       0,
       {-1, -1},
       {false, false},
       {{40, 150, 200, 60, true}, {60, 20, 100, 20}},
       false,
       false},
      {"transport stream as ffmpeg writes it, stream 1",
       "ts_subs_ffmpeg.ts",
       "vob_subs_striped.vob",
       "",
       1,
       {-1, -1},
       {false},
       {{200, 100, 80, 40}},
       false,
       false},
      {"transport stream of PES with the substream byte, range cut",
       "ts_subs_pes.ts",
       "vob_subs_striped.vob",
       "",
       0,
       {2, 6},
       {false, false},
       {{40, 150, 200, 60, true}, {60, 20, 100, 20}},
       true,
       true},
      {"transport stream of PES with the substream byte, stream 1",
       "ts_subs_pes.ts",
       "vob_subs_striped.vob",
       "",
       1,
       {-1, -1},
       {false},
       {{200, 100, 80, 40}},
       false,
       false},
  };
  const auto dir = testing::TempDir("subtitle-cli");
  int n = 0;
  for (const SubCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = FixturePath(c.fixture);
    const std::string base = (dir / ("s" + std::to_string(n++))).string();
    std::string range;
    if (c.range_gops[0] >= 0) {
      ASSERT_EQ(testing::Shell(Q(kBin) + " project -o " + Q(base + "_whole") + " " + Q(input) + " >/dev/null"), 0);
      range = " --range " + GopBlock(base + "_whole.kpf", c.range_gops[0]) + "-" +
              GopBlock(base + "_whole.kpf", c.range_gops[1]);
    }
    ASSERT_EQ(testing::Shell(Q(kBin) + " project " + c.settings + range + " --subs " + std::to_string(c.stream) +
                             " -o " + Q(base) + " " + Q(input)),
              0);
    const std::string pair = base + " und " + std::to_string(c.stream);
    const bool film = std::string(c.settings).find("Field_Operation=1") != std::string::npos;
    const double frame = film ? 1001.0 / 24000 : 1001.0 / 30000;
    // A transport stream's pictures and units are the program stream's it was made from.
    const std::string source = c.source ? FixturePath(c.source) : input;
    const SourcePictures src = PicturesOf(source);
    const std::vector<double> served = ServedFrameTimes(base + ".kpf", src, 1001.0 / 60000);
    ASSERT_FALSE(served.empty());
    const std::vector<Event> want = EventsOf(source, "s:" + std::to_string(c.stream));
    const std::vector<Event> got = EventsOf(pair + ".idx", "s:0");
    ASSERT_EQ(got.size(), c.boxes.size());
    ASSERT_EQ(want.size(), c.boxes.size());
    for (size_t e = 0; e < got.size(); ++e) {
      SCOPED_TRACE("event " + std::to_string(e));
      // The written times are frame times: frame m at m * frame.
      const int64_t first = std::lround(std::ceil(got[e].start / frame - 1e-6));
      const int64_t gone = std::lround(std::ceil(got[e].end / frame - 1e-6));
      EXPECT_EQ(first, FrameOf(served, want[e].start));
      EXPECT_EQ(std::min<int64_t>(gone, static_cast<int64_t>(served.size())), FrameOf(served, want[e].end));
      if (e == 0) EXPECT_EQ(c.clipped_start, served[0] > want[e].start);
      if (e + 1 == got.size()) EXPECT_EQ(c.clipped_end, served.back() + frame < want[e].end);
      // ffmpeg draws the written unit where spumux was told to put it (in
      // white: spumux's colours name palette entries of a disc that has none here).
      const double at = (first + 0.5) * frame;
      const Box& b = c.boxes[e];
      int w = 0, h = 0;
      std::sscanf(ReadFileText(pair + ".idx").c_str() + ReadFileText(pair + ".idx").find("size:"), "size: %dx%d", &w,
                  &h);
      const std::string raw = Capture("ffmpeg -v error -f lavfi -i color=black:s=" + std::to_string(w) + "x" +
                                      std::to_string(h) + ":r=100:d=" + std::to_string(at + 1) + " -palette " + kWhite +
                                      " -i " + Q(pair + ".idx") + " -filter_complex '[0][1:s]overlay' -ss " +
                                      std::to_string(at) + " -frames:v 1 -f rawvideo -pix_fmt gray - 2>/dev/null");
      ASSERT_EQ(raw.size(), static_cast<size_t>(w * h));
      int misplaced = 0, lit = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const bool on = static_cast<uint8_t>(raw[static_cast<size_t>(y * w + x)]) > 128;
          lit += on;
          misplaced += on != b.Lit(x, y);
        }
      EXPECT_EQ(lit, b.stripes ? b.w * b.h / 2 : b.w * b.h);
      EXPECT_EQ(misplaced, 0);
    }
    // The forced flags as spumux set them, read back from the .sub.
    const std::vector<std::vector<uint8_t>> units = UnitsOfSub(ReadFileText(pair + ".sub"));
    ASSERT_EQ(units.size(), c.forced.size());
    for (size_t e = 0; e < c.forced.size(); ++e) {
      SpuInfo info;
      ASSERT_EQ(ParseSubPicture(units[e], &info), SpuError::kNone);
      EXPECT_EQ(info.forced, c.forced[e]);
    }
  }
}

struct Srt {
  double start, end;
  std::string text;
};
std::vector<Srt> ReadSrt(const std::string& text) {
  std::vector<Srt> out;
  std::istringstream in(text);
  std::string line;
  const std::regex times(R"((\d+):(\d+):(\d+),(\d+) --> (\d+):(\d+):(\d+),(\d+))");
  const std::regex tags(R"(<[^>]*>|\{[^}]*\})");
  std::smatch m;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!std::regex_search(line, m, times)) continue;
    auto sec = [&](int i) {
      return std::stoi(m[i]) * 3600.0 + std::stoi(m[i + 1]) * 60.0 + std::stoi(m[i + 2]) + std::stoi(m[i + 3]) / 1000.0;
    };
    Srt s{sec(1), sec(5), ""};
    while (std::getline(in, line) && !line.empty() && line != "\r") {
      if (line.back() == '\r') line.pop_back();
      s.text += (s.text.empty() ? "" : "\n") + std::regex_replace(line, tags, "");
    }
    out.push_back(s);
  }
  return out;
}

TEST(SubtitleCommands, CaptionsOfBothLayoutsAsFfmpegDecodesThem) {
  // ffmpeg hands a GOP's DVD caption data to its first picture, so its
  // times for that layout are off by up to a GOP; the ATSC stream carries
  // the same pairs on the same pictures and is the reference for both.
  const std::string atsc = FixturePath("es_cc_atsc.m2v");
  const std::vector<Srt> ref =
      ReadSrt(Capture("ffmpeg -v error -f lavfi -i " + Q("movie=" + atsc + "[out0+subcc]") + " -map 0:1 -f srt -"));
  ASSERT_EQ(ref.size(), 4u);
  const auto dir = testing::TempDir("subtitle-cc");
  const SourcePictures src = PicturesOf(atsc);
  struct Case {
    const char* fixture;
    int range_gop;  // -1 for the whole stream
  } cases[] = {{"es_cc_atsc.m2v", -1}, {"es_cc_dvd.m2v", -1}, {"es_cc_atsc.m2v", 1}, {"es_cc_dvd.m2v", 1},
               {"es_cc_atsc.m2v", 5},  {"es_cc_dvd.m2v", 5},  {"ts_cc_atsc.ts", -1}, {"ts_cc_atsc.ts", 5}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " from GOP " + std::to_string(c.range_gop));
    const std::string input = FixturePath(c.fixture);
    const std::string base = (dir / ("c" + std::to_string(n++))).string();
    std::string range;
    if (c.range_gop >= 0) {
      ASSERT_EQ(testing::Shell(Q(kBin) + " project -o " + Q(base + "_whole") + " " + Q(input) + " >/dev/null"), 0);
      const std::string end = GopBlock(base + "_whole.kpf", c.range_gop + 3);
      range = " --range " + GopBlock(base + "_whole.kpf", c.range_gop) + "-" + end;
    }
    ASSERT_EQ(testing::Shell(Q(kBin) + " project" + range + " --captions srt -o " + Q(base) + " " + Q(input) +
                             " 2>/dev/null"),
              0);
    const std::vector<double> served = ServedFrameTimes(base + ".kpf", src, 1001.0 / 60000);
    ASSERT_FALSE(served.empty());
    // ffmpeg's caption times count from the stream's first picture.
    const double zero = served[0] - src.time[0], last = served.back() - src.time[0] + 1001.0 / 30000;
    std::vector<Srt> want;
    for (const Srt& r : ref)
      if (r.end > zero + 0.002 && r.start < last - 0.002)
        want.push_back({std::max(r.start, zero) - zero, std::min(r.end, last) - zero, r.text});
    // CC3, in the second field: FIELD TWO from the stream's picture 39 to 90.
    const double frame = 1001.0 / 30000;
    if (90 * frame > zero + 0.002 && 39 * frame < last - 0.002)
      want.push_back({std::max(39 * frame, zero) - zero, std::min(90 * frame, last) - zero, "FIELD TWO"});
    std::vector<Srt> got = ReadSrt(ReadFileText(base + ".srt"));
    const std::vector<Srt> cc3 = ReadSrt(ReadFileText(base + ".CC3.srt"));
    got.insert(got.end(), cc3.begin(), cc3.end());
    EXPECT_FALSE(std::filesystem::exists(base + ".CC2.srt"));  // no captions there: no file
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].text, want[k].text);
      EXPECT_NEAR(got[k].start, want[k].start, 0.0021);
      EXPECT_NEAR(got[k].end, want[k].end, 0.0021);
    }
  }
}

TEST(SubtitleCommands, SccCarriesTheCodesAtTheirFrames) {
  const auto dir = testing::TempDir("subtitle-scc");
  const std::string base = (dir / "c").string();
  ASSERT_EQ(
      testing::Shell(Q(kBin) + " decode --captions scc -o " + Q(base + ".y4m") + " " + Q(FixturePath("es_cc_dvd.m2v"))),
      0);
  const std::string scc = ReadFileText(base + ".scc");
  // The pop-on caption's codes from picture 10 on, the erase at 60, the
  // roll-up from 70, the last erase at 110.
  EXPECT_EQ(scc.substr(0, 20), "Scenarist_SCC V1.0\n\n");
  EXPECT_NE(scc.find("00:00:00;10\t9420 9420 94ae 94ae 9470 9470 c845 4c4c 4f20 574f 524c c480 942f 942f\n"),
            std::string::npos)
      << scc;
  EXPECT_NE(scc.find("00:00:02;00\t942c 942c\n"), std::string::npos);
  EXPECT_NE(scc.find("00:00:02;10\t9425 9425 94ad 94ad"), std::string::npos);
  EXPECT_NE(scc.find("00:00:03;20\t942c 942c\n"), std::string::npos);
}

// From a disc the title's streams have their languages (a file per
// language, --subs LL) and the program chain's palette.
TEST(SubtitleCommands, DiscTitleGivesLanguageAndPalette) {
  const auto dir = testing::TempDir("subtitle-disc");
  const std::string disc_path = FixturePath("dvd_disc");
  const std::string base = (dir / "t").string();
  ASSERT_EQ(testing::Shell(Q(kBin) + " project --title 1 --subs en -o " + Q(base) + " " + Q(disc_path)), 0);
  const std::string idx = ReadFileText(base + " en 0.idx");
  EXPECT_NE(idx.find("id: en, index: 0\n"), std::string::npos) << idx;
  EXPECT_NE(idx.find("timestamp: 00:00:00:500, filepos: 000000000\n"), std::string::npos) << idx;
  Disc disc;
  std::vector<std::string> vobs;
  std::string err;
  ASSERT_EQ(OpenDisc(disc_path, &disc, &vobs, &err), DiscStatus::kOk) << err;
  const DiscTitle* title = disc.Title(1);
  ASSERT_NE(title, nullptr);
  std::string palette = "palette: ";
  char entry[16];
  for (int k = 0; k < 16; ++k) {
    std::snprintf(entry, sizeof entry, "%s%06x", k ? ", " : "", RgbOfYcrcb(title->palette[k]));
    palette += entry;
  }
  EXPECT_NE(idx.find(palette + "\n"), std::string::npos) << idx;
  EXPECT_NE(testing::Shell(Q(kBin) + " project --title 1 --subs fr -o " + Q(base + "f") + " " + Q(disc_path) +
                           " 2>/dev/null"),
            0);
  // Chapters cut out of the title: the unit (title frames 15 to 59) clipped
  // to chapter 2 (frames 28 to 57) and chapter 3 (58 on).
  const struct {
    int chapter;
    int64_t frames;
  } chapters[] = {{2, 30}, {3, 2}};
  for (const auto& c : chapters) {
    SCOPED_TRACE(c.chapter);
    const std::string cb = base + "c" + std::to_string(c.chapter);
    ASSERT_EQ(testing::Shell(Q(kBin) + " project --title 1 --chapters " + std::to_string(c.chapter) + " --subs 0 -o " +
                             Q(cb) + " " + Q(disc_path) + " 2>/dev/null"),
              0);
    EXPECT_NE(ReadFileText(cb + " en 0.idx").find("timestamp: 00:00:00:000, filepos: 000000000\n"), std::string::npos);
    const std::string sub = ReadFileText(cb + " en 0.sub");
    ASSERT_GE(sub.size(), 2048u);
    const uint8_t* pes = reinterpret_cast<const uint8_t*>(sub.data()) + 14;
    const uint8_t* unit = pes + 9 + pes[8] + 1;
    SpuInfo info;
    ASSERT_EQ(ParseSubPicture({unit, static_cast<size_t>((unit[0] << 8) | unit[1])}, &info), SpuError::kNone);
    EXPECT_EQ(std::lround(std::ceil(info.stop_delay / 3003.0)), c.frames);
  }
}

// A damaged unit is left out with a warning; the others and the run stay.
TEST(SubtitleCommands, DamagedUnitIsSkippedWithAWarning) {
  const auto dir = testing::TempDir("subtitle-damaged");
  const std::string plain_bytes = ReadFileText(FixturePath("vob_subs.vob"));
  const std::string bytes = kestrel_test::DamageFirstSubPictureUnit(plain_bytes, 0);
  ASSERT_NE(bytes, plain_bytes);
  const std::string input = (dir / "damaged.vob").string();
  testing::WriteFile(input, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  const std::string base = (dir / "d").string();
  const std::string err = Capture(Q(kBin) + " project --subs 0 -o " + Q(base) + " " + Q(input) + " 2>&1 >/dev/null");
  EXPECT_NE(err.find("sub-picture stream 0: 1 damaged unit skipped"), std::string::npos) << err;
  const std::string idx = ReadFileText(base + " und 0.idx");
  EXPECT_EQ(idx.find("timestamp: 00:00:00:500"), std::string::npos);
  EXPECT_NE(idx.find("timestamp: 00:00:02:002, filepos: 000000000\n"), std::string::npos) << idx;
  EXPECT_EQ(ReadFileText(base + ".kpf"), [&] {
    testing::Shell(Q(kBin) + " project -o " + Q(base + "_plain") + " " + Q(input) + " 2>/dev/null");
    std::string plain = ReadFileText(base + "_plain.kpf");
    return plain;
  }());
  // serve --burn draws the others and says so too.
  const std::string served =
      Capture(Q(kBin) + " serve --burn 0 -o " + Q(base + ".y4m") + " " + Q(base + ".kpf") + " 2>&1 >/dev/null");
  EXPECT_NE(served.find("sub-picture stream 0: 1 damaged unit skipped"), std::string::npos) << served;
}

// serve --burn and avi --burn: the frames change exactly inside each unit's
// box (moved by the clip, scaled by the resize) on exactly the frames --subs
// times it to, in every format they are written in.
TEST(SubtitleCommands, BurnDrawsTheUnitsOnTheirFrames) {
  const auto dir = testing::TempDir("subtitle-burn");
  const std::string base = (dir / "b").string();
  ASSERT_EQ(testing::Shell(Q(kBin) + " project --subs 0 -o " + Q(base) + " " + Q(FixturePath("vob_subs.vob"))), 0);
  // Picture_Size: clip top, bottom, left, right, then the width and height reductions.
  int ps[6] = {};
  const std::string kpf = ReadFileText(base + ".kpf");
  std::sscanf(kpf.c_str() + kpf.find("Picture_Size="), "Picture_Size=%d,%d,%d,%d,%d,%d", &ps[0], &ps[1], &ps[2], &ps[3],
              &ps[4], &ps[5]);
  const std::vector<Event> events = EventsOf(base + " und 0.idx", "s:0");
  ASSERT_EQ(events.size(), 2u);
  const double sx = (352.0 - ps[2] - ps[3] - ps[4]) / (352.0 - ps[2] - ps[3]);
  const double sy = (240.0 - ps[0] - ps[1] - ps[5]) / (240.0 - ps[0] - ps[1]);
  auto scaled = [&](Box b) {
    const int x0 = static_cast<int>(std::floor((b.x - ps[2]) * sx)),
              y0 = static_cast<int>(std::floor((b.y - ps[0]) * sy));
    const int x1 = static_cast<int>(std::ceil((b.x + b.w - ps[2]) * sx));
    const int y1 = static_cast<int>(std::ceil((b.y + b.h - ps[0]) * sy));
    return Box{x0, y0, x1 - x0, y1 - y0};
  };
  const Box boxes[2] = {scaled({40, 180, 200, 30}), scaled({60, 20, 100, 20})};
  const double frame = 1001.0 / 30000;
  // Each way of burning, and the same without, read back as grey frames by ffmpeg.
  const std::string d = Q(dir.string()) + "/";
  const std::string serve = Q(kBin) + " serve --threads 2 -o - " + Q(base + ".kpf");
  const std::string input = Q(FixturePath("vob_subs.vob"));
  auto avi = [&](const std::string& options, const char* out) {
    return Q(kBin) + " avi " + options + " -o " + d + "a " + input + " && mv " + d + "a.01.avi " + d + out;
  };
  struct Way {
    const char* name;
    std::string make_plain, make_burned;  // commands writing plain.out and burned.out
    std::string read;                     // ffmpeg's options for them
  };
  const Way ways[] = {
      {"serve yuv422p", serve + " >" + d + "plain.out", serve + " --burn 0 >" + d + "burned.out", ""},
      {"serve yuv420p", serve + " --format yuv420p >" + d + "plain.out",
       serve + " --format yuv420p --burn 0 >" + d + "burned.out", ""},
      {"serve rgb24", serve + " --format rgb24 >" + d + "plain.out",
       serve + " --format rgb24 --burn 0 >" + d + "burned.out", "-f rawvideo -pix_fmt rgb24 -s 352x216"},
      {"avi YUY2 on threads", avi("--threads 2", "plain.out"), avi("--threads 2 --burn 0", "burned.out"), "-f avi"},
      {"avi RGB, one thread asked", avi("--threads 1 --set Store_Flag=1", "plain.out"),
       avi("--threads 1 --set Store_Flag=1 --burn 0", "burned.out"), "-f avi"},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    ASSERT_EQ(testing::Shell("(" + way.make_plain + ") 2>/dev/null"), 0);
    ASSERT_EQ(testing::Shell("(" + way.make_burned + ") 2>/dev/null"), 0);
    auto grey = [&](const char* file) {
      return Capture("ffmpeg -v error " + way.read + " -i " + d + file + " -f rawvideo -pix_fmt gray -");
    };
    const std::string plain = grey("plain.out"), burned = grey("burned.out");
    ASSERT_EQ(plain.size(), burned.size());
    const int w = 352, h = 216;
    ASSERT_GT(plain.size(), 0u);
    ASSERT_EQ(plain.size() % static_cast<size_t>(w * h), 0u);
    int64_t drawn_frames = 0;
    for (int64_t n = 0; static_cast<size_t>((n + 1) * w * h) <= plain.size(); ++n) {
      const size_t at = static_cast<size_t>(n * w * h);
      const double t = n * frame;
      const Box* want = nullptr;
      for (size_t e = 0; e < 2; ++e)
        if (t >= events[e].start - 0.001 && t < events[e].end - 0.001) want = &boxes[e];
      int changed = 0, outside = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const size_t k = at + static_cast<size_t>(y * w + x);
          if (plain[k] == burned[k]) continue;
          ++changed;
          outside += !want || !(x >= want->x && x < want->x + want->w && y >= want->y && y < want->y + want->h);
        }
      EXPECT_EQ(outside, 0) << "frame " << n;
      if (want) {
        ++drawn_frames;
        EXPECT_GE(changed, want->w * want->h * 9 / 10) << "frame " << n;
        // Opaque palette entry 0 (black) in the box.
        const size_t centre = at + static_cast<size_t>((want->y + want->h / 2) * w + want->x + want->w / 2);
        EXPECT_LE(static_cast<uint8_t>(burned[centre]), 20) << "frame " << n;
      }
    }
    EXPECT_EQ(drawn_frames, std::lround((events[0].end - events[0].start) / frame) +
                                std::lround((events[1].end - events[1].start) / frame));
  }
  EXPECT_NE(testing::Shell(Q(kBin) + " serve --burn 5 -o /dev/null " + Q(base + ".kpf") + " 2>/dev/null"), 0);
}

// info --json of a plain input: the sub-picture streams found (as ffprobe
// finds them in the fixture) and the layout the captions were written in.
TEST(SubtitleCommands, InfoJsonListsSubPicturesAndCaptions) {
  auto listed = [](const std::string& input) {
    return Capture(Q(kBin) + " info --json " + Q(input) +
                   " | python3 -c 'import json,sys\nfor t in json.load(sys.stdin)[\"titles\"]:\n"
                   " print(\" \".join(\"%d:%s:%s\" % (s[\"number\"], s[\"language\"], s[\"stream_id\"])"
                   " for s in t[\"subtitles\"]), t[\"captions\"])'");
  };
  auto ffprobe_ids = [](const std::string& input) {
    std::istringstream in(
        Capture("ffprobe -v error -select_streams s -show_entries stream=id,codec_name -of csv=p=0 " + Q(input)));
    std::string ids, line;
    while (std::getline(in, line)) {
      const size_t comma = line.find(',');
      if (comma == std::string::npos || line.substr(0, comma) != "dvd_subtitle") continue;
      const int id = std::stoi(line.substr(comma + 1), nullptr, 16);
      char entry[32];
      std::snprintf(entry, sizeof entry, "%s%d::0x%02X", ids.empty() ? "" : " ", id - 0x1F, id);
      ids += entry;
    }
    return ids;
  };
  const struct {
    const char* fixture;
    const char* source;    // the program stream of its sub-pictures, for ffprobe (nullptr: itself)
    const char* captions;  // as the fixture writer put them
  } cases[] = {
      {"vob_subs.vob", nullptr, "none"},
      {"vob_subs_film.vob", nullptr, "none"},
      {"es_cc_dvd.m2v", nullptr, "dvd"},
      {"es_cc_atsc.m2v", nullptr, "atsc"},
      {"vob_ac3.vob", nullptr, "none"},
      {"ts_subs_ffmpeg.ts", "vob_subs_striped.vob", "none"},
      {"ts_subs_pes.ts", "vob_subs_striped.vob", "none"},
      {"ts_default_pids.ts", nullptr, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string input = FixturePath(c.fixture);
    EXPECT_EQ(listed(input), ffprobe_ids(c.source ? FixturePath(c.source) : input) + " " + c.captions + "\n");
  }
  // A disc title's streams come from its IFO, which declares no line 21 captions here.
  EXPECT_EQ(listed(FixturePath("dvd_disc")), "1:en:0x20 none\n1:en:0x20 none\n none\n none\n none\n");
}

// A transport stream made of a program stream burns its units onto the
// same frames, byte for byte, as the program stream does.
TEST(SubtitleCommands, TransportStreamBurnsAsItsProgramStream) {
  const auto dir = testing::TempDir("subtitle-ts-burn");
  auto burned = [&](const std::string& fixture, int stream) {
    const std::string base = (dir / fixture).string();
    EXPECT_EQ(testing::Shell(Q(kBin) + " project -o " + Q(base) + " " + Q(FixturePath(fixture)) + " 2>/dev/null"), 0);
    return Capture(Q(kBin) + " serve --threads 2 --burn " + std::to_string(stream) + " -o - " + Q(base + ".kpf"));
  };
  for (int stream : {0, 1}) {
    SCOPED_TRACE(stream);
    const std::string want = burned("vob_subs_striped.vob", stream);
    ASSERT_GT(want.size(), 100000u);
    ASSERT_NE(want, Capture(Q(kBin) + " serve --threads 2 -o - " + Q((dir / "vob_subs_striped.vob.kpf").string())));
    for (const char* ts : {"ts_subs_ffmpeg.ts", "ts_subs_pes.ts"}) EXPECT_TRUE(burned(ts, stream) == want) << ts;
  }
}

// serve --burn on every way of serving: each unit is drawn from the first
// served frame at or after its start to the last before the first at or
// after its end, the frames known by their pixels.
TEST(SubtitleCommands, BurnedUnitsLieOnTheServedFramesOfEachWayOfServing) {
  const struct {
    const char* name;
    const char* fixture;
    const char* project_args;
    const char* serve_args;
  } cases[] = {
      {"paired frames", "vob_subs.vob", "", ""},
      {"a frame window", "vob_subs.vob", "", "--frames 20-80"},
      {"--from and --to across both units", "vob_subs_film.vob", "", "--from 1.5 --to 3.0"},
      {"3:2 pulldown paired", "vob_subs_film.vob", "", ""},
      {"one frame a picture (--vfr)", "vob_subs_film.vob", "", "--vfr"},
      {"one frame a picture of interlaced video", "vob_subs.vob", "", "--vfr --frames 10-100"},
      {"Forced FILM", "vob_subs_film.vob", "--set Field_Operation=1", ""},
  };
  const auto dir = testing::TempDir("subtitle-burn-ways");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = FixturePath(c.fixture);
    const std::string base = (dir / ("w" + std::to_string(n++))).string();
    ASSERT_EQ(testing::Shell(Q(kBin) + " project " + c.project_args + " -o " + Q(base) + " " + Q(input)), 0);
    const SourcePictures src = PicturesOf(input);
    const std::vector<double> served = ServedFrameTimes(base + ".kpf", src, 1001.0 / 60000, c.serve_args);
    ASSERT_GT(served.size(), 10u);
    // The luminance of the frames with and without the units, compared frame by frame.
    auto luma = [&](const std::string& more) {
      const std::string y4m = Capture(Q(kBin) + " serve --format yuv420p --threads 2 " + c.serve_args + " " + more +
                                      " -o - " + Q(base + ".kpf"));
      int w = 0, h = 0;
      std::sscanf(y4m.c_str(), "YUV4MPEG2 W%d H%d", &w, &h);
      std::vector<std::string> frames;
      const size_t bytes = static_cast<size_t>(w * h * 3 / 2);
      for (size_t at = y4m.find('\n') + 1; at + 6 + bytes <= y4m.size(); at += 6 + bytes)
        frames.push_back(y4m.substr(at + 6, static_cast<size_t>(w * h)));
      return frames;
    };
    const std::vector<std::string> plain = luma(""), burned = luma("--burn 0");
    ASSERT_EQ(plain.size(), burned.size());
    ASSERT_GE(plain.size(), served.size());
    std::vector<bool> want(served.size(), false);
    for (const Event& e : EventsOf(input, "s:0"))
      for (int64_t f = FrameOf(served, e.start); f < FrameOf(served, e.end); ++f) want[static_cast<size_t>(f)] = true;
    int64_t drawn = 0;
    for (size_t f = 0; f < served.size(); ++f) {
      EXPECT_EQ(plain[f] != burned[f], want[f]) << "frame " << f;
      drawn += want[f];
    }
    EXPECT_GT(drawn, 10);
  }
}

// A disc title that plays its cells out of order or twice. Each run of
// cells in storage order is a piece of the title (PATH@FIRST+COUNT in the
// project); a unit belongs to the piece its packet lies in (a player reads
// it there) and is shown on that piece's frames whose source time lies in
// its display, as ffprobe reads the VOB. The frames are known by their
// luminance (16 + 2n for picture n), their source times from ffprobe.
TEST(SubtitleCommands, SubPicturesOfReorderedAndReplayedCellsLieOnTheirPlayedFrames) {
  const std::string disc = FixturePath("dvd_subs_disc");
  const std::string vob = disc + "/VIDEO_TS/VTS_01_1.VOB";
  const SourcePictures src = PicturesOf(vob);
  ASSERT_EQ(src.time.size(), 90u);
  const std::vector<Event> probed = EventsOf(vob, "s:0");
  // Each unit (one packet each here): the block it lies in, and its display
  // from the PES time stamp and the dates of its start and stop commands,
  // exact where ffprobe gives whole milliseconds.
  std::vector<int64_t> unit_block;
  std::vector<Event> events;
  {
    const std::vector<uint8_t> d = kestrel_test::ReadBytes(vob);
    for (size_t b = 0; (b + 1) * 2048 <= d.size(); ++b) {
      const uint8_t* pack = d.data() + b * 2048;
      for (size_t at = 14 + (pack[13] & 7); at + 10 <= 2048 && pack[at] == 0 && pack[at + 1] == 0 && pack[at + 2] == 1;
           at += 6 + ((pack[at + 4] << 8) | pack[at + 5])) {
        const uint8_t* pes = pack + at;
        if (pes[3] != 0xBD || pes[9 + pes[8]] != 0x20 || !(pes[7] & 0x80)) continue;
        const int64_t pts =
            (int64_t{pes[9] & 0x0E} << 29) | (pes[10] << 22) | ((pes[11] >> 1) << 15) | (pes[12] << 7) | (pes[13] >> 1);
        const uint8_t* unit = pes + 9 + pes[8] + 1;
        const int size = (unit[0] << 8) | unit[1];
        int start = -1, stop = -1;
        for (int seq = (unit[2] << 8) | unit[3], hops = 0; seq + 4 < size && hops < 8; ++hops) {
          const int date = (unit[seq] << 8) | unit[seq + 1], next = (unit[seq + 2] << 8) | unit[seq + 3];
          for (int c = seq + 4; c < size && unit[c] != 0xFF; ++c) {
            if (unit[c] == 0x01) start = date;
            if (unit[c] == 0x02) stop = date;
            if (unit[c] == 0x03 || unit[c] == 0x04) c += 2;  // colours, contrast
            if (unit[c] == 0x05) c += 6;                     // area
            if (unit[c] == 0x06) c += 4;                     // field offsets
          }
          if (next == seq) break;
          seq = next;
        }
        ASSERT_GE(start, 0);
        ASSERT_GT(stop, start);
        unit_block.push_back(static_cast<int64_t>(b));
        events.push_back({(pts + start * 1024) / 90000.0, (pts + stop * 1024) / 90000.0});
      }
    }
  }
  ASSERT_EQ(events.size(), 2u);
  ASSERT_EQ(probed.size(), events.size());
  for (size_t u = 0; u < events.size(); ++u) {
    EXPECT_NEAR(events[u].start, probed[u].start, 1e-6);
    EXPECT_NEAR(events[u].end, probed[u].end, 0.001);
  }
  const double frame = 1001.0 / 30000;
  const auto dir = testing::TempDir("subtitle-cells");
  const struct {
    const char* choice;
    int drawn;  // frames with a unit on them, for a check of the case itself
  } cases[] = {
      {"--title 1", 30 + 19},            // cells 1, 2, 3
      {"--title 2", 30},                 // cells 1, 2, 1: the unit of cell 3 is not played
      {"--title 3", 19 + 30},            // cells 3, 1, 2
      {"--title 3 --chapters 2", 11},    // cell 1 of it: the end of the unit read in cell 2
      {"--title 2 --chapters 2-3", 19},  // cells 2, 1
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    const std::string base = (dir / ("c" + std::to_string(n++))).string();
    ASSERT_EQ(
        testing::Shell(Q(kBin) + " project " + c.choice + " --subs 0 -o " + Q(base) + " " + Q(disc) + " 2>/dev/null"),
        0);
    // The title's pieces and the frames the project keeps of it.
    std::vector<std::pair<int64_t, int64_t>> pieces;  // first block, blocks
    int64_t window_first = 0, window_count = -1;
    {
      std::istringstream in(ReadFileText(base + ".kpf"));
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t at = line.rfind('@');
        if (at != std::string::npos && line.find("VTS_01_1.VOB@") != std::string::npos) {
          const size_t plus = line.find('+', at);
          pieces.emplace_back(std::stoll(line.substr(at + 1, plus - at - 1), nullptr, 16),
                              std::stoll(line.substr(plus + 1), nullptr, 16));
        } else if (line.size() > 12 && line.compare(line.size() - 12, 12, "VTS_01_1.VOB") == 0) {
          pieces.emplace_back(0, std::filesystem::file_size(vob) / 2048);  // the title in storage order
        }
        if (line.rfind("Frames=", 0) == 0) std::sscanf(line.c_str(), "Frames=%lld,%lld", &window_first, &window_count);
      }
    }
    ASSERT_FALSE(pieces.empty());
    // The whole title's frames: the pieces' pictures, played one after another.
    std::string title_choice = c.choice;
    title_choice = title_choice.substr(0, title_choice.find(" --chapters"));
    ASSERT_EQ(testing::Shell(Q(kBin) + " project " + title_choice + " -o " + Q(base + "_title") + " " + Q(disc) +
                             " 2>/dev/null"),
              0);
    const std::string y4m = Capture(Q(kBin) + " serve --format yuv420p --threads 1 -o - " + Q(base + "_title.kpf"));
    const size_t bytes = 352 * 240 * 3 / 2;
    std::vector<int64_t> picture;
    for (size_t at = y4m.find('\n') + 1; at + 6 + bytes <= y4m.size(); at += 6 + bytes) {
      double sum = 0;
      for (size_t k = 0; k < 352 * 240; ++k) sum += static_cast<uint8_t>(y4m[at + 6 + k]);
      picture.push_back(std::lround((sum / (352 * 240) - 16) / 2));
    }
    // Runs of pictures in storage order: the k-th run plays the k-th piece.
    std::vector<size_t> run_of(picture.size());
    for (size_t f = 1; f < picture.size(); ++f) run_of[f] = run_of[f - 1] + (picture[f] != picture[f - 1] + 1);
    ASSERT_EQ(run_of.back() + 1, pieces.size());
    // The frames each unit is expected on, in the output's numbering.
    const int64_t first = window_first, end = window_count < 0 ? ssize(picture) : window_first + window_count;
    std::vector<bool> want(static_cast<size_t>(end - first), false);
    for (size_t u = 0; u < events.size(); ++u)
      for (int64_t f = first; f < end; ++f) {
        const auto& piece = pieces[run_of[static_cast<size_t>(f)]];
        const double t = src.time[static_cast<size_t>(picture[static_cast<size_t>(f)])];
        if (unit_block[u] >= piece.first && unit_block[u] < piece.first + piece.second && t >= events[u].start - 1e-5 &&
            t < events[u].end - 1e-5)
          want[static_cast<size_t>(f - first)] = true;
      }
    // The frames the .idx puts them on.
    std::vector<bool> got(want.size(), false);
    for (const Event& e : EventsOf(base + " en 0.idx", "s:0"))
      for (int64_t f = std::lround(std::ceil(e.start / frame - 1e-6)); f < std::lround(std::ceil(e.end / frame - 1e-6));
           ++f)
        if (f >= 0 && f < ssize(got)) got[static_cast<size_t>(f)] = true;
    EXPECT_EQ(got, want);
    EXPECT_EQ(std::count(want.begin(), want.end(), true), c.drawn);
  }
}

// serve --subs: every .idx time names, through the frames' timecodes, the
// first served frame at or after the event's start (and end), on paired
// frames, one frame a picture (--vfr), windows of both and Forced FILM.
TEST(SubtitleCommands, ServeWritesSubtitlesOnTheFramesItServes) {
  const struct {
    const char* name;
    const char* fixture;
    const char* source;  // the program stream ffprobe reads (nullptr: the fixture)
    const char* project_args;
    const char* serve_args;
  } cases[] = {
      {"one frame a picture", "vob_subs_film.vob", nullptr, "", "--vfr"},
      {"one frame a picture, a window", "vob_subs_film.vob", nullptr, "", "--vfr --frames 7-80"},
      {"paired, a window", "vob_subs_film.vob", nullptr, "", "--frames 7-80"},
      {"interlaced, --from --to", "vob_subs.vob", nullptr, "", "--from 0.4 --to 3.0"},
      {"Forced FILM", "vob_subs_film.vob", nullptr, "--set Field_Operation=1", ""},
      {"a transport stream, one frame a picture", "ts_subs_pes.ts", "vob_subs_striped.vob", "", "--vfr --frames 5-100"},
  };
  const auto dir = testing::TempDir("subtitle-serve");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = FixturePath(c.fixture), source = c.source ? FixturePath(c.source) : input;
    const std::string base = (dir / ("v" + std::to_string(n++))).string();
    ASSERT_EQ(
        testing::Shell(Q(kBin) + " project " + c.project_args + " -o " + Q(base) + " " + Q(input) + " 2>/dev/null"), 0);
    ASSERT_EQ(testing::Shell(Q(kBin) + " serve " + c.serve_args + " --subs 0 --timecodes " + Q(base + ".tc") + " -o " +
                             Q(base + ".y4m") + " " + Q(base + ".kpf")),
              0);
    const std::vector<double> served =
        ServedFrameTimes(base + ".kpf", PicturesOf(source), 1001.0 / 60000, c.serve_args);
    std::vector<double> tc;  // ms
    {
      std::istringstream in(ReadFileText(base + ".tc"));
      std::string line;
      while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') tc.push_back(std::stod(line));
    }
    ASSERT_GE(tc.size(), served.size());  // (ffprobe may leave out the last picture)
    ASSERT_GT(served.size(), 40u);
    // The frame a written time (whole ms, rounded down) names: the first whose time is not before it.
    auto frame_at = [&](double s) {
      const double ms = std::round(s * 1000);
      return static_cast<int64_t>(std::lower_bound(tc.begin(), tc.end(), ms - 1e-6) - tc.begin());
    };
    const std::vector<Event> want = EventsOf(source, "s:0"), got = EventsOf(base + " und 0.idx", "s:0");
    ASSERT_EQ(got.size(), want.size());
    for (size_t e = 0; e < got.size(); ++e) {
      SCOPED_TRACE("event " + std::to_string(e));
      const int64_t first = frame_at(got[e].start);
      EXPECT_EQ(first, FrameOf(served, want[e].start));
      ASSERT_LT(first, ssize(tc));
      EXPECT_LT(tc[static_cast<size_t>(first)] - std::round(got[e].start * 1000), 1.0);  // the frame's own time
      EXPECT_EQ(std::min(frame_at(got[e].end), ssize(served)), FrameOf(served, want[e].end));
    }
  }
  EXPECT_NE(testing::Shell(Q(kBin) + " serve --subs 0 -o - " + Q((dir / "v0.kpf").string()) + " >/dev/null 2>&1"), 0);
}

TEST(SubtitleCommands, WithoutTheOptionsNothingMoreIsWritten) {
  const auto dir = testing::TempDir("subtitle-none");
  ASSERT_EQ(testing::Shell(Q(kBin) + " project -o " + Q((dir / "p").string()) + " " + Q(FixturePath("vob_subs.vob"))),
            0);
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);  // p.kpf
  EXPECT_NE(testing::Shell(Q(kBin) + " project --subs 40 -o " + Q((dir / "q").string()) + " " +
                           Q(FixturePath("vob_subs.vob")) + " 2>/dev/null"),
            0);
  EXPECT_NE(testing::Shell(Q(kBin) + " project --subs 5 -o " + Q((dir / "q").string()) + " " +
                           Q(FixturePath("vob_subs.vob")) + " 2>/dev/null"),
            0);
}

}  // namespace
}  // namespace kestrel::subtitle
