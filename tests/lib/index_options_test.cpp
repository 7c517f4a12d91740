// kestrel_index2: a disc's title, chapters and audio as `kestrel project`
// takes them, the project file it writes (the command line's bytes, with
// and without the index cache), the progress in bytes and pictures, and
// the choices it refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_program.h"
#include "fixture_paths.h"
#include "kestrel/kestrel.h"

namespace {

namespace fs = std::filesystem;
namespace kt = kestrel::testing;

// Runs kestrel_index2 on fixture inputs and checks the result from outside: return code, source,
// project file, log and progress calls. Two parameterized tests walk the tables kChoiceCases and
// kRefusals; both turn a row into options through Choices, then add the frame window and project
// path themselves. Log and Told are callback targets: the library gets their static Take with the
// object's address as user pointer, and the test reads the collected calls after the run. Strings
// handed over as c_str() live in named locals that outlast the call, and a source that opened is
// closed with kestrel_close.
std::string Q(const std::string& s) { return kestrel_fixtures::ShellQuote(s); }

// Collects what the library logs. Take is static because a C callback carries no object:
// settings.log_user brings the Log back as `user`. The text is copied into a std::string so it can
// be read after the call has returned.
struct Log {
  std::vector<std::pair<int, std::string>> lines;
  static void Take(void* user, int level, const char* text) {
    static_cast<Log*>(user)->lines.emplace_back(level, text);
  }
  // The level must match exactly and the text only in part, so a message logged under another
  // level does not count.
  bool Has(int level, const std::string& part) const {
    for (const auto& [l, text] : lines)
      if (l == level && text.find(part) != std::string::npos) return true;
    return false;
  }
};

// Frame n's planes (4:2:2).
std::vector<uint8_t> Frame(kestrel_source* s, int64_t n) {
  const kestrel_info* info = kestrel_get_info(s);
  const size_t w = static_cast<size_t>(info->width), h = static_cast<size_t>(info->height);
  // Chroma has half the width, rounded up, and the full height: a 176x144 frame takes 176*144 +
  // 2*88*144 = 50688 bytes, and a width of 5 gives 3 chroma samples a row.
  const size_t cw = (w + 1) / 2;
  std::vector<uint8_t> f(w * h + 2 * cw * h);
  // Y, Cb and Cr lie back to back without row padding, so two frames can be compared with one ==
  // on the vectors.
  uint8_t* planes[3] = {f.data(), f.data() + w * h, f.data() + w * h + cw * h};
  const ptrdiff_t strides[3] = {static_cast<ptrdiff_t>(w), static_cast<ptrdiff_t>(cw), static_cast<ptrdiff_t>(cw)};
  // EXPECT and not ASSERT, which cannot be used in a function that returns a value; after a failed
  // fetch the buffer is still returned and the test goes on.
  EXPECT_EQ(kestrel_get_frame(s, n, planes, strides), KESTREL_OK) << "frame " << n;
  return f;
}

// The options with a disc's choices (0 and null: none).
kestrel_index_options Choices(int title, int first_chapter, int last_chapter, int angle, int audio_track,
                              const char* audio_language) {
  kestrel_index_options o;
  // The defaults go in first: they set `size`, which the library checks, and the fields not named
  // here, such as the frame window, progress and project path.
  kestrel_default_index_options(&o);
  o.title = title;
  o.first_chapter = first_chapter;
  o.last_chapter = last_chapter;
  o.angle = angle;
  o.audio_track = audio_track;
  // Only the pointer is stored, so the string must outlive the kestrel_index2 call; the tables use
  // literals.
  o.audio_language = audio_language;
  return o;
}

// A row says the same choice twice, as `args` for the command line and as fields for the library,
// and the two must agree or the project files would differ. "--title 3 --chapters 2-4" is 3, 2, 4,
// while "--chapters 2" is first 2 and last 0.
struct ChoiceCase {
  const char* name;
  const char* input;  // under the fixtures
  const char* args;   // of `kestrel project`
  int title, first_chapter, last_chapter, audio_track;
  const char* audio_language;
  // The members with defaults come last so that a row may stop after audio_language; a row that
  // needs `from` has to spell out the angle too, as frames_window does with 0.
  int angle = 0;
  const char* from = nullptr;  // the frame window (null: none)
  const char* to = nullptr;
};

const ChoiceCase kChoiceCases[] = {
    {"plain_vob", "vob_ac3.vob", "", 0, 0, 0, 0, nullptr},
    {"pulldown", "es_pulldown.m2v", "", 0, 0, 0, 0, nullptr},
    {"split_files", "split_unaligned/VTS_01_1.VOB", "", 0, 0, 0, 0, nullptr},
    {"disc_longest", "dvd_disc", "", 0, 0, 0, 0, nullptr},
    {"disc_title_replayed_cells", "dvd_disc", "--title 2", 2, 0, 0, 0, nullptr},
    {"disc_one_chapter", "dvd_disc", "--chapters 2", 0, 2, 0, 0, nullptr},
    {"image_chapters", "dvd_disc.iso", "--title 3 --chapters 2-4", 3, 2, 4, 0, nullptr},
    {"image_audio_language", "dvd_disc.iso", "--title 1 --audio-lang fr", 1, 0, 0, 0, "fr"},
    {"disc_audio_track", "dvd_disc", "--title 1 --chapters 3 --audio-track 4", 1, 3, 0, 4, nullptr},
    {"disc_angle", "dvd_angles", "--angle 2", 0, 0, 0, 0, nullptr, 2},
    {"image_angle_chapter", "dvd_angles.iso", "--title 1 --angle 3 --chapters 2", 1, 2, 0, 0, nullptr, 3},
    {"frames_window", "vob_ac3.vob", "--from 7 --to 40", 0, 0, 0, 0, nullptr, 0, "7", "40"},
    {"chapters_and_times", "dvd_disc.iso", "--title 3 --chapters 2-4 --from 0.5 --to 50", 3, 2, 4, 0, nullptr, 0, "0.5",
     "50"},
};

// GoogleTest finds this by overload and prints the case name; without it a struct it cannot print
// is shown as raw bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class IndexChoices : public ::testing::TestWithParam<ChoiceCase> {};

// The project file of the library is the command line's byte for byte, made
// fresh, into the cache and from it; its frames are that project's.
TEST_P(IndexChoices, ProjectFileAndFramesAreTheCommandLines) {
  const ChoiceCase& c = GetParam();
  const fs::path dir = kt::TempDir(std::string("index-choices-") + c.name);
  const std::string input = FixturePath(c.input);
  // The command line makes the reference first. It runs inside the test's folder, so `-o cli`
  // lands there as cli.kpf; c.args stays unquoted for the shell to split into separate options.
  ASSERT_EQ(kt::Shell("cd " + Q(dir.string()) + " && " + Q(KESTREL_BINARY) + " project " + c.args + " -o cli " +
                      Q(input) + " >/dev/null 2>&1"),
            0);
  const std::string cli = kt::ReadFileText(dir / "cli.kpf");
  // Guards the comparison below: two files that both came out empty would count as equal.
  ASSERT_FALSE(cli.empty());
  // Stays open through all three passes, which take their reference frames from it.
  kestrel_source* from_file = nullptr;
  ASSERT_EQ(kestrel_open2(&from_file, (dir / "cli.kpf").c_str(), nullptr), KESTREL_OK);
  const int64_t count = kestrel_get_info(from_file)->frame_count;

  const char* inputs[] = {input.c_str()};
  const std::string cache = (dir / "cache").string();
  // The order matters: the second pass is the first with the cache on, and the third gets the same
  // folder with what the second left there.
  for (const char* how : {"fresh", "into the cache", "from the cache"}) {
    SCOPED_TRACE(how);
    kestrel_settings s;
    kestrel_default_settings(&s);
    s.threads = 1;
    s.index_cache = std::strcmp(how, "fresh") != 0;
    s.cache_dir = cache.c_str();
    kestrel_index_options o =
        Choices(c.title, c.first_chapter, c.last_chapter, c.angle, c.audio_track, c.audio_language);
    o.from = c.from;
    o.to = c.to;
    // Each pass writes its own file, so a pass that wrote nothing cannot be compared with the file
    // of the one before.
    const std::string written = (dir / (std::string("lib-") + how + ".kpf")).string();
    o.project_path = written.c_str();
    kestrel_source* s_indexed = nullptr;
    ASSERT_EQ(kestrel_index2(&s_indexed, inputs, 1, &s, &o), KESTREL_OK);
    // A plain == inside EXPECT_TRUE keeps a failure short, where EXPECT_EQ would print both files.
    EXPECT_TRUE(kt::ReadFileText(written) == cli) << "the project file differs from kestrel project's";
    ASSERT_EQ(kestrel_get_info(s_indexed)->frame_count, count);
    // First, middle and last frame: with a count of 33 these are 0, 16 and 32. The equal counts
    // asserted just above keep the numbers in range for both sources.
    for (int64_t n : {int64_t{0}, count / 2, count - 1}) EXPECT_TRUE(Frame(s_indexed, n) == Frame(from_file, n)) << n;
    kestrel_close(s_indexed);
  }
  // A third pass that missed the second's entry and stored another under a new name would make
  // this two.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 1);
  kestrel_close(from_file);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, IndexChoices, ::testing::ValuesIn(kChoiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A choice that must fail, with the code and a piece of the message expected. It has no field for
// the audio track; the test passes 0.
struct RefusalCase {
  const char* name;
  const char* input;
  int title, first_chapter, last_chapter, angle;
  const char* audio_language;
  const char* project;  // under the test's folder; "INPUT": the input itself
  int code;
  const char* logged;          // part of the error the log is told
  const char* from = nullptr;  // the frame window (null: none)
  const char* to = nullptr;
};

// Bad choices give ARGUMENT, video of the wrong kind INPUT, and a project path that cannot be
// written IO. Several messages must also name what would be accepted: chapter 4 of title 2 is
// answered with "its chapters are 1-3", language "xx" in title 3 with a text that holds "1 ja".
const RefusalCase kRefusals[] = {
    {"title_not_on_disc", "dvd_disc", 9, 0, 0, 0, nullptr, nullptr, KESTREL_ERROR_ARGUMENT, "its titles are"},
    {"chapter_not_in_title", "dvd_disc.iso", 2, 4, 0, 0, nullptr, nullptr, KESTREL_ERROR_ARGUMENT,
     "its chapters are 1-3"},
    {"angle_not_in_title", "dvd_disc", 1, 0, 0, 3, nullptr, nullptr, KESTREL_ERROR_ARGUMENT, "its angles are"},
    {"language_not_in_title", "dvd_disc", 3, 0, 0, 0, "xx", nullptr, KESTREL_ERROR_ARGUMENT, "1 ja"},
    {"title_of_a_plain_input", "vob_ac3.vob", 1, 0, 0, 0, nullptr, nullptr, KESTREL_ERROR_ARGUMENT, "need a DISC"},
    {"chapters_backwards", "dvd_disc", 3, 4, 2, 0, nullptr, nullptr, KESTREL_ERROR_ARGUMENT, "chapters"},
    {"negative_title", "dvd_disc", -1, 0, 0, 0, nullptr, nullptr, KESTREL_ERROR_ARGUMENT, "negative"},
    {"to_before_from", "vob_ac3.vob", 0, 0, 0, 0, nullptr, nullptr, KESTREL_ERROR_ARGUMENT, "--to lies before --from",
     "20", "10"},
    {"mpeg1_video", "mpeg1_system.mpg", 0, 0, 0, 0, nullptr, nullptr, KESTREL_ERROR_INPUT, "only MPEG-2 video"},
    {"project_over_the_input", "vob_ac3.vob", 0, 0, 0, 0, nullptr, "INPUT", KESTREL_ERROR_IO, "vob_ac3.vob"},
    {"project_in_no_folder", "vob_ac3.vob", 0, 0, 0, 0, nullptr, "none/p.kpf", KESTREL_ERROR_IO, "none/p.kpf"},
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class IndexRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(IndexRefusals, CodeAndTheLogSayWhy) {
  const RefusalCase& c = GetParam();
  const fs::path dir = kt::TempDir(std::string("index-refused-") + c.name);
  // A copy, so that a project written over it would harm nothing.
  const fs::path input = dir / fs::path(c.input).filename();
  // Recursive because a disc fixture is a folder with folders inside; a plain file or an image is
  // copied as it is.
  fs::copy(FixturePath(c.input), input, fs::copy_options::recursive);
  // Three forms of project path: none, the input copy itself, or a path under the test's folder.
  // "none/p.kpf" becomes dir/none/p.kpf, in a folder the test does not create.
  const std::string project = !c.project                          ? std::string()
                              : std::string(c.project) == "INPUT" ? input.string()
                                                                  : (dir / c.project).string();
  // A disc folder has no single content to read, so `before` stays empty and the final comparison
  // is skipped for it.
  const std::string before = fs::is_regular_file(input) ? kt::ReadFileText(input) : std::string();
  Log log;
  kestrel_settings s;
  kestrel_default_settings(&s);
  s.log = Log::Take;
  s.log_user = &log;
  kestrel_index_options o = Choices(c.title, c.first_chapter, c.last_chapter, c.angle, 0, c.audio_language);
  o.from = c.from;
  o.to = c.to;
  o.project_path = c.project ? project.c_str() : nullptr;
  const std::string in = input.string();
  const char* inputs[] = {in.c_str()};
  // Starts as a non-null value that is no source, so the null check after the call shows that the
  // refusal itself cleared it.
  kestrel_source* out = reinterpret_cast<kestrel_source*>(&log);
  EXPECT_EQ(kestrel_index2(&out, inputs, 1, &s, &o), c.code);
  EXPECT_EQ(out, nullptr);
  // On a mismatch the last logged line is printed; the empty check comes first because back() on
  // an empty vector is undefined.
  EXPECT_TRUE(log.Has(KESTREL_LOG_ERROR, c.logged)) << (log.lines.empty() ? "" : log.lines.back().second);
  if (!before.empty()) EXPECT_TRUE(kt::ReadFileText(input) == before) << "the input was written";
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IndexOptions, SizeMustBeTheLibrarysAndNullIsTheDefaults) {
  const std::string input = FixturePath("es_closed_gop.m2v");
  const char* inputs[] = {input.c_str()};
  kestrel_index_options o;
  kestrel_default_index_options(&o);
  EXPECT_EQ(o.size, sizeof o);
  // Eight bytes less than the library's struct must give ARGUMENT, although the other fields still
  // hold their defaults.
  o.size -= 8;
  kestrel_source* s = nullptr;
  EXPECT_EQ(kestrel_index2(&s, inputs, 1, nullptr, &o), KESTREL_ERROR_ARGUMENT);
  ASSERT_EQ(kestrel_index2(&s, inputs, 1, nullptr, nullptr), KESTREL_OK);
  EXPECT_GT(kestrel_get_info(s)->frame_count, 0);
  kestrel_close(s);
}

// Opening a disc has notes (which title is the longest): they go to the log,
// not to stderr.
TEST(IndexOptions, NotesGoToTheLog) {
  const std::string input = FixturePath("dvd_disc");
  const char* inputs[] = {input.c_str()};
  Log log;
  kestrel_settings s;
  kestrel_default_settings(&s);
  s.log = Log::Take;
  s.log_user = &log;
  kestrel_source* src = nullptr;
  ::testing::internal::CaptureStderr();
  // Only this call is captured, and the text is fetched before the first ASSERT: an early return
  // would otherwise leave stderr redirected for the tests that follow.
  const int rc = kestrel_index2(&src, inputs, 1, &s, nullptr);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(rc, KESTREL_OK);
  EXPECT_EQ(said, "");
  // With null options no title is chosen; the note, at INFO level, has to name title 3.
  EXPECT_TRUE(log.Has(KESTREL_LOG_INFO, "title 3")) << (log.lines.empty() ? "" : log.lines.back().second);
  kestrel_close(src);
}

// Keeps a copy of each progress report, so that calls can be compared with one another after the
// run. Take returns non-zero to ask for a stop: with stop_after 0 the first call does so already
// (1 > 0), with 2 the third would, and with -1 none does.
struct Told {
  std::vector<kestrel_index_progress> calls;
  int stop_after = -1;
  static int Take(void* user, const kestrel_index_progress* p) {
    Told& t = *static_cast<Told*>(user);
    t.calls.push_back(*p);
    return t.stop_after >= 0 && static_cast<int>(t.calls.size()) > t.stop_after;
  }
};

// The pictures a project lists: its field codes but the end mark.
int64_t ListedPictures(const std::string& project) {
  int64_t n = 0;
  // A GOP line starts with "7 "; searching with the newline before it leaves out a 7 inside a
  // line. The next search starts at at + 1, so the newline that ends this line can begin the next
  // match.
  for (size_t at = project.find("\n7 "); at != std::string::npos; at = project.find("\n7 ", at + 1)) {
    const size_t end = project.find('\n', at + 1);
    const std::string line = project.substr(at + 1, end - at - 1);
    // The codes come after the 7, the file and the block, so they number the spaces less two: "7 0
    // 1F6 3 0 1" has 5 spaces and 3 codes.
    n += std::count(line.begin(), line.end(), ' ') - 2;
  }
  // The 9 that closes the last line was counted like a code and comes off here.
  return n - 1;
}

// Bytes and pictures done grow to their totals, the totals hold what the
// run reads (a disc title: its cells, not the whole disc) and what the
// project lists, and a non-zero return stops the run.
TEST(IndexProgress, BytesAndPicturesToTheirTotals) {
  const fs::path dir = kt::TempDir("index-progress");
  std::string many;
  // Repeating one stream gives an input of known size whose pictures are spread evenly over the
  // copies, which the estimate check further down relies on.
  for (int i = 0; i < 100; ++i) many += kt::ReadFileText(FixturePath("es_closed_gop.m2v"));
  kt::WriteFile(dir / "long.m2v", std::vector<uint8_t>(many.begin(), many.end()));
  const std::string disc = FixturePath("dvd_disc");
  struct Case {
    std::string input;
    int title;
  } cases[] = {{(dir / "long.m2v").string(), 0}, {disc, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string project = (dir / "p.kpf").string();
    Told told;
    kestrel_index_options o;
    kestrel_default_index_options(&o);
    o.title = c.title;
    o.progress = Told::Take;
    o.progress_user = &told;
    o.project_path = project.c_str();
    const char* inputs[] = {c.input.c_str()};
    kestrel_source* s = nullptr;
    ASSERT_EQ(kestrel_index2(&s, inputs, 1, nullptr, &o), KESTREL_OK);
    kestrel_close(s);
    ASSERT_FALSE(told.calls.empty());
    // The last report holds the final totals, and the loop below measures the earlier calls
    // against it.
    const kestrel_index_progress& last = told.calls.back();
    EXPECT_EQ(last.size, sizeof last);
    EXPECT_EQ(last.complete, 1);
    EXPECT_EQ(last.bytes_done, last.bytes_total);
    EXPECT_EQ(last.pictures_done, last.pictures_total);
    EXPECT_EQ(last.pictures_done, ListedPictures(kt::ReadFileText(project)));
    if (c.title) {
      // The size of all the disc's .VOB files: a total taken over the whole disc instead of title
      // 2's cells would not stay below half of it.
      int64_t vobs = 0;
      for (const auto& e : fs::directory_iterator(fs::path(disc) / "VIDEO_TS"))
        if (e.path().extension() == ".VOB") vobs += static_cast<int64_t>(e.file_size());
      EXPECT_LT(last.bytes_total, vobs / 2) << "title 2 is a small part of the disc";
    } else {
      EXPECT_EQ(last.bytes_total, static_cast<int64_t>(many.size()));
    }
    // Compares each call with the next, so the last one, checked above, is left out; a run with a
    // single call makes no pass.
    for (size_t i = 0; i + 1 < told.calls.size(); ++i) {
      const kestrel_index_progress& a = told.calls[i];
      const kestrel_index_progress& b = told.calls[i + 1];
      EXPECT_EQ(a.complete, 0);
      // The byte total is fixed from the first call on, while the picture total may move as an
      // estimate until the run ends.
      EXPECT_EQ(a.bytes_total, last.bytes_total);
      EXPECT_LE(a.bytes_done, b.bytes_done);
      EXPECT_LE(a.pictures_done, b.pictures_done);
      // The stream is the same GOPs over again: the estimate is near.
      if (!c.title && a.bytes_done > a.bytes_total / 10) {
        // Past a tenth of the bytes the estimate must lie within a quarter of the final count: for
        // 1200 pictures, above 900 and below 1500.
        EXPECT_GT(a.pictures_total, last.pictures_total * 3 / 4) << i;
        EXPECT_LT(a.pictures_total, last.pictures_total * 5 / 4) << i;
      }
    }
  }
  // Stopped at the first call.
  Told stop;
  // Zero makes Take return non-zero at its very first call.
  stop.stop_after = 0;
  kestrel_index_options o;
  kestrel_default_index_options(&o);
  o.progress = Told::Take;
  o.progress_user = &stop;
  const std::string stopped = (dir / "stopped.kpf").string();
  o.project_path = stopped.c_str();
  const std::string long_path = (dir / "long.m2v").string();
  const char* inputs[] = {long_path.c_str()};
  kestrel_source* s = nullptr;
  const int rc = kestrel_index2(&s, inputs, 1, nullptr, &o);
  ASSERT_FALSE(stop.calls.empty());
  // (A run that ended before the first call is not stopped by the last one.)
  EXPECT_EQ(rc, stop.calls[0].complete ? KESTREL_OK : KESTREL_ERROR_CANCELLED);
  // A cancelled run hands out no source, a completed one does.
  EXPECT_EQ(s != nullptr, stop.calls[0].complete != 0);
  EXPECT_EQ(stop.calls.size(), 1u);
  // A stopped run writes no project file, and leaves nothing of one.
  EXPECT_EQ(fs::exists(stopped), stop.calls[0].complete != 0);
  // Looks at the whole folder, so a leftover under a .part name is found even when stopped.kpf
  // itself is absent.
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
  // Null after a cancelled run, which kestrel_close accepts.
  kestrel_close(s);
}

}  // namespace
