// The frame source against Save AVI: for every kind of fixture, the frames
// of a project equal, byte for byte, the frames of the uncompressed AVI that
// `kestrel avi` writes for the same input and settings (read back by
// ffmpeg), and any frame fetched in any order equals the same frame of a
// linear pass.

#include "lib/frame_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/stream_bytes.h"
#include "common/test_program.h"
#include "fixture_paths.h"
#include "lib/index_cache.h"
#include "lib/parallel_serve.h"
#include "run/program.h"
#include "run/run_project.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using testing::Capture;
using testing::Shell;
using Frame = std::vector<uint8_t>;

std::string Q(const std::string& s) { return kestrel_fixtures::ShellQuote(s); }

struct Case {
  const char* name;
  const char* input;  // fixture
  const char* sets;   // kestrel options shared by project and avi
  bool rgb;
};

// Every fixture kind the frame source must serve exactly.
const Case kCases[] = {
    {"pulldown", "es_pulldown.m2v", "", false},
    {"pulldown_rgb", "es_pulldown.m2v", "", true},
    {"pulldown_film", "es_pulldown.m2v", "--set Field_Operation=1", false},
    {"pulldown_swap", "es_pulldown.m2v", "--set Field_Operation=2", false},
    {"film_forced_plain", "es_interlaced_tff.m2v", "--set Field_Operation=1", false},
    {"bff", "es_interlaced_bff.m2v", "", false},
    {"bff_swap_rgb", "es_interlaced_bff.m2v", "--set Field_Operation=2", true},
    {"field_pictures", "es_field_pictures.m2v", "", false},
    {"field_pictures_bff", "es_field_pictures_bff.m2v", "", false},
    {"mixed_pictures", "es_mixed_pictures.m2v", "", false},
    {"mixed_pictures_film_rgb", "es_mixed_pictures.m2v", "--set Field_Operation=1", true},
    {"mixed_pictures_swap", "es_mixed_pictures.m2v", "--set Field_Operation=2", false},
    {"dual_prime", "es_dual_prime.m2v", "", false},
    {"open_gop", "es_open_gop.m2v", "", false},
    {"open_gop_start", "es_open_gop_start.m2v", "", false},
    {"closed_gop", "es_closed_gop.m2v", "", false},
    {"chroma_422", "es_422.m2v", "", false},
    {"hd_1080", "es_1080.m2v", "", false},
    {"custom_matrices", "es_custom_matrices.m2v", "--set Field_Operation=2", false},
    {"chroma_422_rgb", "es_422.m2v", "", true},
    {"vob", "vob_ac3.vob", "", false},
    {"vob_clip_resize_luma", "vob_ac3.vob",
     "--set Picture_Size=8,6,16,24,96,40 --set Luminance=150,-12 --set Resize_Function=0", false},
    {"vob_clip_resize_rgb", "vob_ac3.vob", "--set Picture_Size=10,4,8,8,64,24 --set YUVRGB_Scale=0", true},
    {"vob_range", "vob_ac3.vob", "--range 0:40-0:120", false},
    {"split_aligned", "split_aligned/VTS_01_1.VOB", "", false},
    {"split_unaligned", "split_unaligned/VTS_01_1.VOB", "", false},
    {"split_range", "split_unaligned/VTS_01_1.VOB", "--range 0:20-2:10", false},
    {"ts", "ts_default_pids.ts", "", false},
    // To the end of the input: the last pictures are handed on there, the
    // last one cut short in the truncated streams.
    {"es_truncated", "es_truncated.m2v", "", false},
    {"vob_truncated", "vob_truncated.vob", "", false},
    {"ts_truncated", "ts_truncated.ts", "", false},
    {"vob_tail", "vob_ac3.vob", "--range 0:90-0:156", false},
    {"open_gop_tail", "es_open_gop.m2v", "--range 0:50-0:7C", false},
    {"ts_other_pids", "ts_other_pids.ts", "--set MPEG2_Transport_PID=100,101", false},
    {"cut_in_a_slice", "es_truncated.m2v", "", false},
    {"ts_cut_packet", "ts_truncated.ts", "", false},
    // GOPs whose lines list the same block, the last one in the input's last
    // blocks: every GOP is served, the last ones too.
    {"vob_tiny_gops", "vob_tiny_gops.vob", "", false},
    {"es_tiny_gops", "es_tiny_gops.m2v", "", false},
    {"ts_tiny_gops_rgb", "ts_tiny_gops.ts", "", true},
    {"es_tiny_gops_range", "es_tiny_gops.m2v", "--range 0:1-0:3", false},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct Made {
  std::string project;
  std::vector<Frame> avi;
  std::string log;
};

// Writes the project and the AVI of a case and reads the AVI's frames back.
Made MakeCase(const Case& c) {
  const fs::path dir = testing::TempDir(std::string("serve-") + c.name);
  const std::string base = (dir / "out").string();
  const std::string input = FixturePath(c.input);
  const std::string sets = c.sets;
  Made m;
  m.project = base + ".kpf";
  const std::string cd = "cd " + Q(dir.string()) + " && ";
  const std::string bin = Q(KESTREL_BINARY);
  if (Shell(cd + bin + " project " + sets + " -o " + Q(base) + " " + Q(input) + " >/dev/null 2>&1") != 0)
    m.log = "kestrel project failed";
  const std::string store = c.rgb ? " --set Store_Flag=1" : " --set Store_Flag=2";
  if (Shell(cd + bin + " avi " + sets + store + " -o " + Q(base) + " " + Q(input) + " >/dev/null 2>&1") != 0)
    m.log += " kestrel avi failed";
  const std::string avi = base + ".01.avi";
  const std::string size =
      Capture("ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 " + Q(avi));
  int w = 0, h = 0;
  if (std::sscanf(size.c_str(), "%d,%d", &w, &h) != 2) {
    m.log += " no AVI";
    return m;
  }
  const size_t bytes = c.rgb ? size_t(w) * h * 3 : size_t(w) * h * 2;
  const std::string raw =
      Capture("ffmpeg -v error -i " + Q(avi) + " -f rawvideo -pix_fmt " + (c.rgb ? "rgb24" : "yuv422p") + " -");
  for (size_t at = 0; at + bytes <= raw.size(); at += bytes)
    m.avi.emplace_back(raw.begin() + at, raw.begin() + at + bytes);
  return m;
}

Frame Fetch(FrameSource& src, int64_t n) {
  const ServeInfo& info = src.info();
  Frame f(FrameBytes(info));
  const PlaneLayout l = LayoutOf(info.format, info.width, info.height);
  uint8_t* planes[3] = {};
  ptrdiff_t strides[3] = {};
  uint8_t* at = f.data();
  for (int i = 0; i < l.count; ++i) {
    planes[i] = at;
    strides[i] = l.width[i];
    at += size_t(l.width[i]) * l.height[i];
  }
  const int rc = src.GetFrame(n, planes, strides);
  EXPECT_EQ(rc, kServeOk) << "frame " << n << ": " << src.error();
  return f;
}

class ServeAgainstAvi : public ::testing::TestWithParam<Case> {};

TEST_P(ServeAgainstAvi, FramesEqualSaveAviInAnyOrder) {
  const Case& c = GetParam();
  const Made m = MakeCase(c);
  ASSERT_TRUE(m.log.empty()) << m.log;
  ASSERT_FALSE(m.avi.empty());
  const ServeFormat format = c.rgb ? ServeFormat::kRgb24 : ServeFormat::kYuv422p;

  FrameSource linear_src;
  ASSERT_EQ(linear_src.Open(m.project), kServeOk) << linear_src.error();
  ASSERT_EQ(linear_src.SetFormat(format), kServeOk);
  const int64_t count = linear_src.info().frame_count;
  ASSERT_EQ(count, static_cast<int64_t>(m.avi.size())) << "frame count against the AVI";
  std::vector<Frame> linear;
  for (int64_t n = 0; n < count; ++n) linear.push_back(Fetch(linear_src, n));
  for (int64_t n = 0; n < count; ++n) ASSERT_TRUE(linear[n] == m.avi[n]) << "frame " << n << " differs from the AVI";
  // A linear pass decodes every picture about once, after the opening's
  // decoding of the first GOP and of the last from where its decoding starts
  // (GOPs whose lines lie close together start at the first of them).
  const ServeProject& pr = linear_src.project();
  const int64_t listed = static_cast<int64_t>(pr.field_codes.size());
  const int64_t last_run = listed - pr.gops[static_cast<size_t>(linear_src.index()->seek_gop.back())].first_picture;
  EXPECT_LE(linear_src.pictures_decoded(), listed + std::max<int64_t>(40, pr.gops[0].pictures + last_run));

  // The pictures' facts from their headers alone, in random order on a
  // fresh source, are those decoding found (the appended last reference of
  // field pictures is decoded to learn its facts).
  {
    FrameSource facts_src;
    ASSERT_EQ(facts_src.Open(m.project), kServeOk);
    std::vector<int64_t> order(static_cast<size_t>(count));
    for (int64_t n = 0; n < count; ++n) order[n] = n;
    std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(count)));
    for (int64_t n : order) {
      PictureFacts top, bottom, decoded_top, decoded_bottom;
      ASSERT_EQ(facts_src.FramePictureFacts(n, &top, &bottom), kServeOk) << "frame " << n << ": " << facts_src.error();
      ASSERT_EQ(linear_src.FramePictureFacts(n, &decoded_top, &decoded_bottom), kServeOk);
      EXPECT_TRUE(top.type == decoded_top.type && top.progressive_frame == decoded_top.progressive_frame &&
                  bottom.type == decoded_bottom.type && bottom.progressive_frame == decoded_bottom.progressive_frame)
          << "facts of frame " << n << ": types " << int(top.type) << "," << int(bottom.type) << " decoded "
          << int(decoded_top.type) << "," << int(decoded_bottom.type);
    }
    if (facts_src.trim().appended == 0) EXPECT_EQ(facts_src.pictures_decoded(), 0);
  }

  // Random orders, on a source that has served nothing yet.
  std::mt19937 rng(static_cast<unsigned>(count) * 7919u + 17u);
  for (int round = 0; round < 2; ++round) {
    FrameSource src;
    ASSERT_EQ(src.Open(m.project), kServeOk);
    ASSERT_EQ(src.SetFormat(format), kServeOk);
    std::vector<int64_t> order(static_cast<size_t>(count));
    for (int64_t n = 0; n < count; ++n) order[n] = round == 0 ? n : count - 1 - n;
    if (round == 0) std::shuffle(order.begin(), order.end(), rng);
    if (order.size() > 60) order.resize(60);
    for (int64_t n : order) ASSERT_TRUE(Fetch(src, n) == linear[n]) << "frame " << n << " in round " << round;
  }
  // Single frames from fresh sources: the first, the last, one inside. The
  // opening decodes nothing, and a frame costs the pictures of its GOP line
  // (and of the line before, for the first ones of field pictures), however
  // close together the lines lie.
  for (int64_t n : {int64_t{0}, count - 1, count / 2}) {
    FrameSource one;
    ASSERT_EQ(one.Open(m.project), kServeOk);
    EXPECT_EQ(one.pictures_decoded(), 0);
    ASSERT_EQ(one.SetFormat(format), kServeOk);
    ASSERT_TRUE(Fetch(one, n) == linear[n]) << "single frame " << n;
    const FramePair& pair = pr.frames[static_cast<size_t>(n)];
    const int g = pr.GopOfPicture(std::max(pair.top, pair.bottom));
    const int64_t lines = pr.gops[g].pictures + (g > 0 ? pr.gops[g - 1].pictures : 0);
    EXPECT_LE(one.pictures_decoded(), lines + 2) << "single frame " << n;
  }
  // Several workers give the same frames, in order.
  std::vector<Frame> parallel;
  ServeRequest req;
  req.project = m.project;
  req.format = format;
  req.threads = 3;
  std::string err;
  ASSERT_EQ(ServeFrames(
                req, [](const ServeInfo&) { return true; },
                [&](int64_t n, const uint8_t* f) {
                  EXPECT_EQ(n, static_cast<int64_t>(parallel.size()));
                  parallel.emplace_back(f, f + linear[0].size());
                  return true;
                },
                &err),
            kServeOk)
      << err;
  ASSERT_EQ(parallel.size(), linear.size());
  for (size_t n = 0; n < linear.size(); ++n) ASSERT_TRUE(parallel[n] == linear[n]) << "parallel frame " << n;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ServeAgainstAvi, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Whatever the project writer writes, the readers read: every fixture's
// project, with and without a field operation, is taken by Load Project and
// served by the frame source (a stream with no picture gets no project).
TEST(ProjectRoundTrip, EveryFixturesProjectIsReadAndServed) {
  const fs::path fixtures = fs::path(FixturePath("es_progressive.m2v")).parent_path();
  std::vector<std::string> inputs;
  for (const auto& e : fs::directory_iterator(fixtures)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".m2v" || ext == ".vob" || ext == ".ts" || ext == ".mpg"))
      inputs.push_back(e.path().string());
    if (e.is_directory() && fs::exists(e.path() / "VTS_01_1.VOB"))
      inputs.push_back((e.path() / "VTS_01_1.VOB").string());
  }
  std::sort(inputs.begin(), inputs.end());
  ASSERT_GT(inputs.size(), 30u);
  const fs::path dir = testing::TempDir("round-trip");
  int served = 0, told_checked = 0;
  for (const std::string& input : inputs)
    for (const char* sets : {"", "--set Field_Operation=1"}) {
      const std::string base = (dir / "p").string();
      fs::remove(base + ".kpf");
      const int rc =
          Shell(Q(KESTREL_BINARY) + " project " + sets + " -o " + Q(base) + " " + Q(input) + " >/dev/null 2>&1");
      if (rc != 0) continue;
      const std::string what = input + " " + sets;
      Program p;
      std::string err;
      EXPECT_TRUE(LoadProjectHeader(p, base + ".kpf", &err)) << what << ": " << err;
      FrameSource src;
      ASSERT_EQ(src.Open(base + ".kpf"), kServeOk) << what << ": " << src.error();
      EXPECT_GT(src.info().frame_count, 0) << what;
      ++served;
      if (*sets != 0) continue;
      // The same inputs' indexing run in memory tells which pictures
      // decoding hands on, and the source opens on that without reading an
      // input: the pictures and frames the file's source finds by reading.
      IndexRequest req;
      req.choices.inputs = {input};
      std::shared_ptr<const ProjectIndex> index;
      std::string why;
      ASSERT_EQ(IndexInputs(req, &index, &why), IndexStatus::kOk) << what << ": " << why;
      ASSERT_TRUE(index->served.known) << what;
      FrameSource told;
      ASSERT_EQ(told.Open(*index), kServeOk) << what << ": " << told.error();
      EXPECT_EQ(told.pictures_decoded(), 0) << what;
      EXPECT_EQ(told.trim().first_dropped, src.trim().first_dropped) << what;
      EXPECT_EQ(told.trim().appended, src.trim().appended) << what;
      EXPECT_EQ(told.trim().usable, src.trim().usable) << what;
      EXPECT_EQ(told.project().field_codes, src.project().field_codes) << what;
      ++told_checked;
    }
  EXPECT_GT(served, 50);
  EXPECT_GT(told_checked, 25);
}

// A run stopped early leaves a project of the GOP lines it got to, the last
// one maybe short of its GOP, and INTERRUPTED: it serves those pictures'
// frames, the first frames of the whole project, and none of the input
// after them.
TEST(InterruptedProject, ServesThePicturesItLists) {
  struct Cut {
    const char* input;
    size_t lines;    // GOP lines kept
    size_t codes;    // of the last one kept, field codes kept (0: all)
    int64_t whole;   // frames of the finished project
    int64_t frames;  // of the cut one
  } cuts[] = {
      {"vob_ac3.vob", 1, 0, 45, 18},
      {"vob_ac3.vob", 2, 5, 45, 23},
      // Pulldown: codes 3 0 1 2 over again, 10 fields each 4 pictures.
      {"es_pulldown.m2v", 1, 0, 30, 25},
      {"es_pulldown.m2v", 1, 7, 30, 9},
      {"es_tiny_gops.m2v", 5, 0, 50, 18},
      // Field pictures: the first entry goes to the first pair of I fields,
      // which Save AVI never gets; the last reference picture comes only
      // when the input ends, so a stopped run had not written it.
      {"es_field_pictures.m2v", 1, 0, 13, 6},
  };
  const fs::path dir = testing::TempDir("interrupted");
  const std::string bin = Q(KESTREL_BINARY);
  for (const Cut& c : cuts) {
    const std::string what =
        std::string(c.input) + " cut after line " + std::to_string(c.lines) + ":" + std::to_string(c.codes);
    SCOPED_TRACE(what);
    const std::string whole_kpf = (dir / "whole.kpf").string(), cut_kpf = (dir / "cut.kpf").string();
    ASSERT_EQ(Shell("cd " + Q(dir.string()) + " && " + bin + " project -o whole " + Q(FixturePath(c.input)) +
                    " >/dev/null 2>&1"),
              0);
    const std::string text = testing::ReadFileText(whole_kpf);
    // GOP lines follow the header's empty line, one a line.
    size_t at = text.find("\r\n\r\n7 ") + 4;
    for (size_t line = 1; line < c.lines; ++line) at = text.find("\r\n", at) + 2;
    size_t end = text.find("\r\n", at);
    const std::string last = text.substr(at, end - at);
    std::string kept = last.ends_with(" 9") ? last.substr(0, last.size() - 2) : last;
    if (c.codes > 0) {
      size_t cut = 0;
      for (size_t field = 0; field < 3 + c.codes; ++field) cut = kept.find(' ', cut + 1);
      kept = kept.substr(0, cut);
    }
    const std::string cut = text.substr(0, at) + kept + " 9\r\n\r\nINTERRUPTED";
    testing::WriteFile(cut_kpf, std::vector<uint8_t>(cut.begin(), cut.end()));
    FrameSource whole, part;
    ASSERT_EQ(whole.Open(whole_kpf), kServeOk) << whole.error();
    ASSERT_EQ(part.Open(cut_kpf), kServeOk) << part.error();
    EXPECT_EQ(whole.info().frame_count, c.whole);
    EXPECT_EQ(part.info().frame_count, c.frames);
    const std::string info = Capture(bin + " serve --info " + Q(cut_kpf));
    EXPECT_NE(info.find("frames:      " + std::to_string(c.frames) + "\n"), std::string::npos) << info;
    for (int64_t n = 0; n < std::min(part.info().frame_count, c.frames); ++n)
      EXPECT_TRUE(Fetch(part, n) == Fetch(whole, n)) << "frame " << n;
  }
}

// Damaged input: frame n is a function of the input alone. Save AVI on one
// thread and on four, and the frame source fetching backwards, give the
// same frames, whatever the damage left in the pictures decoded before.
struct Damage {
  const char* name;
  const char* input;
  std::string (*apply)(std::string);
};

std::string ZeroBlock(std::string b) {
  std::fill_n(b.begin() + 130 * 2048, 2048, '\0');
  return b;
}
std::string CutPacket(std::string b) { return b.erase(300 * 2048 + 500, 1000); }
using kestrel_test::FlipSliceBits;
// The second I-picture's bytes (header and slices) are gone.
std::string LoseIPicture(std::string b) {
  const std::string code("\0\0\1\0", 4);
  int seen = 0;
  for (size_t at = b.find(code); at != std::string::npos; at = b.find(code, at + 4)) {
    if (((static_cast<uint8_t>(b[at + 5]) >> 3) & 7) != 1 || ++seen < 2) continue;
    const size_t next = b.find(code, at + 4);
    return b.erase(at, next - at);
  }
  return b;
}

// Picture `n` (counted from 0 in stream order) is gone.
std::string LosePicture(std::string b, int n) {
  const std::string code("\0\0\1\0", 4);
  size_t at = b.find(code);
  for (int i = 0; i < n && at != std::string::npos; ++i) at = b.find(code, at + 4);
  if (at == std::string::npos) return b;
  const size_t next = b.find(code, at + 4);
  return b.erase(at, next == std::string::npos ? std::string::npos : next - at);
}
// The P field of the first frame, and a B field later: lone fields.
std::string LoseFields(std::string b) { return LosePicture(LosePicture(std::move(b), 9), 1); }
// The second field of the second GOP's pair of I fields.
std::string LoseIField(std::string b) { return LosePicture(std::move(b), 15); }
std::string LoseIFieldMixed(std::string b) { return LosePicture(std::move(b), 11); }

const Damage kDamages[] = {
    {"zeroed_block", "vob_ac3.vob", ZeroBlock},
    {"cut_packet", "vob_ac3.vob", CutPacket},
    {"slice_bits", "vob_ac3.vob", FlipSliceBits},
    {"slice_bits_fields", "es_field_pictures.m2v", FlipSliceBits},
    {"slice_bits_mixed", "es_mixed_pictures.m2v", FlipSliceBits},
    {"lost_i_picture", "es_open_gop.m2v", LoseIPicture},
    {"lost_fields", "es_field_pictures.m2v", LoseFields},
    {"lost_fields_mixed", "es_mixed_pictures.m2v", LoseFields},
    {"lost_i_field", "es_field_pictures.m2v", LoseIField},
    {"lost_i_field_mixed", "es_mixed_pictures.m2v", LoseIFieldMixed},
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

std::vector<Frame> AviFrames(const std::string& avi, size_t bytes) {
  const std::string raw = Capture("ffmpeg -v error -i " + Q(avi) + " -f rawvideo -pix_fmt yuv422p -");
  std::vector<Frame> frames;
  for (size_t at = 0; at + bytes <= raw.size(); at += bytes)
    frames.emplace_back(raw.begin() + at, raw.begin() + at + bytes);
  return frames;
}

class DamagedInput : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedInput, SameFramesForEveryThreadCountAndOrder) {
  const Damage& d = GetParam();
  const fs::path dir = testing::TempDir(std::string("damaged-") + d.name);
  const std::string name = d.input;
  const std::string input = (dir / ("input" + name.substr(name.rfind('.')))).string();
  const std::string clean = testing::ReadFileText(FixturePath(d.input));
  const std::string damaged = d.apply(clean);
  ASSERT_NE(damaged, clean);
  std::ofstream(input, std::ios::binary) << damaged;
  const std::string cd = "cd " + Q(dir.string()) + " && ";
  const std::string bin = Q(KESTREL_BINARY);
  ASSERT_EQ(Shell(cd + bin + " project -o p " + Q(input) + " >/dev/null 2>&1"), 0);
  for (const char* threads : {"1", "4"}) {
    ASSERT_EQ(Shell(cd + bin + " avi --set Store_Flag=2 --threads " + threads + " -o t" + threads + " " + Q(input) +
                    " >/dev/null 2>&1"),
              0)
        << threads;
    // decode shares each picture's slices among its threads.
    ASSERT_EQ(
        Shell(cd + bin + " decode --threads " + threads + " -o d" + threads + ".yuv " + Q(input) + " 2>/dev/null"), 0)
        << threads;
  }
  EXPECT_TRUE(testing::ReadFileText(dir / "d4.yuv") == testing::ReadFileText(dir / "d1.yuv"))
      << "decode on four threads";

  FrameSource src;
  ASSERT_EQ(src.Open((dir / "p.kpf").string()), kServeOk) << src.error();
  ASSERT_EQ(src.SetFormat(ServeFormat::kYuv422p), kServeOk);
  const int64_t count = src.info().frame_count;
  std::vector<Frame> backwards(static_cast<size_t>(count));
  for (int64_t n = count - 1; n >= 0; --n) backwards[n] = Fetch(src, n);
  const std::vector<Frame> one = AviFrames((dir / "t1.01.avi").string(), backwards[0].size());
  const std::vector<Frame> four = AviFrames((dir / "t4.01.avi").string(), backwards[0].size());
  ASSERT_EQ(one.size(), static_cast<size_t>(count));
  ASSERT_EQ(four.size(), one.size());
  for (int64_t n = 0; n < count; ++n) {
    EXPECT_TRUE(four[n] == one[n]) << "threads 4, frame " << n;
    EXPECT_TRUE(backwards[n] == one[n]) << "fetched backwards, frame " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedInput, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kestrel
