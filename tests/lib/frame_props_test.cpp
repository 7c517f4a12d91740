// kestrel_get_frame_props against ffprobe's reading of the same stream: the
// picture type, top_field_first, repeat_first_field and progressive_frame of
// the picture each frame's first field comes from; and what the project
// says (GOP positions, times, chapters) for every frame. (A pair of field
// pictures has the flags the project lists for it, where ffprobe tells the
// first field's parity.)

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_program.h"
#include "fixture_paths.h"
#include "kestrel/kestrel.h"

namespace {

namespace fs = std::filesystem;
namespace kt = kestrel::testing;

std::string Q(const std::string& s) { return kestrel_fixtures::ShellQuote(s); }

// One decoded picture as ffprobe tells it, in display order.
struct Probed {
  char type = 0;
  bool interlaced = false, tff = false, repeat = false;
};

std::vector<Probed> Probe(const std::string& input) {
  const std::string text = kt::Capture(
      "ffprobe -v error -select_streams v -show_entries frame=pict_type,interlaced_frame,top_field_first,repeat_pict "
      "-of compact=p=0 " +
      Q(input));
  std::vector<Probed> pictures;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("pict_type=", 0) != 0) continue;
    std::map<std::string, std::string> kv;
    std::istringstream fields(line);
    std::string f;
    while (std::getline(fields, f, '|'))
      if (size_t eq = f.find('='); eq != std::string::npos) kv[f.substr(0, eq)] = f.substr(eq + 1);
    Probed p;
    p.type = kv["pict_type"].empty() ? '?' : kv["pict_type"][0];
    p.interlaced = kv["interlaced_frame"] == "1";
    p.tff = kv["top_field_first"] == "1";
    p.repeat = kv["repeat_pict"] != "0";
    pictures.push_back(p);
  }
  return pictures;
}

kestrel_source* OpenProject(const fs::path& dir, const std::string& input, const std::string& sets = "") {
  EXPECT_EQ(kt::Shell("cd " + Q(dir.string()) + " && " + Q(KESTREL_BINARY) + " project " + sets + " -o p " + Q(input) +
                      " >/dev/null 2>&1"),
            0);
  kestrel_source* s = nullptr;
  EXPECT_EQ(kestrel_open2(&s, (dir / "p.kpf").c_str(), nullptr), KESTREL_OK);
  return s;
}

kestrel_frame_props Props(kestrel_source* s, int64_t n) {
  kestrel_frame_props p;
  std::memset(&p, 0x5A, sizeof p);
  p.size = sizeof p;
  EXPECT_EQ(kestrel_get_frame_props(s, n, &p), KESTREL_OK) << "frame " << n << ": " << kestrel_last_error(s);
  return p;
}

struct PropsCase {
  const char* name;
  const char* input;
  const char* sets;
  // Field pairs among the pictures: the project lists them with
  // top_field_first 0, ffprobe with their first field's parity; and a GOP
  // line may begin before its I-picture in display order.
  bool field_pairs = false;
};

const PropsCase kPropsCases[] = {
    {"progressive", "es_progressive.m2v", ""},
    {"pulldown", "es_pulldown.m2v", ""},
    {"pulldown_swap", "es_pulldown.m2v", "--set Field_Operation=2"},
    {"tff", "es_interlaced_tff.m2v", ""},
    {"bff", "es_interlaced_bff.m2v", ""},
    {"vob", "vob_ac3.vob", ""},
    {"open_gop", "es_open_gop.m2v", ""},
    {"ts", "ts_default_pids.ts", ""},
    {"mixed_pictures", "es_mixed_pictures.m2v", "", true},
    {"hd", "es_1080.m2v", ""},
};

void PrintTo(const PropsCase& c, std::ostream* os) { *os << c.name; }

class FrameProps : public ::testing::TestWithParam<PropsCase> {};

TEST_P(FrameProps, AgreeWithFfprobeAndTheProject) {
  const PropsCase& c = GetParam();
  const fs::path dir = kt::TempDir(std::string("props-") + c.name);
  const std::string input = FixturePath(c.input);
  const std::vector<Probed> probed = Probe(input);
  ASSERT_GT(probed.size(), 5u);
  kestrel_source* s = OpenProject(dir, input, c.sets);
  ASSERT_NE(s, nullptr);
  const kestrel_info info = *kestrel_get_info(s);
  // GOP lines: the I-picture positions, and each GOP's first picture.
  std::map<int64_t, std::pair<int32_t, int64_t>> gop_of_first;
  {
    std::ifstream f(dir / "p.kpf");
    std::string line;
    int64_t pictures = 0;
    while (std::getline(f, line)) {
      if (line.rfind("7 ", 0) != 0) continue;
      std::istringstream w(line.substr(2));
      int32_t file;
      std::string block, code;
      w >> file >> block;
      gop_of_first[pictures] = {file, std::stoll(block, nullptr, 16)};
      while (w >> code && code != "9") ++pictures;
    }
  }
  ASSERT_FALSE(gop_of_first.empty());
  int64_t last_picture = -1, two = 0;
  // Backwards, so that every GOP is decoded for its properties alone.
  for (int64_t n = info.frame_count - 1; n >= 0; --n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    const kestrel_frame_props p = Props(s, n);
    ASSERT_GE(p.picture, 0);
    ASSERT_LT(p.picture, static_cast<int64_t>(probed.size()));
    const Probed& want = probed[static_cast<size_t>(p.picture)];
    EXPECT_EQ(p.pict_type, want.type);
    if (!c.field_pairs) {
      EXPECT_EQ(p.top_field_first, want.tff ? 1 : 0);
    }
    EXPECT_EQ(p.repeat_first_field, want.repeat ? 1 : 0);
    if (!p.two_pictures && p.field_pict_type[0] && p.field_pict_type[1]) {
      EXPECT_EQ(p.progressive_frame, want.interlaced ? 0 : 1);
    }
    const int first_field = info.field_order == KESTREL_FIELD_BOTTOM_FIRST ? 1 : 0;
    if (p.field_pict_type[first_field] != 0) {
      EXPECT_EQ(p.field_pict_type[first_field], p.pict_type);
    }
    for (char t : p.field_pict_type) {
      EXPECT_NE(std::string("IPB").find(t != 0 ? t : 'I'), std::string::npos) << int(t);
    }
    two += p.two_pictures;
    const bool progressive = info.field_order == KESTREL_FIELD_PROGRESSIVE || p.progressive_frame;
    EXPECT_EQ(p.field_based, progressive ? 0 : info.field_order == KESTREL_FIELD_TOP_FIRST ? 2 : 1);
    // Each frame lasts one frame of the output rate; frame n starts n of them in.
    EXPECT_EQ(p.duration_num * info.fps_num, int64_t{info.fps_den} * p.duration_den);
    EXPECT_EQ(p.time_num * info.fps_num, n * info.fps_den * p.time_den);
    EXPECT_NEAR(p.absolute_time, double(n) * info.fps_den / info.fps_num, 1e-9);
    EXPECT_EQ(p.sar_num, info.sample_aspect_num);
    EXPECT_EQ(p.sar_den, info.sample_aspect_den);
    EXPECT_EQ(p.chapter, 0);
    // The position is the GOP line of the picture.
    auto gop = gop_of_first.upper_bound(p.picture);
    --gop;
    EXPECT_EQ(p.file, gop->second.first);
    EXPECT_EQ(p.block, gop->second.second);
    if (p.picture == gop->first && !c.field_pairs) {
      EXPECT_EQ(p.pict_type, 'I');
    }
    if (last_picture >= 0) {
      EXPECT_LE(p.picture, last_picture);
    }
    last_picture = p.picture;
  }
  const bool swapped = std::string(c.sets).find("Field_Operation=2") != std::string::npos;
  EXPECT_TRUE(!swapped || two > 0);
  kestrel_close(s);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FrameProps, ::testing::ValuesIn(kPropsCases),
                         [](const ::testing::TestParamInfo<PropsCase>& i) { return std::string(i.param.name); });

TEST(FramePropsCalls, SizeRangeAndChapters) {
  const fs::path dir = kt::TempDir("props-calls");
  kestrel_source* s = OpenProject(dir, FixturePath("es_pulldown.m2v"));
  ASSERT_NE(s, nullptr);
  const int64_t count = kestrel_get_info(s)->frame_count;
  kestrel_frame_props p{};
  p.size = sizeof p;
  EXPECT_EQ(kestrel_get_frame_props(nullptr, 0, &p), KESTREL_ERROR_ARGUMENT);
  EXPECT_EQ(kestrel_get_frame_props(s, 0, nullptr), KESTREL_ERROR_ARGUMENT);
  EXPECT_EQ(kestrel_get_frame_props(s, count, &p), KESTREL_ERROR_RANGE);
  EXPECT_EQ(kestrel_get_frame_props(s, -1, &p), KESTREL_ERROR_RANGE);
  // A caller that knows fewer fields gets only those.
  kestrel_frame_props small;
  std::memset(&small, 0x77, sizeof small);
  small.size = offsetof(kestrel_frame_props, duration_num);
  ASSERT_EQ(kestrel_get_frame_props(s, 3, &small), KESTREL_OK);
  EXPECT_EQ(small.size, offsetof(kestrel_frame_props, duration_num));
  EXPECT_NE(small.pict_type, 0x77);
  EXPECT_EQ(small.duration_num, int64_t{0x7777777777777777});
  // Pulldown pairs fields of two pictures into some frames.
  int two = 0;
  for (int64_t n = 0; n < count; ++n) two += Props(s, n).two_pictures;
  EXPECT_GT(two, 0);
  EXPECT_LT(two, count);
  kestrel_close(s);

  // A project with chapters: the frame's chapter counts from the first mark.
  std::string text = kt::ReadFileText(dir / "p.kpf");
  const size_t at = text.find("\nLocation=");
  text.insert(text.find('\n', at + 1) + 1, "Chapters=0,7,20\n");
  std::ofstream(dir / "c.kpf") << text;
  ASSERT_EQ(kestrel_open2(&s, (dir / "c.kpf").c_str(), nullptr), KESTREL_OK);
  for (auto [n, chapter] : {std::pair<int64_t, int>{0, 1}, {6, 1}, {7, 2}, {19, 2}, {20, 3}, {count - 1, 3}})
    EXPECT_EQ(Props(s, n).chapter, chapter) << "frame " << n;
  kestrel_close(s);
}

// One frame per picture: each picture's two fields, lasting the fields it is
// shown for; the frames of Save AVI made of one picture are the same.
TEST(FramePropsCalls, PictureFramesLastTheirFields) {
  const fs::path dir = kt::TempDir("props-picture-frames");
  const std::string input = FixturePath("es_pulldown.m2v");
  kestrel_source* paired = OpenProject(dir, input);
  ASSERT_NE(paired, nullptr);
  kestrel_settings k;
  kestrel_default_settings(&k);
  k.picture_frames = 1;
  kestrel_source* s = nullptr;
  ASSERT_EQ(kestrel_open2(&s, (dir / "p.kpf").c_str(), &k), KESTREL_OK);
  const std::vector<Probed> probed = Probe(input);
  const kestrel_info info = *kestrel_get_info(s);
  ASSERT_EQ(info.frame_count, static_cast<int64_t>(probed.size()));
  EXPECT_LT(kestrel_get_info(paired)->frame_count, info.frame_count * 5 / 4 + 2);
  auto frame = [](kestrel_source* src, int64_t n) {
    const kestrel_info* i = kestrel_get_info(src);
    std::vector<uint8_t> f(size_t(i->width) * i->height * 2);
    uint8_t* planes[3] = {f.data(), f.data() + size_t(i->width) * i->height,
                          f.data() + size_t(i->width) * i->height * 3 / 2};
    const ptrdiff_t strides[3] = {i->width, i->width / 2, i->width / 2};
    EXPECT_EQ(kestrel_get_frame(src, n, planes, strides), KESTREL_OK);
    return f;
  };
  int64_t fields = 0, same = 0;
  for (int64_t n = 0; n < info.frame_count; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    const kestrel_frame_props p = Props(s, n);
    EXPECT_EQ(p.picture, n);
    EXPECT_EQ(p.two_pictures, 0);
    EXPECT_EQ(p.pict_type, probed[static_cast<size_t>(n)].type);
    const int shown = probed[static_cast<size_t>(n)].repeat ? 3 : 2;
    // A field lasts 1001/60000 s.
    EXPECT_EQ(p.duration_num * 60000, shown * 1001 * p.duration_den);
    EXPECT_EQ(p.time_num * 60000, fields * 1001 * p.time_den);
    fields += shown;
    const std::vector<uint8_t> mine = frame(s, n);
    for (int64_t m = 0; m < kestrel_get_info(paired)->frame_count; ++m) {
      const kestrel_frame_props q = Props(paired, m);
      if (q.picture == n && !q.two_pictures) {
        EXPECT_TRUE(frame(paired, m) == mine) << "paired frame " << m;
        ++same;
      }
    }
  }
  EXPECT_GT(same, info.frame_count / 2);
  kestrel_close(s);
  kestrel_close(paired);
  // Not with a field operation.
  const fs::path film = kt::TempDir("props-picture-frames-film");
  kestrel_close(OpenProject(film, input, "--set Field_Operation=1"));
  EXPECT_EQ(kestrel_open2(&s, (film / "p.kpf").c_str(), &k), KESTREL_ERROR_ARGUMENT);
  k.picture_frames = 2;
  EXPECT_EQ(kestrel_open2(&s, (dir / "p.kpf").c_str(), &k), KESTREL_ERROR_ARGUMENT);
}

}  // namespace
