// The command line's outputs: they never overwrite an input, a failed write
// is an error with its reason, files appear whole or not at all, and every
// job that produces nothing says so and exits with 1.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "audio/wav_test_support.h"
#include "kestrel/kestrel.h"
#include "run/audio_extract_support.h"

namespace kestrel::testing {
namespace {

using test::HandWav;

// Shared start of the messages in NothingProducedIsAnError. It has no line end, because each case
// there adds what its command did about its output in brackets and then the newline.
const std::string kNoPicture = "kestrel: no MPEG-2 video picture in the range";

// Feeding the file through stdin keeps its name out of md5sum's line, and cut keeps the 32 hex
// digits, so files with different names can be compared, as ConcurrentRunsNeverMix does.
std::string Md5(const fs::path& path) { return Capture("md5sum < " + Q(path.string()) + " | cut -c1-32"); }

// copy_file without options throws when the target exists, so the name must be free. The commands
// run against the copy, and one that did overwrite its input would leave the fixture intact.
void CopyFixture(const std::string& fixture, const fs::path& to) { fs::copy_file(FixturePath(fixture), to); }

// `bytes` is the size of the sample data, not of the file. The format fields stay at HandWav's
// defaults; the mono case in MessagesSayWhy sets two of them itself.
std::vector<uint8_t> SilentWav(size_t bytes) {
  HandWav w;
  w.data.assign(bytes, 0);
  return w.Build();
}

// What the directory holds, with each file's digest: a refused command
// changes none of it.
std::vector<std::string> Contents(const fs::path& dir) {
  std::vector<std::string> out;
  // is_regular_file follows symbolic links, so a link to a file is listed with the digest of its
  // target, while a directory gives just its name. Results are compared element by element, so
  // order counts too.
  for (const std::string& name : FileNames(dir))
    out.push_back(name + (fs::is_regular_file(dir / name) ? " " + Md5(dir / name) : ""));
  return out;
}

TEST(CliOutputs, NeverOverwriteAnInput) {
  struct Case {
    const char* what;
    std::string args;
    std::string refusal;  // after "kestrel: "
  } cases[] = {
      {"decode onto its input", "decode -o in.m2v in.m2v", "in.m2v would overwrite the input "},
      {"decode through a link", "decode -o link.m2v in.m2v", "link.m2v would overwrite the input "},
      {"decode onto a hard link", "decode -o hard.m2v in.m2v", "hard.m2v would overwrite the input "},
      {"AVI pieces", "avi -o clip clip.01.avi", "clip.01.avi would overwrite the input "},
      {"AVI base with .avi", "avi -o clip.avi clip.01.avi", "clip.01.avi would overwrite the input "},
      {"project file", "project -o in.m2v in.m2v.kpf", "in.m2v.kpf would overwrite the input "},
      {"audio named after the base", "project --set Track_Number=0 -o out " + Q("out AC3 T01 2_0ch 192Kbps 48KHz.wav"),
       "out AC3 T01 2_0ch 192Kbps 48KHz.wav would overwrite the input "},
      {"Process WAV", "wav -o B " + Q("B 48KHz DELAY 0ms compensated.wav"),
       "B 48KHz DELAY 0ms compensated.wav would overwrite the input "},
      {"a session's AVI", "/saveavi clip.ksf", "clip.01.avi would overwrite the input "},
      {"serve onto its project's input", "serve -o in.m2v p.kpf", "in.m2v would overwrite the input "},
      {"serve onto a link to the input", "serve -o link.m2v p.kpf", "link.m2v would overwrite the input "},
      {"serve onto its project", "serve -o p.kpf p.kpf", "p.kpf would overwrite the input "},
      {"serve onto a link to its project", "serve -o plink p.kpf", "plink would overwrite the input "},
  };
  const fs::path dir = FreshDir("cli-clash");
  CopyFixture("es_progressive.m2v", dir / "in.m2v");
  CopyFixture("es_progressive.m2v", dir / "clip.01.avi");
  CopyFixture("es_progressive.m2v", dir / "in.m2v.kpf");
  CopyFixture("vob_ac3.vob", dir / "out AC3 T01 2_0ch 192Kbps 48KHz.wav");
  fs::create_symlink("in.m2v", dir / "link.m2v");
  fs::create_hard_link(dir / "in.m2v", dir / "hard.m2v");
  WriteFile(dir / "B 48KHz DELAY 0ms compensated.wav", SilentWav(4000));
  const std::string session = "KESTRELSessionFile\r\nAddFile=" + (dir / "clip.01.avi").string() + "\r\n";
  WriteFile(dir / "clip.ksf", std::vector<uint8_t>(session.begin(), session.end()));
  ASSERT_EQ(RunKestrel(dir, "project -o p in.m2v").code, 0);
  fs::create_symlink("p.kpf", dir / "plink");
  const std::vector<std::string> before = Contents(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CliResult r = RunKestrel(dir, c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("kestrel: " + c.refusal, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(Contents(dir), before);
  }
}

// A full disk (/dev/full under the output's name) and a file size limit
// reached midway (standing in for a disk that fills up): the command says
// which file and why, exits with 1, and leaves no file under the name.
TEST(CliOutputs, FailedWritesSayWhyAndLeaveNothing) {
  const std::string vob = FixturePath("vob_ac3.vob");
  const std::string wav_out = "in 48KHz DELAY 0ms compensated.wav";
  struct Case {
    const char* what;
    std::string args;
    std::string output;
    int limit_kb;  // 0: the output is a link to /dev/full
    std::string reason;
  } cases[] = {
      {"project", "project -o p " + Q(vob), "p.kpf", 0, "No space left on device"},
      {"decode", "decode -o d.yuv " + Q(vob), "d.yuv", 0, "No space left on device"},
      {"decode midway", "decode -o d.yuv " + Q(vob), "d.yuv", 2048, "File too large"},
      {"AVI", "avi -o a " + Q(vob), "a.01.avi", 0, "No space left on device"},
      {"AVI midway", "avi -o a " + Q(vob), "a.01.avi", 2048, "File too large"},
      {"raw AC-3 midway", "project --set Track_Number=0 --set AC3=1 -o p " + Q(vob), "", 16, "File too large"},
      {"WAV", "wav in.wav", wav_out, 0, "No space left on device"},
      {"WAV midway", "wav in.wav", wav_out, 64, "File too large"},
  };
  // Gives every case a directory of its own, so what one failed run leaves cannot be counted
  // against the next.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = FreshDir("cli-full" + std::to_string(n++));
    // Written for every case though the WAV ones alone read it, which is why it is taken off the
    // list of leftovers below. The test writes it outside the limited shell, so the size limit
    // does not touch it.
    WriteFile(dir / "in.wav", SilentWav(400000));
    // Writes to /dev/full fail with ENOSPC. The expected reason can come up only if the command
    // writes through the link instead of putting a new file in its place.
    if (c.limit_kb == 0) fs::create_symlink("/dev/full", dir / c.output);
    // Going over the limit raises SIGXFSZ, which would kill the run. With the signal ignored, a
    // setting the program inherits from the shell, the write fails with EFBIG instead and the
    // command can report it. KilledRunLeavesNoPartialFile leaves the trap out to get the other
    // outcome.
    const std::string prefix = c.limit_kb ? "trap '' XFSZ; ulimit -f " + std::to_string(c.limit_kb) + "; " : "";
    const CliResult r = RunKestrel(dir, c.args, prefix);
    EXPECT_EQ(r.code, 1);
    std::string output = c.output;
    if (output.empty()) {  // the raw AC-3 copy, named by its stream
      // Takes the file name out of the message itself, from "p AC3 T01" up to the next colon. The
      // full comparison below then still checks the words before the name and the reason after it.
      const size_t at = r.err.find("p AC3 T01");
      ASSERT_NE(at, std::string::npos) << r.err;
      output = r.err.substr(at, r.err.find(':', at) - at);
    }
    EXPECT_EQ(r.err, "kestrel: writing " + output + ": " + c.reason + "\n");
    std::vector<std::string> left = FileNames(dir);
    std::erase(left, "in.wav");
    if (c.limit_kb == 0) {
      // The link must survive as well: a command that cleans up after a failed write may not
      // remove a name it did not create.
      EXPECT_EQ(left, std::vector<std::string>{c.output});  // the link alone
    } else if (!c.output.empty()) {
      EXPECT_TRUE(left.empty());
    } else {
      // The limit applies to each file separately: p.kpf fits below it, while the audio copy runs
      // over it and has to be gone.
      EXPECT_EQ(left, std::vector<std::string>{"p.kpf"});  // the project itself is complete
    }
  }
}

// Standard output a pipe whose reader stops after 100 bytes: the command
// ends by itself (not killed by SIGPIPE) with 141, saying nothing.
TEST(CliOutputs, ClosedPipeEndsQuietly) {
  const std::string vob = FixturePath("vob_ac3.vob");
  const fs::path dir = FreshDir("cli-pipe");
  ASSERT_EQ(RunKestrel(dir, "project -o p " + Q(vob)).code, 0);
  const std::string reader =
      "import subprocess,sys\n"
      "p=subprocess.Popen(sys.argv[1:],stdout=subprocess.PIPE,stderr=subprocess.PIPE)\n"
      "p.stdout.read(100); p.stdout.close(); err=p.stderr.read(); p.wait()\n"
      "print(p.returncode, repr(err.decode()))";
  for (const std::string& args :
       {std::string("serve -o - p.kpf"), std::string("serve --threads 4 --format rgb24 -o - p.kpf"),
        "serve --no-cache -o - " + Q(vob), "decode --threads 1 -o - " + Q(vob), "decode --threads 4 -o - " + Q(vob)}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Capture("cd " + Q(dir.string()) + " && python3 -c " + Q(reader) + " " + Q(KESTREL_BINARY) + " " + args),
              "141 ''\n");
  }
}

// The version, and a raw output under a YUV4MPEG2 name, said.
TEST(CliOutputs, VersionAndRawRgbUnderAY4mName) {
  const fs::path dir = FreshDir("cli-said");
  const CliResult v = RunKestrel(dir, "--version");
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out, "kestrel " + std::to_string(KESTREL_VERSION_MAJOR) + "." + std::to_string(KESTREL_VERSION_MINOR) +
                       "." + std::to_string(KESTREL_VERSION_PATCH) + "\n");
  ASSERT_EQ(RunKestrel(dir, "project -o p " + Q(FixturePath("vob_ac3.vob"))).code, 0);
  struct Case {
    std::string args, said;
  } cases[] = {
      {"serve --format rgb24 -o out.Y4M p.kpf",
       "kestrel: warning: --format rgb24 writes raw RGB frames, not YUV4MPEG2, to out.Y4M\n"},
      {"serve --format rgb24 -o out.rgb p.kpf", ""},
      {"serve --format yuv420p -o out.y4m p.kpf", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliResult r = RunKestrel(dir, c.args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, c.said);
  }
}

// Usage the inputs cannot have, whichever option says it, exits with 2 and
// writes nothing.
TEST(CliOutputs, UsageErrorsExitWith2) {
  const std::string vob = Q(FixturePath("vob_ac3.vob"));
  const fs::path dir = FreshDir("cli-usage");
  struct Case {
    std::string args, said;
  } cases[] = {
      {"project --range 0:10-0:5 -o x " + vob, "--range start must lie before its end"},
      {"decode --range 0:10-0:10 -o x.y4m " + vob, "--range start must lie before its end"},
      {"avi --range 1:0-1:10 -o x " + vob, "--range names a file index beyond the input list"},
      {"project --from 20 --to 10 -o x " + vob, "--to lies before --from"},
      {"avi --from 0:01 --to 0.5 -o x " + vob, "--to lies before --from"},
      // Only the run finds where the input's frames end; its audio goes too.
      {"project --from 100000 --set Track_Number=0 --set AC3=1 -o x " + vob,
       "--from lies beyond the last frame (nothing written to x.kpf)"},
      {"project --from 2:00 --set Field_Operation=1 -o x " + Q(FixturePath("es_pulldown.m2v")),
       "--from lies beyond the last frame (nothing written to x.kpf)"},
      // info's track numbers: a track it does not list is none to extract.
      {"project --audio-track 3 -o x " + Q(FixturePath("vob_ac3_two_tracks.vob")),
       "audio track 3 is not in the input: its audio tracks are 1, 2 (see kestrel info)"},
      {"avi --audio-track 2 -o x " + Q(FixturePath("ts_default_pids.ts")),
       "audio track 2 is not in the input: its audio tracks are 1 (see kestrel info)"},
      {"decode --audio-track 1 -o x.y4m " + Q(FixturePath("es_pulldown.m2v")),
       "--audio-track: a video elementary stream has no audio tracks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliResult r = RunKestrel(dir, c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "kestrel: " + c.said + "\n");
    EXPECT_TRUE(FileNames(dir).empty());
  }
}

// A run killed midway (the size limit's signal, not caught) leaves only its
// temporary file, never a partial file under the final name.
TEST(CliOutputs, KilledRunLeavesNoPartialFile) {
  const std::string vob = FixturePath("vob_ac3.vob");
  for (const std::string& cmd : {"decode -o d.yuv " + Q(vob), "avi -o a " + Q(vob)}) {
    SCOPED_TRACE(cmd);
    // Both commands use this directory name, and the count of one file below relies on FreshDir
    // handing it over empty the second time.
    const fs::path dir = FreshDir("cli-killed");
    // SIGXFSZ dumps core by default, and a core file in the directory would count as a second
    // leftover, hence the core limit of 0.
    const CliResult r = RunKestrel(dir, cmd, "ulimit -c 0; ulimit -f 1024; ");
    EXPECT_NE(r.code, 0);
    // Looks for the program's own prefix instead of an empty text, since the shell may report the
    // killed process on the same stream.
    EXPECT_EQ(r.err.find("kestrel:"), std::string::npos) << r.err;  // killed: no word of its own
    const std::vector<std::string> left = FileNames(dir);
    // ASSERT rather than EXPECT, because left[0] is read next.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0].find(".part-"), std::string::npos) << left[0];
  }
}

// Two runs writing one name at once: the name holds one run's whole file.
TEST(CliOutputs, ConcurrentRunsNeverMix) {
  const std::string a = FixturePath("vob_ac3.vob"), b = FixturePath("es_1080.m2v");
  const fs::path dir = FreshDir("cli-concurrent");
  // Each job first runs alone to give the reference results. The project texts can be compared
  // later because the text does not depend on the output's base name, "a" here and "same" below.
  ASSERT_EQ(RunKestrel(dir, "decode -o a.yuv " + Q(a)).code, 0);
  ASSERT_EQ(RunKestrel(dir, "decode -o b.yuv " + Q(b)).code, 0);
  ASSERT_EQ(RunKestrel(dir, "project -o a " + Q(a)).code, 0);
  ASSERT_EQ(RunKestrel(dir, "project -o b " + Q(b)).code, 0);
  const std::string yuv[2] = {Md5(dir / "a.yuv"), Md5(dir / "b.yuv")};
  const std::string kpf[2] = {ReadFileText(dir / "a.kpf"), ReadFileText(dir / "b.kpf")};
  const std::string k = Q(KESTREL_BINARY);
  // Whether the runs overlap is up to the scheduler, so the race is repeated; from the second
  // round on, the names also exist already.
  for (int round = 0; round < 3; ++round) {
    const std::string both = "cd " + Q(dir.string()) + " && (" + k + " decode -o same.yuv " + Q(a) + " & " + k +
                             " decode -o same.yuv " + Q(b) + " & " + k + " project -o same " + Q(a) + " & " + k +
                             " project -o same " + Q(b) + " & wait)";
    // `wait` without operands returns 0 whatever the background jobs returned, so this says that
    // the shell ran; the contents checked below tell how the jobs did.
    ASSERT_EQ(Shell(both), 0);
    const std::string got = Md5(dir / "same.yuv");
    EXPECT_TRUE(got == yuv[0] || got == yuv[1]) << got;
    const std::string text = ReadFileText(dir / "same.kpf");
    EXPECT_TRUE(text == kpf[0] || text == kpf[1]) << text;
  }
  for (const std::string& name : FileNames(dir)) EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
}

// The jobs that write nothing say so as project does, with exit status 1.
TEST(CliOutputs, NothingProducedIsAnError) {
  const fs::path dir = FreshDir("cli-nothing");
  const std::string vob = FixturePath("vob_ac3.vob");
  const std::string ts = FixturePath("ts_default_pids.ts");
  // A stream's headers without its first picture (a picture cut short is
  // shown with what came of it, as ffmpeg does).
  const std::string es = FixturePath("es_progressive.m2v");
  std::vector<uint8_t> cut = ReadBytes(es);
  const uint8_t picture_start[] = {0, 0, 1, 0};
  const auto first = std::search(cut.begin(), cut.end(), std::begin(picture_start), std::end(picture_start));
  ASSERT_NE(first, cut.end());
  cut.erase(first, cut.end());
  cut.resize(6000, 0);
  WriteFile(dir / "cut.m2v", cut);
  // MPEG-1 video, bare and in a DVD program stream's MPEG-2 packets.
  for (const char* format : {"mpeg1video -f mpeg1video m1.m1v", "mpeg1video -f vob m1.mpg"})
    ASSERT_EQ(Shell("cd " + Q(dir.string()) +
                    " && ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=176x144:r=25:d=1 -threads 1 -c:v " +
                    format),
              0);
  const std::string mpeg1 = "kestrel: the video is MPEG-1 (no sequence extension): only MPEG-2 video is decoded\n";
  const std::string session = "KESTRELSessionFile\r\nAddFile=" + vob + "\r\nLocation=0,9,0,3\r\n";
  WriteFile(dir / "reversed.ksf", std::vector<uint8_t>(session.begin(), session.end()));
  const std::string reversed = "kestrel: cannot use session reversed.ksf: its Location ends before it starts\n";
  const std::string no_video;  // the reason is the input's; only the status is checked
  struct Case {
    std::string args;
    std::string err_start;
  } cases[] = {
      {"project -o p cut.m2v", kNoPicture + " (no GOP: nothing written to p.kpf)\n"},
      {"decode -o d.yuv cut.m2v", kNoPicture + " (nothing written to d.yuv)\n"},
      {"avi -o a cut.m2v", kNoPicture + " (no AVI file written)\n"},
      // A range between two I-pictures.
      {"project --range 0:50-0:52 -o p " + Q(vob), kNoPicture + " (no GOP: nothing written to p.kpf)\n"},
      {"decode --range 0:50-0:52 -o d.yuv " + Q(vob), kNoPicture + " (nothing written to d.yuv)\n"},
      {"avi --range 0:50-0:52 -o a " + Q(vob), kNoPicture + " (no AVI file written)\n"},
      {"project -o p m1.m1v", mpeg1},
      {"decode -o d.yuv m1.m1v", mpeg1},
      {"avi -o a m1.mpg", mpeg1},
      {"decode -o d.yuv m1.mpg", mpeg1},
      {"project --session reversed.ksf -o p", reversed},
      {"decode --session reversed.ksf -o d.yuv", reversed},
      {"avi --session reversed.ksf", reversed},
      {"/saveavi reversed.ksf", reversed},
      {"project --set MPEG2_Transport_PID=100,101 -o p " + Q(ts), no_video},
      {"decode --set MPEG2_Transport_PID=100,101 -o d.yuv " + Q(ts), no_video},
      {"avi --set MPEG2_Transport_PID=100,101 -o a " + Q(ts), no_video},
  };
  // A failed project never replaces the one of its name.
  const std::vector<uint8_t> earlier = {'o', 'l', 'd'};
  WriteFile(dir / "p.kpf", earlier);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliResult r = RunKestrel(dir, c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(dir / "d.yuv"));
    EXPECT_FALSE(fs::exists(dir / "a.01.avi"));
    EXPECT_EQ(ReadFileText(dir / "p.kpf"), "old");
  }
}

// Pictures listed in a project: the field codes of its GOP lines.
int64_t ListedPictures(const fs::path& kpf) {
  std::istringstream in(ReadFileText(kpf));
  int64_t n = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    std::string seven, file, block;
    // Keeps the lines whose first word is 7 and skips their file and block, read as text because a
    // block is hexadecimal.
    if (!(w >> seven >> file >> block) || seven != "7") continue;
    // A 9 among the codes is not a picture. The line "7 0 1A 0 2 9" thus adds 2, for the codes 0
    // and 2.
    for (int code; w >> code;)
      if (code != 9) ++n;
  }
  return n;
}

// `what` is "frames" or "packets" and picks both the counting option and the field printed: frames
// are decoded to be counted, packets are just read. atoll turns output without a number into 0,
// which the caller's check for more than 0 pictures catches.
int64_t ProbedCount(const std::string& path, const char* what) {
  const std::string key = std::string("nb_read_") + what;
  return std::atoll(Capture("ffprobe -v error -select_streams v:0 -count_" + std::string(what) +
                            " -show_entries stream=" + key + " -of default=nw=1:nk=1 " + Q(path))
                        .c_str());
}

// Streams that end at the end of the input, their last picture cut short or
// whole: the project lists every picture ffprobe counts, decode writes each,
// and Save AVI and serve make a frame of every two fields the pictures show.
// (Motion JPEG keeps the AVIs small; the count does not depend on it.)
TEST(CliOutputs, EveryPictureToTheEndOfTheInput) {
  const fs::path dir = FreshDir("cli-end");
  const std::string inputs[] = {
      FixturePath("es_progressive.m2v"),
      FixturePath("es_interlaced_bff.m2v"),
      FixturePath("es_open_gop.m2v"),
      FixturePath("es_field_pictures.m2v"),
      FixturePath("es_field_pictures_bff.m2v"),
      FixturePath("es_pulldown.m2v"),
      FixturePath("es_truncated.m2v"),
      FixturePath("vob_ac3.vob"),
      FixturePath("vob_pal.vob"),
      FixturePath("vob_truncated.vob"),
      FixturePath("ts_default_pids.ts"),
      FixturePath("ts_truncated.ts"),
      // The last GOP begins in the last block or two of the input.
      FixturePath("vob_tiny_gops.vob"),
      FixturePath("es_tiny_gops.m2v"),
      FixturePath("ts_tiny_gops.ts"),
      std::string(KESTREL_SOURCE_DIR) + "/samples/sample.vob",
  };
  for (const std::string& in : inputs) {
    SCOPED_TRACE(in);
    const int64_t pictures = ProbedCount(in, "frames");
    ASSERT_GT(pictures, 0);
    int64_t fields = 0;
    std::istringstream rp(
        Capture("ffprobe -v error -select_streams v:0 -show_entries frame=repeat_pict -of default=nw=1:nk=1 " + Q(in)));
    for (std::string line; std::getline(rp, line);)
      if (!line.empty()) fields += 2 + std::atoi(line.c_str());

    ASSERT_EQ(RunKestrel(dir, "project -o p " + Q(in)).code, 0);
    EXPECT_EQ(ListedPictures(dir / "p.kpf"), pictures);
    // The coded 4:2:0 picture decode writes, at the size info gives.
    long long w = 0, h = 0;
    const std::string info = Capture(Q(KESTREL_BINARY) + " info " + Q(in));
    const size_t coded = info.find("(coded ");
    ASSERT_NE(coded, std::string::npos) << info;
    ASSERT_EQ(std::sscanf(info.c_str() + coded, "(coded %lld x %lld)", &w, &h), 2);
    const int64_t picture_bytes = w * h * 3 / 2;
    // The run itself, and the frame server's workers after an indexing run.
    for (const char* threads : {"--threads 1", "--threads 3"}) {
      SCOPED_TRACE(threads);
      const int64_t decoded = std::atoll(
          Capture(Q(KESTREL_BINARY) + " decode " + threads + " -o - " + Q(in) + " 2>/dev/null | wc -c").c_str());
      EXPECT_EQ(decoded, pictures * picture_bytes);
      ASSERT_EQ(RunKestrel(dir, std::string("avi ") + threads + " --codec mjpeg --aspect free -o a " + Q(in)).code, 0);
      EXPECT_EQ(ProbedCount((dir / "a.01.avi").string(), "packets"), fields / 2);
    }
    const CliResult served = RunKestrel(dir, "serve --info -o - p.kpf");
    EXPECT_NE(served.out.find("frames:      " + std::to_string(fields / 2) + "\n"), std::string::npos) << served.out;
    for (const char* name : {"p.kpf", "a.01.avi"}) fs::remove(dir / name);
  }
}

// Blocks are hexadecimal: 100000000 is 2^32, one more than 32 bits hold, though as a decimal
// number it would fit. "15G" fails at the G. The accepted forms must give the same project as a
// run without --range, so the range up to block 156 covers the whole fixture.
TEST(CliOutputs, RangeValues) {
  const fs::path dir = FreshDir("cli-range");
  const std::string vob = FixturePath("vob_ac3.vob");
  ASSERT_EQ(RunKestrel(dir, "project -o whole " + Q(vob)).code, 0);
  const std::string whole = ReadFileText(dir / "whole.kpf");
  struct Case {
    std::string range;
    // 2 stands for a command line that cannot be used, as opposed to 1 for a job that failed;
    // MessagesSayWhy expects the same split.
    int code;
  } cases[] = {
      {"0:0-0:156", 0},
      {"0:0-0:156\r", 0},        // copied with its line end
      {"0,0,0,156\r\n", 0},      // the Location line's own value
      {"0:100000000-0:156", 2},  // a block beyond 32 bits
      {"0:FFFFFFFFFFFFFFFFF-0:1", 2},
      {"99999999999:0-0:156", 2},  // a file index beyond 31 bits
      {"0:0-0:15G", 2},
      {"0:0", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    // Without this, the p.kpf of an earlier case could pass for the output of the current one.
    fs::remove(dir / "p.kpf");
    const CliResult r = RunKestrel(dir, "project --range " + Q(c.range) + " -o p " + Q(vob));
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code == 0) {
      EXPECT_EQ(ReadFileText(dir / "p.kpf"), whole);
    } else {
      EXPECT_EQ(r.err.rfind("kestrel: --range needs F:B-F:B", 0), 0u) << r.err;
    }
  }
}

TEST(CliOutputs, MessagesSayWhy) {
  const fs::path dir = FreshDir("cli-messages");
  const std::string vob = FixturePath("vob_ac3.vob");
  fs::create_directory(dir / "folder");
  WriteFile(dir / "not.wav", std::vector<uint8_t>(100, 'x'));
  std::vector<uint8_t> cut = SilentWav(400);
  // Thirty bytes end inside the usual 44-byte header but after its RIFF and WAVE marks, so the
  // file is told apart from not.wav, which lacks them.
  cut.resize(30);
  WriteFile(dir / "cut.wav", cut);
  HandWav mono;
  mono.channels = 1;
  // One 16-bit channel takes 2 bytes per sample, so the header agrees with itself and the channel
  // count is the reason for the refusal.
  mono.block_align = 2;
  mono.data.assign(400, 0);
  WriteFile(dir / "mono.wav", mono.Build());
  auto session = [&](const std::string& name, const std::string& text) {
    WriteFile(dir / name, std::vector<uint8_t>(text.begin(), text.end()));
  };
  // The first input exists and the second does not, so the message has to name the one that
  // failed.
  session("missing.ksf", "KESTRELSessionFile\r\nAddFile=" + vob + "\r\nAddFile=/nowhere/x.vob\r\n");
  std::string many = "KESTRELSessionFile\r\n";
  // 257 is the smallest count above the limit of 256. Naming one file repeatedly is enough, so
  // repeats count separately.
  for (int i = 0; i < 257; ++i) many += "AddFile=" + vob + "\r\n";
  session("many.ksf", many);
  session("other.ksf", "KESTRELProjectFile\r\n1\r\n");
  // Longer than the 255 bytes that common Linux file systems allow for one name, so creating the
  // file fails with ENAMETOOLONG.
  const std::string long_name(300, 'n');
  struct Case {
    std::string args;
    int code;
    std::string err;
  } cases[] = {
      {"project -o p nothing.vob", 1, "kestrel: cannot open nothing.vob: No such file or directory\n"},
      {"project -o folder/x/p " + Q(vob), 1, "kestrel: cannot create folder/x/p.kpf: No such file or directory\n"},
      {"decode -o folder " + Q(vob), 1, "kestrel: cannot create folder: Is a directory\n"},
      {"decode -o " + long_name + " " + Q(vob), 1, "kestrel: cannot create " + long_name + ": File name too long\n"},
      {"project --session missing.ksf -o p", 1,
       "kestrel: cannot load session missing.ksf: cannot open its input /nowhere/x.vob: No such file or directory\n"},
      {"project --session many.ksf -o p", 1,
       "kestrel: cannot load session many.ksf: it names more than 256 input files\n"},
      {"project --session other.ksf -o p", 1,
       "kestrel: cannot load session other.ksf: not a session file (its first word is not KESTRELSessionFile)\n"},
      {"project --session none.ksf -o p", 1, "kestrel: cannot load session none.ksf: No such file or directory\n"},
      {"wav not.wav", 1, "kestrel: not.wav: not a WAV file\n"},
      {"wav cut.wav", 1, "kestrel: cut.wav: truncated WAV file\n"},
      {"wav mono.wav", 1, "kestrel: mono.wav: Support 16-bit 48/44.1KHz Stereo LPCM Only !\n"},
      {"wav nothing.wav", 1, "kestrel: cannot open nothing.wav: No such file or directory\n"},
      {"project --set Field_Operation=3 -o p " + Q(vob), 2,
       "kestrel: bad value \"3\" for Field_Operation: must be 0 (None), 1 (Forced FILM) or 2 (Swap Field Order)\n"},
      {"wav --set SRC_Precision=9 not.wav", 2, "kestrel: bad value \"9\" for SRC_Precision: must be 0 to 4\n"},
  };
  // The last case combines a bad setting with a file that is no WAV and expects the setting's
  // message and status 2, so settings are checked before the input is.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliResult r = RunKestrel(dir, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
  }
}

// KESTREL.ini keeps its reading rules; the command line says once where the
// reading stopped.
TEST(CliOutputs, SettingsFileStoppedAtABadLineIsTold) {
  const fs::path dir = FreshDir("cli-ini");
  // The bad value comes last, after three lines that are read without complaint, so the warning
  // must quote the fourth line.
  const std::string ini = "INI_Version=1\r\nWindow_Position=10,10\r\niDCT_Algorithm=4\r\nYUVRGB_Scale=one\r\n";
  WriteFile(dir / "KESTREL.ini", std::vector<uint8_t>(ini.begin(), ini.end()));
  const CliResult r = RunKestrel(dir, "info " + Q(FixturePath("es_progressive.m2v")));
  // The warning does not make the command fail.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err,
            "kestrel: warning: KESTREL.ini stops being read at \"YUVRGB_Scale=one\": that setting and the ones after "
            "it are not taken from the file\n");
  // The same file without the bad line: settings that are merely absent give no warning.
  const std::string good = "INI_Version=1\r\nWindow_Position=10,10\r\niDCT_Algorithm=4\r\n";  // ends early: silent
  WriteFile(dir / "KESTREL.ini", std::vector<uint8_t>(good.begin(), good.end()));
  EXPECT_EQ(RunKestrel(dir, "info " + Q(FixturePath("es_progressive.m2v"))).err, "");
}

// Without a screen the window cannot open: a command is chosen by its name
// whatever files lie beside it, and the window's absence is said.
constexpr const char* kNoScreen = "unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM; ";

TEST(CliOutputs, CommandNamesAreCommandsWhateverFilesLieBeside) {
  const fs::path dir = FreshDir("cli-names");
  const char* const commands[] = {"info", "project", "decode", "prescale", "wav", "avi", "serve", "chunks"};
  for (const char* name : commands) WriteFile(dir / name, std::vector<uint8_t>(10, 'x'));
  for (const char* name : commands) {
    SCOPED_TRACE(name);
    const CliResult r = RunKestrel(dir, std::string(name) + " --help", kNoScreen);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind(std::string("usage: kestrel ") + name + " ", 0), 0u) << r.out;
    // The main usage lists it.
    EXPECT_NE(RunKestrel(dir, "--help").out.find(std::string("\n  ") + name + " "), std::string::npos);
  }
  ASSERT_EQ(RunKestrel(dir, "project -o p " + Q(FixturePath("es_progressive.m2v"))).code, 0);
  const CliResult served = RunKestrel(dir, "serve --info p.kpf", kNoScreen);
  EXPECT_EQ(served.code, 0) << served.err;
  EXPECT_NE(served.out.find("frames:      "), std::string::npos) << served.out;
  const CliResult chunks = RunKestrel(dir, "chunks p.kpf --count 2", kNoScreen);
  EXPECT_EQ(chunks.code, 0) << chunks.err;
  EXPECT_EQ(chunks.out.rfind("0-", 0), 0u) << chunks.out;
}

TEST(CliOutputs, NoDisplayIsSaidNotAborted) {
  const fs::path dir = FreshDir("cli-display");
  CopyFixture("es_progressive.m2v", dir / "in.m2v");
  const bool has_window = fs::exists(fs::path(KESTREL_BINARY).parent_path() / "kestrel-gui.so");
  const std::string said = has_window ? "kestrel: no display; use a command (kestrel --help)\n"
                                      : "kestrel: the window is not available in this build; see kestrel --help\n";
  for (const char* args : {"", "in.m2v"}) {
    SCOPED_TRACE(args);
    const CliResult r = RunKestrel(dir, args, kNoScreen);
    EXPECT_EQ(r.code, 2);
    if (*args == 0) EXPECT_EQ(r.err, said);
  }
  if (!has_window) return;
  // A display named but not there: Qt's fatal start is said the same way.
  const CliResult r = RunKestrel(dir, "", "unset WAYLAND_DISPLAY QT_QPA_PLATFORM; DISPLAY=:4093; export DISPLAY; ");
  EXPECT_EQ(r.code, 2);
  ASSERT_GE(r.err.size(), said.size());
  EXPECT_EQ(r.err.substr(r.err.size() - said.size()), said) << r.err;
}

// Standard output is checked like any file: a full device is an error with
// its reason, whichever command printed.
TEST(CliOutputs, StandardOutputWritesAreChecked) {
  const fs::path dir = FreshDir("cli-stdout");
  const std::string vob = FixturePath("vob_ac3.vob");
  ASSERT_EQ(RunKestrel(dir, "project -o p " + Q(vob)).code, 0);
  WriteFile(dir / "in.wav", SilentWav(4000));
  const std::string cases[] = {
      "info " + Q(vob),
      "chunks p.kpf --count 3",
      "chunks p.kpf --count 1000000",
      "serve --info p.kpf",
      "serve -o - p.kpf",
      "decode -o - " + Q(vob),
      "wav in.wav",
      "--help",
      "info --help",
  };
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    const std::string cmd =
        "cd " + Q(dir.string()) + " && " + Q(KESTREL_BINARY) + " " + args + " >/dev/full 2>.err </dev/null";
    const int status = Shell(cmd);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = ReadFileText(dir / ".err");
    EXPECT_NE(err.find("No space left on device\n"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// Files in the place of inputs, settings, sessions and projects that are no
// regular files, or far too large, are passed over or refused at once; values
// out of range in them get the refusal --set gives, as a warning.
TEST(CliOutputs, HostileFilesNeverHangAndBadValuesAreTold) {
  const fs::path dir = FreshDir("cli-hostile");
  const std::string vob = FixturePath("vob_ac3.vob");
  CopyFixture("vob_ac3.vob", dir / "VTS_01_1.VOB");
  ASSERT_EQ(::mkfifo((dir / "VTS_01_2.VOB").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "KESTREL.ini").c_str(), 0600), 0);
  {
    std::ofstream big(dir / "big.kpf", std::ios::binary);
    big << "KESTRELProjectFile\r\n";
  }
  fs::resize_file(dir / "big.kpf", (size_t{64} << 20) + 1);
  const std::string session = "KESTRELSessionFile\r\nAddFile=" + vob + "\r\nField_Operation=7\r\n";
  WriteFile(dir / "s.ksf", std::vector<uint8_t>(session.begin(), session.end()));
  const std::string limit = "timeout 60 ";
  struct Case {
    std::string args;
    int code;
    std::string err;
  } cases[] = {
      {"info VTS_01_1.VOB", 0,
       "kestrel: warning: KESTREL.ini is not a regular file: the settings file is not read\n"
       "kestrel: warning: " +
           (dir / "VTS_01_2.VOB").string() + " is not a regular file: the input ends before it\n"},
      {"serve --info /dev/zero", 1, "kestrel: /dev/zero is not a regular file\n"},
      {"serve --info big.kpf", 1, "kestrel: big.kpf is larger than 64 MB\n"},
      {"project --session s.ksf -o p", 0,
       "kestrel: warning: KESTREL.ini is not a regular file: the settings file is not read\n"
       "kestrel: warning: s.ksf: bad value \"7\" for Field_Operation: must be 0 (None), 1 (Forced FILM) or 2 (Swap "
       "Field Order); the option keeps its value\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CliResult r = RunKestrel(dir, c.args, limit);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
  }
  // Out of range in KESTREL.ini: refused as --set refuses it, the rest read.
  fs::remove(dir / "KESTREL.ini");
  const std::string ini =
      "INI_Version=1\r\nWindow_Position=10,10\r\niDCT_Algorithm=4\r\nYUVRGB_Scale=1\r\nField_Operation=9\r\n"
      "Track_Number=1\r\n";
  WriteFile(dir / "KESTREL.ini", std::vector<uint8_t>(ini.begin(), ini.end()));
  const CliResult r = RunKestrel(dir, "project -o q " + Q(vob), limit);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err,
            "kestrel: warning: KESTREL.ini: bad value \"9\" for Field_Operation: must be 0 (None), 1 (Forced FILM) or "
            "2 (Swap Field Order); the default is kept\n");
  std::ifstream kpf(dir / "q.kpf", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(kpf), {}};
  EXPECT_NE(text.find("\r\nField_Operation=0\r\n"), std::string::npos);
  EXPECT_EQ(RunKestrel(dir, "serve --info q.kpf", limit).code, 0);
  // A range that ends past the input is written and served.
  ASSERT_EQ(RunKestrel(dir, "project --range 0:0-0:FFFFF -o far " + Q(vob), limit).code, 0);
  const CliResult far = RunKestrel(dir, "serve --info far.kpf", limit);
  EXPECT_EQ(far.code, 0) << far.err;
  EXPECT_NE(far.out.find("frames:"), std::string::npos) << far.out;
}

// Save AVI on threads extracts the range's audio before it writes frames:
// stopped (Ctrl-C) after some frames, it keeps the audio of those frames,
// WAV to the sample and a raw copy to the AC-3 frame, the files complete.
TEST(CliOutputs, StoppedThreadedAviKeepsTheAudioOfItsFrames) {
  const std::string vob = std::string(KESTREL_SOURCE_DIR) + "/samples/sample.vob";
  struct Case {
    const char* ac3;  // the AC3 setting: 2 decodes to WAV, 1 copies
    const char* pattern;
  } cases[] = {{"2", "a AC3 T01 2_0ch 192Kbps 48KHz.wav"}, {"1", "a AC3 T01 2_0ch 192Kbps DELAY "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ac3);
    const fs::path dir = FreshDir("cli-stopped");
    // A slow compressor on one thread of its own: the stop comes mid-way.
    const std::string script = "cd " + Q(dir.string()) + " && { " + Q(KESTREL_BINARY) +
                               " avi --threads 3 --set Track_Number=0 --set AC3=" + c.ac3 +
                               " --codec h264 --codec-opt preset=veryslow --codec-opt threads=1 -o a " + Q(vob) +
                               " 2>.err </dev/null & pid=$!; for i in $(seq 3000); do ls a.01.avi.part-* "
                               ">/dev/null 2>&1 && break; sleep 0.01; done; sleep 0.3; kill -INT $pid; wait $pid; "
                               "echo $?; }";
    EXPECT_EQ(Capture(script), "130\n") << ReadFileText(dir / ".err");
    const int64_t frames = ProbedCount((dir / "a.01.avi").string(), "packets");
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, 150);
    const double video = frames * 1001.0 / 30000.0;
    std::string audio;
    for (const std::string& name : FileNames(dir))
      if (name.rfind(c.pattern, 0) == 0) audio = name;
    ASSERT_FALSE(audio.empty());
    const double seconds = std::atof(
        Capture("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Q((dir / audio).string())).c_str());
    if (std::string(c.ac3) == "2") {
      EXPECT_NEAR(seconds, video, 1.0 / 48000) << audio;
    } else {
      // Frames of 32 ms from the delay the name states, the last one begun before the video ends.
      const double delay = std::atoi(audio.c_str() + std::strlen(c.pattern)) / 1000.0;
      EXPECT_GE(delay + seconds, video) << audio;
      EXPECT_LT(delay + seconds, video + 0.032) << audio;
    }
  }
}

// A Save AVI on threads keeps its index in memory: killed midway it leaves
// nothing in TMPDIR. The index folders earlier versions left there are
// removed by the next one of the same user, and those of processes still
// running or not named for one are kept.
TEST(CliOutputs, KilledThreadedRunsIndexFolderIsRemovedNextTime) {
  const fs::path dir = FreshDir("cli-index-folders");
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  const std::string env = "TMPDIR=" + Q(tmp.string()) + "; export TMPDIR; ";
  const std::string vob = FixturePath("vob_ac3.vob");
  const CliResult killed = RunKestrel(dir, "avi --threads 2 -o a " + Q(vob), env + "ulimit -c 0; ulimit -f 1024; ");
  EXPECT_NE(killed.code, 0);
  EXPECT_EQ(FileNames(tmp), std::vector<std::string>{});
  // A process id that is gone: a shell's that has ended.
  const std::string gone = "kestrel-index." + Capture("sh -c 'printf %s $$'") + ".old";
  const std::string live = "kestrel-index." + std::to_string(::getpid()) + ".kept";
  for (const std::string& name : {gone, live, std::string("kestrel-index.unnamed")}) {
    fs::create_directory(tmp / name);
    WriteFile(tmp / name / "index.kpf", std::vector<uint8_t>(10, 'x'));
  }
  for (const std::string& name : FileNames(dir))
    if (name.rfind("a.", 0) == 0) fs::remove(dir / name);
  ASSERT_EQ(RunKestrel(dir, "avi --threads 2 --codec mjpeg -o a " + Q(vob), env).code, 0);
  EXPECT_EQ(FileNames(tmp), (std::vector<std::string>{live, "kestrel-index.unnamed"}));
}

}  // namespace
}  // namespace kestrel::testing
