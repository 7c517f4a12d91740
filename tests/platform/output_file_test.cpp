// Output files: complete under their name or absent, the first write error
// kept with its reason, and outputs that would overwrite inputs found.

#include "platform/output_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "common/temp_dirs.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// The process number in the parent keeps parallel runs apart. The directory is emptied first, so
// that the tests can compare its complete listing.
fs::path FreshDir(const std::string& name) {
  const fs::path parent = fs::temp_directory_path() / ("kestrel-output-file-" + std::to_string(::getpid()));
  testing::TempDirs::Get().Add(parent);
  const fs::path dir = parent / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same here.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Lists every entry, temporary files included, which is how the tests notice anything left behind.
std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(OutputFile, AppearsOnlyWhenCommitted) {
  const fs::path dir = FreshDir("commit");
  const std::string path = (dir / "out.kpf").string();
  OutputFile f;
  ASSERT_TRUE(f.Create(path));
  f.PutCrLf("a\nb");
  const std::string big(100000, 'x');  // past the buffer: written straight through
  f.Write(big.data(), big.size());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(Names(dir).size(), 1u);  // the temporary file, beside it
  // The same directory means the same file system, without which a rename to the final name would
  // not work.
  EXPECT_EQ(fs::path(f.temp_path()).parent_path(), dir);
  ASSERT_TRUE(f.Commit()) << f.error();
  EXPECT_EQ(Read(path), "a\r\nb" + big);
  EXPECT_EQ(Names(dir), std::set<std::string>{"out.kpf"});
}

TEST(OutputFile, DiscardedOrDestroyedLeavesTheOldFile) {
  const fs::path dir = FreshDir("discard");
  const fs::path path = dir / "out.wav";
  WriteText(path, "old");
  {
    OutputFile f;
    ASSERT_TRUE(f.Create(path.string()));
    // Flushed so that the new bytes have left the buffer; the old file must survive that as well.
    f.Put("new");
    f.Flush();
  }  // destroyed uncommitted
  // The second way out, an explicit Discard. The checks below cover both, since either one could
  // have replaced the file or left a temporary one.
  OutputFile g;
  ASSERT_TRUE(g.Create(path.string()));
  g.Put("newer");
  g.Discard();
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(Names(dir), std::set<std::string>{"out.wav"});
}

// A link to a file stays a link; its target gets the new contents.
TEST(OutputFile, LinkedNameReplacesTheTarget) {
  const fs::path dir = FreshDir("link");
  WriteText(dir / "target", "old");
  // The link's target is relative, so it has to be resolved against the link's directory and not
  // the working directory.
  fs::create_symlink("target", dir / "link");
  ASSERT_TRUE(WriteWholeFile((dir / "link").string(), "new", nullptr));
  // Renaming over the link's own name would have turned it into a regular file.
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(Read(dir / "target"), "new");
}

TEST(OutputFile, FullDeviceGivesTheRealReason) {
  const fs::path dir = FreshDir("full");
  const std::string path = (dir / "out.y4m").string();
  // On Linux every write to /dev/full fails with ENOSPC, which gives a full disk without filling
  // one.
  fs::create_symlink("/dev/full", path);
  OutputFile f;
  ASSERT_TRUE(f.Create(path));
  EXPECT_TRUE(f.Put("YUV4MPEG2"));  // buffered
  EXPECT_FALSE(f.Flush());
  EXPECT_FALSE(f.Put("more"));  // the first error stays
  EXPECT_FALSE(f.Commit());
  // The message carries the name given to Create, not the device behind the link, and the reason
  // of the first failure even after two more failed calls.
  EXPECT_EQ(f.error(), "writing " + path + ": No space left on device");
  std::string why;
  // The same error again shows that the link is still there after the failed Commit.
  EXPECT_FALSE(WriteWholeFile(path, "x", &why));
  EXPECT_EQ(why, "writing " + path + ": No space left on device");
}

TEST(OutputFile, UncreatableNamesSayWhy) {
  const fs::path dir = FreshDir("uncreatable");
  fs::create_directory(dir / "folder");
  // The three names fail for different reasons: an existing directory, a missing parent, and a
  // name of 300 bytes where Linux file systems commonly allow 255.
  struct Case {
    std::string path, reason;
  } cases[] = {
      {(dir / "folder").string(), "Is a directory"},
      {(dir / "missing" / "out.kpf").string(), "No such file or directory"},
      {(dir / std::string(300, 'n')).string(), "File name too long"},
  };
  for (const Case& c : cases) {
    OutputFile f;
    EXPECT_FALSE(f.Create(c.path));
    EXPECT_EQ(f.error(), "cannot create " + c.path + ": " + c.reason);
  }
  // No failed Create may leave a temporary file, not even where the directory itself was writable.
  EXPECT_EQ(Names(dir), std::set<std::string>{"folder"});
}

// A write that fails midway (the file size limit standing in for a full
// disk) leaves neither the final name nor the temporary file.
TEST(OutputFile, FailureMidwayLeavesNothing) {
  const fs::path dir = FreshDir("midway");
  const std::string path = (dir / "out.avi").string();
  // The limit applies to the whole process and an ordinary user cannot raise a lowered hard limit
  // again, so it is set in a child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which is
    // the error under test.
    signal(SIGXFSZ, SIG_IGN);
    // The pieces add up to 600000 bytes, and the limit falls inside the seventh, between 180000
    // and 210000.
    rlimit limit{200000, 200000};
    setrlimit(RLIMIT_FSIZE, &limit);
    OutputFile f;
    if (!f.Create(path)) _exit(10);
    const std::string piece(30000, 'p');
    // The results are ignored on purpose: the error has to be remembered, so that the WriteV and
    // Commit after it fail too.
    for (int i = 0; i < 20; ++i) f.Write(piece.data(), piece.size());
    const iovec part{const_cast<char*>(piece.data()), piece.size()};
    if (f.WriteV(&part, 1)) _exit(11);
    if (f.Commit()) _exit(12);
    // _exit runs no destructors, so the temporary file must already be gone by now. Each exit code
    // tells the parent which step went wrong.
    _exit(f.error() == "writing " + path + ": File too large" ? 0 : 13);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // False if a signal ended the child, in which case the exit status would mean nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Names(dir).empty());
}

// Two writers of one name: each has its own temporary file, and the name
// ends up holding one of them whole.
TEST(OutputFile, TwoWritersOfOneNameNeverMix) {
  const fs::path dir = FreshDir("two");
  const std::string path = (dir / "out.kpf").string();
  OutputFile a, b;
  ASSERT_TRUE(a.Create(path));
  ASSERT_TRUE(b.Create(path));
  EXPECT_NE(a.temp_path(), b.temp_path());
  const std::string text_a(150000, 'a'), text_b(90000, 'b');
  // The writes alternate in pieces of 10000 bytes while both files are open; b gets nine of the
  // fifteen rounds.
  for (size_t i = 0; i < 150000; i += 10000) {
    a.Write(text_a.data() + i, 10000);
    if (i < 90000) b.Write(text_b.data() + i, 10000);
  }
  // The shorter file is committed first and the longer one then replaces it whole, so the last
  // Commit decides the contents.
  ASSERT_TRUE(b.Commit());
  EXPECT_EQ(Read(path), text_b);
  ASSERT_TRUE(a.Commit());
  EXPECT_EQ(Read(path), text_a);
  EXPECT_EQ(Names(dir), std::set<std::string>{"out.kpf"});
}

TEST(OutputFile, PositionedWritesPatchInPlace) {
  const fs::path dir = FreshDir("positioned");
  const std::string path = (dir / "out.wav").string();
  OutputFile f;
  ASSERT_TRUE(f.Create(path, true));
  f.Put("0123456789");
  ASSERT_TRUE(f.Flush());
  // Overwrites the two bytes at offset 4, "45", once Flush has put the digits in the file. The "!"
  // that follows still lands at the end, so a positioned write must not move the place where
  // appending goes on.
  ASSERT_TRUE(f.WriteAt("ab", 2, 4));
  f.Put("!");
  ASSERT_TRUE(f.Commit());
  EXPECT_EQ(Read(path), "0123ab6789!");
}

TEST(OutputClash, OutputsThatAreInputsAreFound) {
  const fs::path dir = FreshDir("clash");
  const std::string in = (dir / "in.m2v").string();
  WriteText(in, "video");
  // The clash must be found by file identity and not by spelling: a symbolic link, a hard link and
  // a path through sub all lead to the same file. The directory sub has to exist for that last
  // path to resolve.
  fs::create_symlink("in.m2v", dir / "alias.m2v");
  fs::create_hard_link(in, dir / "hard.m2v");
  fs::create_directory(dir / "sub");
  const std::string d = dir.string() + "/";
  struct Case {
    OutputPlan plan;
    std::string clash;  // the output named in the refusal; empty for none
  } cases[] = {
      {{{in}, {}}, in},
      {{{d + "sub/../in.m2v"}, {}}, d + "sub/../in.m2v"},
      {{{d + "alias.m2v"}, {}}, d + "alias.m2v"},
      {{{d + "hard.m2v"}, {}}, d + "hard.m2v"},
      {{{d + "new.m2v", d + "in.m2v.kpf"}, {}}, ""},
      {{{"-"}, {}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan.files[0]);
    const std::string r = FindOutputClash(c.plan, {in});
    // The refusal quotes the output as it was given, not its resolved form. A name that merely
    // begins with the input's, such as in.m2v.kpf, is no clash, and neither is "-".
    EXPECT_EQ(r, c.clash.empty() ? "" : c.clash + " would overwrite the input " + in);
  }
}

TEST(OutputClash, NameFamiliesAreMatchedByWhatTheyHold) {
  const fs::path dir = FreshDir("family");
  const std::string d = dir.string() + "/";
  for (const char* name :
       {"clip.01.avi", "clip AC3 T01 2_0ch 192Kbps 48KHz.wav", "clip take 2.wav", "clipx.01.avi", "clip.txt"})
    WriteText(dir / name, "data");
  // An output name that is a link to the input must count too; here the input is /dev/null,
  // reached through clip.02.avi.
  fs::create_symlink("/dev/null", dir / "clip.02.avi");
  // A family is a base name, the texts that may follow it and the endings allowed. "clip.01.avi"
  // fits this one; "clipx.01.avi" has an x where the dot should be, and "clip.txt" has the wrong
  // ending.
  const OutputPlan::Family avi{d + "clip", {"."}, {".avi"}};
  // "clip take 2.wav" has the right base and ending, but neither " AC3 T" nor " MPA T" follows the
  // base, so it does not belong.
  const OutputPlan::Family audio{d + "clip", {" AC3 T", " MPA T"}, {".wav", ".ac3", ".mpa"}};
  struct Case {
    std::string input;
    OutputPlan::Family family;
    std::string clash;
  } cases[] = {
      {d + "clip.01.avi", avi, d + "clip.01.avi"},
      {"/dev/null", avi, d + "clip.02.avi"},
      {d + "clip AC3 T01 2_0ch 192Kbps 48KHz.wav", audio, d + "clip AC3 T01 2_0ch 192Kbps 48KHz.wav"},
      {d + "clip AC3 T01 2_0ch 192Kbps 48KHz.wav", avi, ""},
      {d + "clip take 2.wav", audio, ""},
      {d + "clipx.01.avi", avi, ""},
      {d + "clip.txt", avi, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    OutputPlan plan;
    plan.families.push_back(c.family);
    const std::string r = FindOutputClash(plan, {c.input});
    EXPECT_EQ(r, c.clash.empty() ? "" : c.clash + " would overwrite the input " + c.input);
  }
}

}  // namespace
}  // namespace kestrel
