// libkestrel's C interface as a program sees it: kestrel_open2's codes tell
// one failure from another, the settings change what they say and nothing
// else, and warnings reach the log callback instead of stderr.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "common/stream_bytes.h"
#include "common/test_program.h"
#include "fixture_paths.h"
#include "kestrel/kestrel.h"

namespace {

namespace fs = std::filesystem;
namespace kt = kestrel::testing;
using Frame = std::vector<uint8_t>;

// Runs the kestrel program to make projects in test directories, opens them through the C
// interface, and compares return codes, logged text and decoded frames. MakeProject gives the path
// to open, Fetch and AllFrames copy frames into byte vectors that compare whole, and a Log
// receives messages through the settings' user pointer. The usual path is default settings, then
// the fields under test, open, fetch, close, and only then a look at the log. Frames read with one
// setting or order serve as the reference for another.
std::string Q(const std::string& s) { return kestrel_fixtures::ShellQuote(s); }

// `kestrel project SETS -o DIR/p INPUT` run in DIR; the project's path.
std::string MakeProject(const fs::path& dir, const std::string& input, const std::string& sets = "") {
  // The shell enters dir first, so a relative input such as "in.m2v" is found there and "-o p"
  // ends up as dir/p.kpf. Paths are quoted, but sets is not, because it may hold several options
  // that the shell must split.
  const int rc = kt::Shell("cd " + Q(dir.string()) + " && " + Q(KESTREL_BINARY) + " project " + sets + " -o p " +
                           Q(input) + " >/dev/null 2>&1");
  // A failed run is recorded and the path is still returned; gtest's ASSERT macros cannot be used
  // in a function that returns a value.
  EXPECT_EQ(rc, 0) << input;
  return (dir / "p.kpf").string();
}

// Keeps the messages in the order they arrive. Its address goes into log_user, so the object has
// to stay in place while the library may still call Take.
struct Log {
  std::vector<std::pair<int, std::string>> lines;
  // Static, so that it converts to the plain function pointer a C interface takes; the object
  // comes back through user. The text is copied into a string, so the entry does not depend on the
  // pointer after the call.
  static void Take(void* user, int level, const char* text) {
    static_cast<Log*>(user)->lines.emplace_back(level, text);
  }
  int Count(int level) const {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == level; }));
  }
};

// Sizes one buffer for the source's current format. RGB24 is a single plane of 3 bytes a pixel;
// otherwise a full luma plane is followed by two chroma planes of half width, rounded up, and full
// height. At 720x480 that is 345600 + 2 * 172800 = 691200 bytes, against 1036800 for RGB24.
Frame Fetch(kestrel_source* s, int64_t n) {
  const kestrel_info* i = kestrel_get_info(s);
  const bool rgb = i->pixel_format == KESTREL_PIXEL_RGB24;
  const size_t y = size_t(i->width) * i->height * (rgb ? 3 : 1), c = rgb ? 0 : size_t((i->width + 1) / 2) * i->height;
  Frame f(y + 2 * c);
  // With RGB24 c is 0, so the second and third pointers both stand at the end of the buffer and
  // only the first has room behind it.
  uint8_t* planes[3] = {f.data(), f.data() + y, f.data() + y + c};
  const ptrdiff_t strides[3] = {rgb ? 3 * i->width : i->width, (i->width + 1) / 2, (i->width + 1) / 2};
  EXPECT_EQ(kestrel_get_frame(s, n, planes, strides), KESTREL_OK) << "frame " << n << ": " << kestrel_last_error(s);
  return f;
}

// The order must be a permutation of 0 to size - 1, since each frame is stored under its own
// number and not under its turn. For {2, 0, 1} frame 2 is fetched first and lands in frames[2], so
// results read in different orders compare directly.
std::vector<Frame> AllFrames(kestrel_source* s, const std::vector<int64_t>& order) {
  std::vector<Frame> frames(order.size());
  for (int64_t n : order) frames[static_cast<size_t>(n)] = Fetch(s, n);
  return frames;
}

// A fixed seed repeats the same order on each run with the same standard library, so a failure can
// be reproduced.
std::vector<int64_t> Shuffled(int64_t count, unsigned seed) {
  std::vector<int64_t> order(static_cast<size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  return order;
}

// What is done to a good project (in DIR/p.kpf, its input DIR/in.m2v) before
// it is opened, and the code that opening must give.
struct OpenCase {
  // Also used in the directory name and as the gtest parameter name, so it must be unique and hold
  // only letters, digits and underscores.
  const char* name;
  std::function<std::string(const fs::path& dir, const std::string& project)> spoil;  // the path to open
  int code;
};

// The temporary stream is closed at the end of the statement, so the bytes can be read back by the
// next one. Binary mode keeps stream data free of newline translation.
void Write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

const OpenCase kOpenCases[] = {
    {"project_missing", [](const fs::path& d, const std::string&) { return (d / "none.kpf").string(); },
     KESTREL_ERROR_IO},
    {"project_not_regular", [](const fs::path&, const std::string&) { return std::string("/dev/zero"); },
     KESTREL_ERROR_IO},
    {"project_unreadable",
     [](const fs::path& d, const std::string&) {
       // A directory with a project's name: the path exists but cannot be read as a file. An
       // existing directory is no error here, so the case can run again in the same place.
       fs::create_directory(d / "dir.kpf");
       return (d / "dir.kpf").string();
     },
     KESTREL_ERROR_IO},
    {"not_a_project",
     [](const fs::path& d, const std::string&) {
       Write(d / "text.kpf", "hello\n");
       return (d / "text.kpf").string();
     },
     KESTREL_ERROR_PROJECT},
    {"damaged_gop_line",
     [](const fs::path&, const std::string& p) {
       std::string text = kt::ReadFileText(p);
       // The match starts at the newline, so + 1 steps to the digit: the first line that begins "7
       // " now begins "8 ", and the file keeps its length.
       text.replace(text.find("\n7 ") + 1, 1, "8");
       Write(p, text);
       return p;
     },
     KESTREL_ERROR_PROJECT},
    {"input_missing",
     [](const fs::path& d, const std::string& p) {
       fs::remove(d / "in.m2v");
       return p;
     },
     KESTREL_ERROR_INPUT},
    {"input_cut",
     [](const fs::path& d, const std::string& p) {
       // The project stays intact and still names this file; only the length differs, so the
       // failure must come from checking the input.
       fs::resize_file(d / "in.m2v", fs::file_size(d / "in.m2v") / 3);
       return p;
     },
     KESTREL_ERROR_INPUT_CHANGED},
    {"input_replaced",
     [](const fs::path& d, const std::string& p) {
       // Another stream at least as long: its I-pictures lie elsewhere.
       std::string other = kt::ReadFileText(FixturePath("es_interlaced_tff.m2v"));
       while (other.size() < fs::file_size(d / "in.m2v")) other += other;
       // The old size was needed by the loop above, so the file is overwritten only now. As the
       // new one is no shorter, a check for a shortened file would not notice it.
       Write(d / "in.m2v", other);
       return p;
     },
     KESTREL_ERROR_INPUT_CHANGED},
};

// gtest finds this by argument lookup and prints the case's name in place of the struct's raw
// bytes.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenFailure : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenFailure, CodeSaysWhatWentWrongAndTheLogWhy) {
  const OpenCase& c = GetParam();
  const fs::path dir = kt::TempDir(std::string("open2-") + c.name);
  // The case may delete, cut or overwrite its input, so it works on a copy and leaves the shared
  // fixture alone. Overwriting replaces a copy that an earlier run has damaged.
  fs::copy_file(FixturePath("es_closed_gop.m2v"), dir / "in.m2v", fs::copy_options::overwrite_existing);
  const std::string project = MakeProject(dir, "in.m2v");
  kestrel_source* s = nullptr;
  // Opening the untouched project first shows that the failure further down is due to spoil alone.
  ASSERT_EQ(kestrel_open2(&s, project.c_str(), nullptr), KESTREL_OK);
  kestrel_close(s);

  const std::string path = c.spoil(dir, project);
  Log log;
  kestrel_settings settings;
  kestrel_default_settings(&settings);
  settings.log = Log::Take;
  settings.log_user = &log;
  // The value is never dereferenced; being non-null, it lets the null check below pass only if the
  // failing call itself stored null.
  s = reinterpret_cast<kestrel_source*>(&log);  // must be cleared
  EXPECT_EQ(kestrel_open2(&s, path.c_str(), &settings), c.code)
      << kestrel_error_string(c.code) << "; " << (log.lines.empty() ? "" : log.lines[0].second);
  EXPECT_EQ(s, nullptr);
  // Exactly one message per failed open; this has to stop the test, because lines[0] is read next.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].first, KESTREL_LOG_ERROR);
  EXPECT_NE(log.lines[0].second, "");
  // The old call fails alike, with the same text.
  char error[512];
  EXPECT_EQ(kestrel_open(path.c_str(), error, sizeof error), nullptr);
  EXPECT_EQ(log.lines[0].second, error);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenFailure, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& i) { return std::string(i.param.name); });

TEST(Open2, BadArgumentsAndSettingsAreRefused) {
  const fs::path dir = kt::TempDir("open2-arguments");
  const std::string project = MakeProject(dir, FixturePath("es_progressive.m2v"));
  kestrel_source* s = nullptr;
  EXPECT_EQ(kestrel_open2(nullptr, project.c_str(), nullptr), KESTREL_ERROR_ARGUMENT);
  EXPECT_EQ(kestrel_open2(&s, nullptr, nullptr), KESTREL_ERROR_ARGUMENT);
  // There is no result to check: a null pointer just has to be accepted without a crash.
  kestrel_default_settings(nullptr);
  kestrel_settings defaults;
  // Filling with a non-zero pattern first means the values checked below must have been written by
  // the call and are not lucky leftovers.
  std::memset(&defaults, 0xAB, sizeof defaults);
  kestrel_default_settings(&defaults);
  EXPECT_EQ(defaults.size, sizeof defaults);
  EXPECT_EQ(defaults.threads, 0);
  EXPECT_EQ(defaults.cache_frames, 0);
  // Here -1 leaves the project's own value in force. Zero could not do that: it is a real value
  // for the scale and is refused for the iDCT.
  EXPECT_EQ(defaults.idct_algorithm, -1);
  EXPECT_EQ(defaults.yuvrgb_scale, -1);
  EXPECT_EQ(defaults.log, nullptr);
  EXPECT_TRUE(std::all_of(std::begin(defaults.reserved), std::end(defaults.reserved), [](uint8_t b) { return !b; }));
  // Each entry spoils one field of an otherwise default copy, so a refusal can be put down to that
  // field.
  const std::vector<std::pair<const char*, std::function<void(kestrel_settings&)>>> bad = {
      {"size", [](kestrel_settings& k) { k.size -= 8; }},
      {"threads", [](kestrel_settings& k) { k.threads = -1; }},
      {"cache", [](kestrel_settings& k) { k.cache_frames = -2; }},
      {"idct", [](kestrel_settings& k) { k.idct_algorithm = 6; }},
      {"idct_zero", [](kestrel_settings& k) { k.idct_algorithm = 0; }},
      {"scale", [](kestrel_settings& k) { k.yuvrgb_scale = 2; }},
  };
  for (const auto& [what, change] : bad) {
    kestrel_settings k = defaults;
    change(k);
    EXPECT_EQ(kestrel_open2(&s, project.c_str(), &k), KESTREL_ERROR_ARGUMENT) << what;
    EXPECT_EQ(s, nullptr) << what;
  }
  // The same settings without a change are accepted, which shows that the refusals above were not
  // caused by something common to them all.
  ASSERT_EQ(kestrel_open2(&s, project.c_str(), &defaults), KESTREL_OK);
  EXPECT_EQ(kestrel_get_info(s)->frame_count, 25);
  kestrel_close(s);
  EXPECT_STREQ(kestrel_error_string(KESTREL_ERROR_INTERNAL), "internal error of the library");
}

// Threads and the cache size change how frames are decoded, never which.
TEST(Open2, ThreadsAndCacheKeepEveryFrame) {
  for (const char* input : {"vob_ac3.vob", "es_field_pictures.m2v", "es_mixed_pictures.m2v", "es_1080.m2v"}) {
    SCOPED_TRACE(input);
    const fs::path dir = kt::TempDir(std::string("open2-threads-") + input);
    const std::string project = MakeProject(dir, FixturePath(input), "--set Field_Operation=2");
    char error[256];
    // The reference comes from the older call, without settings and read from first to last frame.
    kestrel_source* one = kestrel_open(project.c_str(), error, sizeof error);
    ASSERT_NE(one, nullptr) << error;
    const int64_t count = kestrel_get_info(one)->frame_count;
    std::vector<int64_t> linear(static_cast<size_t>(count));
    std::iota(linear.begin(), linear.end(), 0);
    const std::vector<Frame> want = AllFrames(one, linear);
    kestrel_close(one);
    for (auto [threads, cache] : {std::pair{0, 0}, {4, 0}, {1, 6}, {3, 7}}) {
      kestrel_settings k;
      kestrel_default_settings(&k);
      k.threads = threads;
      k.cache_frames = cache;
      kestrel_source* s = nullptr;
      ASSERT_EQ(kestrel_open2(&s, project.c_str(), &k), KESTREL_OK);
      // The seeds come to 0, 40, 16 and 37, so each setting gets its own repeatable order.
      const std::vector<Frame> got = AllFrames(s, Shuffled(count, threads * 10 + cache));
      // Whole frames are compared as a truth value, so a mismatch prints the settings and the
      // frame number rather than the bytes of both frames.
      for (int64_t n = 0; n < count; ++n)
        EXPECT_TRUE(got[n] == want[n]) << "threads " << threads << " cache " << cache << " frame " << n;
      kestrel_close(s);
    }
  }
}

// The iDCT and RGB scale overrides give the frames of a project that says
// those values.
TEST(Open2, OverridesGiveTheFramesOfAProjectThatSaysThem) {
  // Two directories, because both projects are called p.kpf and the second would replace the
  // first.
  const fs::path a_dir = kt::TempDir("open2-override-a"), b_dir = kt::TempDir("open2-override-b");
  const std::string input = FixturePath("vob_ac3.vob");
  const std::string plain = MakeProject(a_dir, input, "--set iDCT_Algorithm=5 --set YUVRGB_Scale=1");
  const std::string other = MakeProject(b_dir, input, "--set iDCT_Algorithm=4 --set YUVRGB_Scale=0");
  auto frames = [](const std::string& project, int idct, int scale) {
    kestrel_settings k;
    kestrel_default_settings(&k);
    k.idct_algorithm = idct;
    k.yuvrgb_scale = scale;
    kestrel_source* s = nullptr;
    EXPECT_EQ(kestrel_open2(&s, project.c_str(), &k), KESTREL_OK);
    if (!s) return std::vector<Frame>{};
    // The scale concerns RGB output, so the format is switched before the first fetch; Fetch reads
    // it from the info and sizes its buffer to match.
    EXPECT_EQ(kestrel_set_format(s, KESTREL_PIXEL_RGB24), KESTREL_OK);
    const std::vector<Frame> f = AllFrames(s, {0, 1, 2, 3, 4, 5, 6, 7});
    kestrel_close(s);
    return f;
  };
  const std::vector<Frame> want = frames(other, -1, -1);
  // A failed open yields an empty list, and two empty lists would compare equal; this makes sure
  // there is something to compare.
  ASSERT_EQ(want.size(), 8u);
  // With no override, or with just one of the two, the frames must still differ. Without these
  // checks the final equality could also hold for overrides that change nothing.
  EXPECT_NE(frames(plain, -1, -1), want);
  EXPECT_NE(frames(plain, 4, -1), want);
  EXPECT_NE(frames(plain, -1, 0), want);
  EXPECT_EQ(frames(plain, 4, 0), want);
}

using kestrel_test::FlipSliceBits;

TEST(Open2, DamageIsToldToTheLogNotToStderr) {
  const fs::path dir = kt::TempDir("open2-damage");
  // The damage is done before the project is made, so the project describes the damaged file and
  // opening does not refuse it as changed.
  Write(dir / "in.vob", FlipSliceBits(kt::ReadFileText(FixturePath("vob_ac3.vob"))));
  const std::string project = MakeProject(dir, "in.vob");
  Log log;
  kestrel_settings k;
  kestrel_default_settings(&k);
  k.log = Log::Take;
  k.log_user = &log;
  kestrel_source* s = nullptr;
  // Capture starts before the open and ends after the close, so output from any stage in between
  // counts.
  testing::internal::CaptureStderr();
  ASSERT_EQ(kestrel_open2(&s, project.c_str(), &k), KESTREL_OK);
  const int64_t count = kestrel_get_info(s)->frame_count;
  // Goes backwards in steps of three, so 25 frames would be asked for as 24, 21, down to 0. Fetch
  // expects success each time: damage must be logged, not returned as an error.
  for (int64_t n = count - 1; n >= 0; n -= 3) Fetch(s, n);
  kestrel_close(s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_GT(log.Count(KESTREL_LOG_WARNING), 0);
  EXPECT_EQ(log.Count(KESTREL_LOG_ERROR), 0);
  bool named_frame = false;
  for (const auto& [level, text] : log.lines) {
    EXPECT_NE(text.find("damaged slice"), std::string::npos) << text;
    // rfind with position 0 tests for a prefix. Every line must mention a damaged slice, but one
    // that begins with a frame number is enough.
    named_frame |= text.rfind("frame ", 0) == 0;
  }
  EXPECT_TRUE(named_frame);
}

// A stream cut inside its last picture: the picture's own damage is logged
// beside the slice the cut left.
TEST(Open2, APictureCutShortIsLogged) {
  const fs::path dir = kt::TempDir("open2-cut");
  const std::string project = MakeProject(dir, FixturePath("es_truncated.m2v"));
  Log log;
  kestrel_settings k;
  kestrel_default_settings(&k);
  k.log = Log::Take;
  k.log_user = &log;
  kestrel_source* s = nullptr;
  ASSERT_EQ(kestrel_open2(&s, project.c_str(), &k), KESTREL_OK);
  const int64_t count = kestrel_get_info(s)->frame_count;
  // Every frame is read, since the cut lies in the last picture and would be missed by stopping
  // early.
  for (int64_t n = 0; n < count; ++n) Fetch(s, n);
  kestrel_close(s);
  int cut = 0;
  for (const auto& [level, text] : log.lines) cut += text.find("(picture cut short)") != std::string::npos;
  EXPECT_GT(cut, 0);
  EXPECT_EQ(log.Count(KESTREL_LOG_ERROR), 0);
}

// Indexing through the library gives the frames of the project `kestrel
// project` writes; the progress callback sees it and can stop it.
TEST(Index, FramesOfKestrelProjectAndCancel) {
  for (const char* input : {"vob_ac3.vob", "es_pulldown.m2v", "es_field_pictures.m2v"}) {
    SCOPED_TRACE(input);
    const fs::path dir = kt::TempDir(std::string("index-") + input);
    const std::string path = FixturePath(input);
    kestrel_source* from_file = nullptr;
    // The string MakeProject returns lives until the end of the full expression, so its c_str()
    // stays valid during the call.
    ASSERT_EQ(kestrel_open2(&from_file, MakeProject(dir, path).c_str(), nullptr), KESTREL_OK);
    std::vector<int> percents;
    // Without captures the lambda converts to a C function pointer, and the vector travels through
    // user. Returning 0 lets the indexing go on; the stop callback further down returns 1 to end
    // it.
    auto told = [](void* user, int percent) {
      static_cast<std::vector<int>*>(user)->push_back(percent);
      return 0;
    };
    const char* inputs[] = {path.c_str()};
    kestrel_source* indexed = nullptr;
    ASSERT_EQ(kestrel_index(&indexed, inputs, 1, nullptr, told, &percents), KESTREL_OK);
    const int64_t count = kestrel_get_info(from_file)->frame_count;
    ASSERT_EQ(kestrel_get_info(indexed)->frame_count, count);
    std::vector<int64_t> linear(static_cast<size_t>(count));
    std::iota(linear.begin(), linear.end(), 0);
    // One side is read shuffled and the other in order, so this covers seeking in the indexed
    // source as well as the index itself.
    EXPECT_TRUE(AllFrames(indexed, Shuffled(count, 3)) == AllFrames(from_file, linear));
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    // Equal neighbours count as sorted, so a percentage may be reported twice but may not fall.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    kestrel_close(indexed);
    kestrel_close(from_file);
  }
  // A long stream (one picture sequence after another), stopped at once.
  const fs::path dir = kt::TempDir("index-cancel");
  std::string many;
  // A hundred copies give the indexing enough work to call the callback before it ends.
  for (int i = 0; i < 100; ++i) many += kt::ReadFileText(FixturePath("es_closed_gop.m2v"));
  Write(dir / "long.m2v", many);
  const std::string long_path = (dir / "long.m2v").string();
  const char* inputs[] = {long_path.c_str()};
  int calls = 0;
  auto stop = [](void* user, int) {
    ++*static_cast<int*>(user);
    return 1;
  };
  kestrel_source* s = reinterpret_cast<kestrel_source*>(&calls);
  const int rc = kestrel_index(&s, inputs, 1, nullptr, stop, &calls);
  EXPECT_EQ(s, nullptr);
  // Should the run finish without a single call, success is the right code; the next check then
  // fails and says why.
  EXPECT_EQ(rc, calls > 0 ? KESTREL_ERROR_CANCELLED : KESTREL_OK);
  EXPECT_GT(calls, 0) << "the run ended before it was asked";
  // What cannot be indexed.
  Log log;
  kestrel_settings k;
  kestrel_default_settings(&k);
  k.log = Log::Take;
  k.log_user = &log;
  const std::string missing = (dir / "none.m2v").string(), garbage = FixturePath("garbage.bin");
  const char* none[] = {missing.c_str()};
  EXPECT_EQ(kestrel_index(&s, none, 1, &k, nullptr, nullptr), KESTREL_ERROR_INPUT);
  // Checked before the calls below, which share this log and may add to it.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].second.find("none.m2v"), std::string::npos) << log.lines[0].second;
  const char* junk[] = {garbage.c_str()};
  EXPECT_EQ(kestrel_index(&s, junk, 1, &k, nullptr, nullptr), KESTREL_ERROR_INPUT);
  // The array itself is good here, so the count of 0 alone must cause the refusal; the next two
  // calls do the same for a null array and a null result pointer.
  EXPECT_EQ(kestrel_index(&s, inputs, 0, &k, nullptr, nullptr), KESTREL_ERROR_ARGUMENT);
  EXPECT_EQ(kestrel_index(&s, nullptr, 1, &k, nullptr, nullptr), KESTREL_ERROR_ARGUMENT);
  EXPECT_EQ(kestrel_index(nullptr, inputs, 1, &k, nullptr, nullptr), KESTREL_ERROR_ARGUMENT);
}

}  // namespace
