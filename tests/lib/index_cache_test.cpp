// The index cache of kestrel_index: an entry serves the frames a fresh index
// does, a changed input or a damaged entry is indexed again, and processes
// sharing the folder never see each other's partial entries.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

void Write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// (`dir` must outlive the settings.)
kestrel_settings Cached(const std::string& dir) {
  kestrel_settings s;
  kestrel_default_settings(&s);
  s.threads = 1;
  s.index_cache = 1;
  s.cache_dir = dir.empty() ? nullptr : dir.c_str();
  return s;
}

// Every frame of the inputs as kestrel_index serves them (with `s`), in order.
std::vector<Frame> IndexedFrames(const std::string& input, const kestrel_settings* s) {
  const char* inputs[] = {input.c_str()};
  kestrel_source* src = nullptr;
  EXPECT_EQ(kestrel_index(&src, inputs, 1, s, nullptr, nullptr), KESTREL_OK) << input;
  std::vector<Frame> frames;
  if (!src) return frames;
  const kestrel_info* i = kestrel_get_info(src);
  const size_t y = size_t(i->width) * i->height, c = size_t((i->width + 1) / 2) * i->height;
  for (int64_t n = 0; n < i->frame_count; ++n) {
    Frame f(y + 2 * c);
    uint8_t* planes[3] = {f.data(), f.data() + y, f.data() + y + c};
    const ptrdiff_t strides[3] = {i->width, (i->width + 1) / 2, (i->width + 1) / 2};
    EXPECT_EQ(kestrel_get_frame(src, n, planes, strides), KESTREL_OK) << n;
    frames.push_back(std::move(f));
  }
  kestrel_close(src);
  return frames;
}

// The entries in the folder (and no temporary file left beside them).
std::vector<fs::path> Entries(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path().extension(), ".kic") << "left in the cache: " << e.path();
    out.push_back(e.path());
  }
  return out;
}

ino_t Inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// An entry is written once and then served: the frames are those of a fresh
// index, and the entry is not rewritten.
TEST(IndexCache, HitServesTheFramesOfAFreshIndex) {
  for (const char* input : {"vob_ac3.vob", "es_pulldown.m2v", "es_field_pictures.m2v"}) {
    SCOPED_TRACE(input);
    const fs::path dir = kt::TempDir(std::string("cache-hit-") + input) / "nested" / "cache";
    const std::string path = FixturePath(input);
    const std::vector<Frame> fresh = IndexedFrames(path, nullptr);
    ASSERT_FALSE(fresh.empty());
    const std::string folder = dir.string();
    const kestrel_settings s = Cached(folder);
    EXPECT_TRUE(IndexedFrames(path, &s) == fresh);
    const std::vector<fs::path> written = Entries(dir);
    ASSERT_EQ(written.size(), 1u);
    // The entry holds the project text after its key.
    EXPECT_NE(kt::ReadFileText(written[0]).find("KESTRELProjectFile"), std::string::npos);
    const ino_t first = Inode(written[0]);
    EXPECT_TRUE(IndexedFrames(path, &s) == fresh);
    EXPECT_EQ(Inode(written[0]), first) << "a hit rewrote the entry";
    EXPECT_EQ(Entries(dir).size(), 1u);
  }
}

// The folder when none is given: $XDG_CACHE_HOME/kestrel, else ~/.cache/kestrel.
TEST(IndexCache, DefaultFolder) {
  const fs::path xdg = kt::TempDir("cache-xdg"), home = kt::TempDir("cache-home");
  const std::string path = FixturePath("es_pulldown.m2v");
  const char* old_xdg = std::getenv("XDG_CACHE_HOME");
  const char* old_home = std::getenv("HOME");
  const std::string keep_xdg = old_xdg ? old_xdg : "", keep_home = old_home ? old_home : "";
  const kestrel_settings s = Cached("");
  ::setenv("XDG_CACHE_HOME", xdg.c_str(), 1);
  EXPECT_FALSE(IndexedFrames(path, &s).empty());
  EXPECT_EQ(Entries(xdg / "kestrel").size(), 1u);
  ::unsetenv("XDG_CACHE_HOME");
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_FALSE(IndexedFrames(path, &s).empty());
  EXPECT_EQ(Entries(home / ".cache" / "kestrel").size(), 1u);
  if (old_xdg) ::setenv("XDG_CACHE_HOME", keep_xdg.c_str(), 1);
  if (old_home) ::setenv("HOME", keep_home.c_str(), 1);
}

// A changed input is never served from the entry of what it was: rewritten
// with another stream, or only touched, it is indexed again.
TEST(IndexCache, ChangedInputIsIndexedAgain) {
  const fs::path work = kt::TempDir("cache-changed"), dir = work / "cache";
  fs::remove_all(dir);
  fs::remove(work / "VTS_01_2.VOB");
  const std::string input = (work / "in.m2v").string();
  const std::string a = kt::ReadFileText(FixturePath("es_pulldown.m2v"));
  const std::string b = kt::ReadFileText(FixturePath("es_closed_gop.m2v"));
  const std::string folder = dir.string();
  const kestrel_settings s = Cached(folder);
  Write(input, a);
  const std::vector<Frame> of_a = IndexedFrames(input, nullptr);
  EXPECT_TRUE(IndexedFrames(input, &s) == of_a);
  // Another stream under the same name.
  Write(input, b);
  const std::vector<Frame> of_b = IndexedFrames(input, nullptr);
  ASSERT_FALSE(of_a == of_b);
  EXPECT_TRUE(IndexedFrames(input, &s) == of_b);
  EXPECT_EQ(Entries(dir).size(), 2u);
  // The same bytes of the same size, rewritten in place with a later time:
  // a new entry, not the old one.
  Write(input, a);
  const fs::file_time_type later = fs::last_write_time(input) + std::chrono::seconds(5);
  fs::last_write_time(input, later);
  EXPECT_TRUE(IndexedFrames(input, &s) == of_a);
  EXPECT_EQ(Entries(dir).size(), 3u);
  // Numbered successors count as inputs too: one more file, another index.
  const std::string vob = (work / "VTS_01_1.VOB").string();
  Write(vob, kt::ReadFileText(FixturePath("vob_ac3.vob")));
  const std::vector<Frame> one = IndexedFrames(vob, &s);
  Write(work / "VTS_01_2.VOB", kt::ReadFileText(FixturePath("vob_ac3.vob")));
  const std::vector<Frame> two = IndexedFrames(vob, &s);
  EXPECT_GT(two.size(), one.size());
  EXPECT_TRUE(two == IndexedFrames(vob, nullptr));
}

// A damaged, cut, oversized, interrupted or foreign entry is not served: the
// inputs are indexed again and the entry replaced by a sound one.
TEST(IndexCache, DamagedEntryIsBuiltAgain) {
  const std::string path = FixturePath("vob_ac3.vob");
  const std::vector<Frame> fresh = IndexedFrames(path, nullptr);
  struct Damage {
    const char* name;
    void (*apply)(const fs::path& entry);
  };
  const Damage damages[] = {
      {"cut in the middle", [](const fs::path& e) { fs::resize_file(e, fs::file_size(e) / 2); }},
      {"empty", [](const fs::path& e) { fs::resize_file(e, 0); }},
      {"garbage", [](const fs::path& e) { Write(e, std::string(4096, '\x5a')); }},
      {"key changed",
       [](const fs::path& e) {
         std::string t = kt::ReadFileText(e);
         const size_t at = t.find("input ");
         t[at + 6] = t[at + 6] == '9' ? '8' : '9';
         Write(e, t);
       }},
      {"GOP line damaged",
       [](const fs::path& e) {
         std::string t = kt::ReadFileText(e);
         const size_t at = t.find("\n7 ");
         t.replace(at + 1, 1, "x");
         Write(e, t);
       }},
      {"interrupted",
       [](const fs::path& e) {
         std::string t = kt::ReadFileText(e);
         t.replace(t.rfind("FINISHED"), 8, "INTERRUPTED");
         Write(e, t);
       }},
      {"larger than a project may be",
       [](const fs::path& e) { fs::resize_file(e, fs::file_size(e) + (size_t{65} << 20)); }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    const fs::path dir = kt::TempDir(std::string("cache-damaged"));
    fs::remove_all(dir / "c");
    const std::string folder = (dir / "c").string();
    const kestrel_settings s = Cached(folder);
    EXPECT_TRUE(IndexedFrames(path, &s) == fresh);
    std::vector<fs::path> entries = Entries(dir / "c");
    ASSERT_EQ(entries.size(), 1u);
    const std::string sound = kt::ReadFileText(entries[0]);
    d.apply(entries[0]);
    EXPECT_TRUE(IndexedFrames(path, &s) == fresh);
    entries = Entries(dir / "c");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(kt::ReadFileText(entries[0]), sound);
  }
}

// An indexing run stopped by the progress callback leaves no entry behind:
// the next call indexes the inputs whole.
TEST(IndexCache, CancelledRunLeavesNoEntry) {
  const fs::path work = kt::TempDir("cache-cancel"), dir = work / "c";
  std::string many;
  for (int i = 0; i < 100; ++i) many += kt::ReadFileText(FixturePath("es_closed_gop.m2v"));
  Write(work / "long.m2v", many);
  const std::string input = (work / "long.m2v").string(), folder = dir.string();
  fs::remove_all(dir);
  const kestrel_settings s = Cached(folder);
  const char* inputs[] = {input.c_str()};
  kestrel_source* src = nullptr;
  int calls = 0;
  auto stop = [](void* user, int) {
    ++*static_cast<int*>(user);
    return 1;
  };
  const int rc = kestrel_index(&src, inputs, 1, &s, stop, &calls);
  ASSERT_GT(calls, 0) << "the run ended before it was asked";
  EXPECT_EQ(rc, KESTREL_ERROR_CANCELLED);
  EXPECT_TRUE(Entries(dir).empty());
  EXPECT_TRUE(IndexedFrames(input, &s) == IndexedFrames(input, nullptr));
  EXPECT_EQ(Entries(dir).size(), 1u);
}

// Processes indexing the same inputs into one folder at once all succeed,
// and what is left is one sound entry.
TEST(IndexCache, RacingProcessesAllSucceed) {
  const fs::path dir = kt::TempDir("cache-race") / "c";
  const std::string path = FixturePath("vob_ac3.vob");
  const size_t frames = IndexedFrames(path, nullptr).size();
  ASSERT_GT(frames, 0u);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    if (round % 2 == 0) fs::remove_all(dir);  // odd rounds race on an existing entry
    std::vector<pid_t> children;
    for (int i = 0; i < 4; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const std::string folder = dir.string();
        const kestrel_settings s = Cached(folder);
        const char* inputs[] = {path.c_str()};
        kestrel_source* src = nullptr;
        int rc = kestrel_index(&src, inputs, 1, &s, nullptr, nullptr);
        if (rc == KESTREL_OK && static_cast<size_t>(kestrel_get_info(src)->frame_count) != frames) rc = 100;
        ::_exit(rc == KESTREL_OK ? 0 : 1);
      }
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ASSERT_EQ(Entries(dir).size(), 1u);
    const std::string folder = dir.string();
    const kestrel_settings s = Cached(folder);
    EXPECT_EQ(IndexedFrames(path, &s).size(), frames);
  }
}

std::string Q(const std::string& s) { return kestrel_fixtures::ShellQuote(s); }

// `kestrel serve INPUT` serves the frames of the project `kestrel project`
// writes for the input, through the cache: the second time from the entry.
TEST(IndexCache, ServeFromInputs) {
  const fs::path dir = kt::TempDir("cache-serve");
  const std::string k = Q(KESTREL_BINARY), in = FixturePath("es_pulldown.m2v");
  const std::string cd = "cd " + Q(dir.string()) + " && ";
  ASSERT_EQ(kt::Shell(cd + k + " project -o p " + Q(in) + " >/dev/null 2>&1"), 0);
  ASSERT_EQ(kt::Shell(cd + k + " serve -o want.y4m p.kpf"), 0);
  const std::string want = kt::ReadFileText(dir / "want.y4m");
  ASSERT_FALSE(want.empty());
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(kt::Shell(cd + k + " serve --cache-dir c -o got.y4m " + Q(in)), 0);
    EXPECT_TRUE(kt::ReadFileText(dir / "got.y4m") == want) << round;
    EXPECT_EQ(Entries(dir / "c").size(), 1u);
  }
  ASSERT_EQ(kt::Shell(cd + k + " serve --no-cache --cache-dir n -o off.y4m " + Q(in)), 0);
  EXPECT_TRUE(kt::ReadFileText(dir / "off.y4m") == want);
  EXPECT_FALSE(fs::exists(dir / "n"));
  // The library and the command line share the entries.
  const std::string folder = (dir / "c").string();
  const kestrel_settings s = Cached(folder);
  EXPECT_FALSE(IndexedFrames(in, &s).empty());
  EXPECT_EQ(Entries(dir / "c").size(), 1u);
  // A disc's title and chapters, served as the command line's project of them.
  const std::string disc = Q(FixturePath("dvd_disc"));
  for (const char* choice : {"--title 2", "--title 3 --chapters 2-4", "--chapters 5"}) {
    SCOPED_TRACE(choice);
    ASSERT_EQ(kt::Shell(cd + k + " project " + choice + " -o d " + disc + " >/dev/null 2>&1"), 0);
    ASSERT_EQ(kt::Shell(cd + k + " serve -o want-d.y4m d.kpf"), 0);
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(kt::Shell(cd + k + " serve --cache-dir c " + choice + " -o got-d.y4m " + disc + " 2>/dev/null"), 0);
      EXPECT_TRUE(kt::ReadFileText(dir / "got-d.y4m") == kt::ReadFileText(dir / "want-d.y4m")) << round;
    }
  }
  EXPECT_EQ(WEXITSTATUS(kt::Shell(cd + k + " serve --title 9 -o x.y4m " + disc + " 2>/dev/null")), 2);
  EXPECT_EQ(WEXITSTATUS(kt::Shell(cd + k + " serve --title 1 -o x.y4m p.kpf 2>/dev/null")), 2);
  EXPECT_EQ(WEXITSTATUS(kt::Shell(cd + k + " serve --chapters -o x.y4m " + disc + " 2>/dev/null")), 2);
  // What is no project with a project, and cache options with a project.
  EXPECT_EQ(WEXITSTATUS(kt::Shell(cd + k + " serve -o x.y4m p.kpf " + Q(in) + " 2>/dev/null")), 2);
  EXPECT_EQ(WEXITSTATUS(kt::Shell(cd + k + " serve --cache-dir c -o x.y4m p.kpf 2>/dev/null")), 2);
  EXPECT_EQ(
      WEXITSTATUS(kt::Shell(cd + k + " serve --no-cache -o x.y4m " + Q(FixturePath("garbage.bin")) + " 2>/dev/null")),
      1);
}

}  // namespace
