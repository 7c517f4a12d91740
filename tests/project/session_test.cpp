// Session files: the text written, loading with its defaults and quirks, and
// the command lines that run from a session.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/run_events.h"
#include "app/session_file.h"
#include "common/test_program.h"
#include "run/run_driver.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using testing::Capture;
using testing::ReadFileText;
using testing::Shell;
using testing::TempDir;

fs::path Dir() {
  static const fs::path dir = [] {
    fs::path d = TempDir("session");
    fs::remove_all(d);
    fs::create_directories(d / "AC3 and MPA clips");
    return d;
  }();
  return dir;
}

// A one-second 176x144 interlaced MPEG-2 stream, written once per name.
fs::path Stream(const std::string& name) {
  const fs::path p = Dir() / name;
  if (!fs::exists(p)) {
    std::string cmd =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=30000/1001 -t 1 -c:v mpeg2video "
        "-g 12 -bf 2 -q:v 3 -f mpeg2video '" +
        p.string() + "'";
    EXPECT_EQ(Shell(cmd), 0);
  }
  return p;
}

void WriteText(const fs::path& path, const std::string& text) {
  testing::WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

struct Loaded {
  testing::TestProgram t;
  bool started = false;
  // What the window would see when told that the options are in.
  int told = 0;
  int told_field_operation = -1;
  bool run_alive_when_told = false;
  explicit Loaded(const fs::path& session, bool save_avi = false, void (*before)(Program&) = nullptr) {
    if (before) before(t.p);
    started = LoadSession(t.p, &t.ui, session.string(), false, save_avi, [this] {
      ++told;
      told_field_operation = t.p.settings.Field_Operation;
      run_alive_when_told = RunAlive(t.p);
    });
    WaitForRun(t.p);
    t.ui.ProcessPendingEvents();
  }
};

TEST(SessionFile, SaveWritesTheLinesInOrder) {
  testing::TestProgram t;
  Program& p = t.p;
  const fs::path a = Stream("a.m2v"), b = Stream("b.m2v");
  ASSERT_TRUE(AppendFile(p.files, a.string()));
  ASSERT_TRUE(AppendFile(p.files, b.string()));
  p.run.selected_start = {0, 0x1A};
  p.run.selected_end = {1, 0xBEEF};
  Settings& s = p.settings;
  s.iDCT_Algorithm = 3;
  s.Field_Operation = 1;
  s.Store_Flag = 1;
  s.YUVRGB_Scale = 0;
  s.Luminance[0] = 140, s.Luminance[1] = -20;
  const int32_t ps[6] = {8, 6, 16, 24, 2, 8};
  std::copy(ps, ps + 6, s.Picture_Size);
  s.Resize_Function = 2;
  s.Track_Number = 1;
  s.Channel_Format = 3;
  s.AC3 = 0;
  s.DR_Control = 1;
  s.DS_Downmix = 1;
  s.MPA = 0;
  s.SRC_Precision = 4;
  s.Norm_Ratio = 90, s.Norm_Enabled = 1;
  s.MPEG2_Transport_PID[0] = 0x1E0, s.MPEG2_Transport_PID[1] = 0x1C0;
  s.Process_Priority = 3;
  const std::string base = (Dir() / "saved").string();
  ASSERT_TRUE(SaveSession(p, SessionBaseName(base + ".KSF")));
  const std::string want = "KESTRELSessionFile\r\nAddFile=" + a.string() + "\r\nAddFile=" + b.string() +
                           "\r\nLocation=0,1A,1,BEEF\r\niDCT_Algorithm=3\r\nField_Operation=1\r\nStore_Flag=1\r\n"
                           "YUVRGB_Scale=0\r\nLuminance=140,-20\r\nPicture_Size=8,6,16,24,2,8\r\nResize_Function=2\r\n"
                           "Track_Number=1\r\nChannel_Format=3\r\nAC3=0\r\nDR_Control=1\r\nDS_Downmix=1\r\nMPA=0\r\n"
                           "SRC_Precision=4\r\nNorm_Ratio=190\r\nMPEG2_Transport_PID=1E0,1C0\r\nProcess_Priority=3\r\n";
  EXPECT_EQ(ReadFileText(base + ".ksf"), want);
}

// A session that cannot be written says why, and leaves no file behind.
TEST(SessionFile, SaveFailuresSayWhy) {
  HeadlessUi ui;
  Program p;
  FollowRuns follow_p{p, ui};
  const fs::path dir = Dir() / "unwritable";
  fs::create_directories(dir);
  fs::create_symlink("/dev/full", dir / "full.ksf");
  const std::pair<std::string, std::string> cases[] = {
      {(dir / "full").string(), "writing " + (dir / "full").string() + ".ksf: No space left on device"},
      {(dir / "none" / "x").string(),
       "cannot create " + (dir / "none" / "x").string() + ".ksf: No such file or directory"},
  };
  for (const auto& [base, why] : cases) {
    std::string err;
    EXPECT_FALSE(SaveSession(p, base, &err));
    EXPECT_EQ(err, why);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(SessionFile, RoundTrip) {
  testing::TestProgram t;
  Program& p = t.p;
  const fs::path a = Stream("a.m2v"), b = Stream("b.m2v");
  ASSERT_TRUE(AppendFile(p.files, a.string()));
  ASSERT_TRUE(AppendFile(p.files, b.string()));
  MeasureFiles(p.files);
  p.run.selected_start = {0, 3};
  p.run.selected_end = {1, 20};
  Settings& s = p.settings;
  s.Field_Operation = 2;
  s.Store_Flag = 1;
  s.YUVRGB_Scale = 0;
  s.Luminance[0] = 100, s.Luminance[1] = 7;
  const int32_t ps[6] = {2, 4, 8, 16, 0, 8};
  std::copy(ps, ps + 6, s.Picture_Size);
  s.Resize_Function = 1;
  s.Track_Number = 0;
  s.DR_Control = 3;
  s.SRC_Precision = 2;
  s.Norm_Ratio = 85, s.Norm_Enabled = 1;
  s.MPEG2_Transport_PID[0] = 0x100;
  const fs::path session = Dir() / "round.ksf";
  ASSERT_TRUE(SaveSession(p, (Dir() / "round").string()));

  Loaded l(session, false, [](Program& q) { q.settings.MPEG2_Transport_PID[0] = 0x55; });
  ASSERT_TRUE(l.started);
  const Program& q = l.t.p;
  ASSERT_EQ(q.files.count(), 2);
  EXPECT_EQ(q.files.files[0].path, a.string());
  EXPECT_EQ(q.files.files[1].path, b.string());
  EXPECT_EQ(q.run.selected_start.file, 0);
  EXPECT_EQ(q.run.selected_start.block, 3);
  EXPECT_EQ(q.run.selected_end.file, 1);
  EXPECT_EQ(q.run.selected_end.block, 20);
  // (The run's start moves with the I-pictures it reads; its end stays.)
  EXPECT_EQ(q.run.range.end_offset, 19 * 2048);
  EXPECT_EQ(q.run.range.absolute_end, q.files.SizeOf(0) + 19 * 2048);
  const Settings& r = q.settings;
  EXPECT_EQ(r.Field_Operation, 2);
  EXPECT_EQ(r.Store_Flag, 1);
  EXPECT_EQ(r.YUVRGB_Scale, 0);
  EXPECT_EQ(r.Luminance[0], 100);
  EXPECT_EQ(r.Luminance[1], 7);
  EXPECT_TRUE(std::equal(ps, ps + 6, r.Picture_Size));
  EXPECT_EQ(r.Resize_Function, 1);
  EXPECT_EQ(r.Track_Number, 0);
  EXPECT_EQ(r.DR_Control, 3);
  EXPECT_EQ(r.SRC_Precision, 2);
  EXPECT_EQ(r.Norm_Ratio, 85);
  EXPECT_EQ(r.Norm_Enabled, 1);
  // The PIDs are written but not read back.
  EXPECT_EQ(r.MPEG2_Transport_PID[0], 0x55);
  // The loaded clip stays: no automatic sizing; the output base is the session's.
  EXPECT_EQ(q.out.aspect_choice, 0);
  EXPECT_EQ(q.out.avi.base, (Dir() / "round").string());
  // The window is told once, with the options loaded, before the run starts
  // (so its menus show them); a first-picture run found the stream.
  EXPECT_EQ(l.told, 1);
  EXPECT_EQ(l.told_field_operation, 2);
  EXPECT_FALSE(l.run_alive_when_told);
  EXPECT_TRUE(q.run.decoder_ready.load());
  EXPECT_EQ(q.run.mode.load(), kModeFirstPicture);
}

// Keys are found by substring: an AddFile line whose path holds "AC3" or
// "MPA" comes first and is read, and fails to parse, as that key; the option
// keeps the value it had.
TEST(SessionFile, KeysAreFoundBySubstring) {
  const fs::path clip = Dir() / "AC3 and MPA clips" / "c.m2v";
  fs::copy_file(Stream("a.m2v"), clip, fs::copy_options::overwrite_existing);
  const fs::path session = Dir() / "quirk.ksf";
  WriteText(session, "KESTRELSessionFile\r\nAddFile=" + clip.string() +
                         "\r\nAC3=0\r\nMPA=0\r\nDR_Control=1\r\nField_Operation=1\r\n");
  Loaded l(session, false, [](Program& q) {
    q.settings.AC3 = 3;
    q.settings.MPA = 1;
  });
  ASSERT_TRUE(l.started);
  EXPECT_EQ(l.t.p.settings.AC3, 3);
  EXPECT_EQ(l.t.p.settings.MPA, 1);
  EXPECT_EQ(l.t.p.settings.DR_Control, 1);
  EXPECT_EQ(l.t.p.settings.Field_Operation, 1);
}

TEST(SessionFile, MissingKeysTakeDefaultsAndBadValuesKeepTheOldOnes) {
  const fs::path a = Stream("a.m2v");
  struct Case {
    const char* lines;
    void (*check)(const Program&);
  } cases[] = {
      {"",
       [](const Program& p) {
         const Settings& s = p.settings;
         EXPECT_EQ(s.Field_Operation, 0);
         EXPECT_EQ(s.Store_Flag, 2);
         EXPECT_EQ(s.YUVRGB_Scale, 1);
         EXPECT_EQ(s.Luminance[0], 128);
         EXPECT_EQ(s.Luminance[1], 0);
         for (int v : s.Picture_Size) EXPECT_EQ(v, 0);
         EXPECT_EQ(s.Resize_Function, 0);
         EXPECT_EQ(s.Track_Number, 255);
         EXPECT_EQ(s.Channel_Format, 0);
         EXPECT_EQ(s.AC3, 2);
         EXPECT_EQ(s.DR_Control, 2);
         EXPECT_EQ(s.DS_Downmix, 0);
         EXPECT_EQ(s.MPA, 1);
         EXPECT_EQ(s.SRC_Precision, 0);
         EXPECT_EQ(s.Norm_Ratio, 100);
         EXPECT_EQ(s.Norm_Enabled, 0);
         EXPECT_EQ(s.Process_Priority, 2);
         // No Location: the whole input.
         EXPECT_EQ(p.run.selected_start.file, 0);
         EXPECT_EQ(p.run.selected_start.block, 0);
         EXPECT_EQ(p.run.selected_end.block, p.files.SizeOf(0) / 2048);
       }},
      {"Norm_Ratio=85\r\n",
       [](const Program& p) {
         EXPECT_EQ(p.settings.Norm_Ratio, 85);
         EXPECT_EQ(p.settings.Norm_Enabled, 0);
       }},
      {"Norm_Ratio=185\r\n",
       [](const Program& p) {
         EXPECT_EQ(p.settings.Norm_Ratio, 85);
         EXPECT_EQ(p.settings.Norm_Enabled, 1);
       }},
      // Values that do not parse, or are no valid code, leave the option as it was.
      {"Luminance=12,abc\r\nField_Operation=7\r\nStore_Flag=x\r\n",
       [](const Program& p) {
         EXPECT_EQ(p.settings.Luminance[0], 128);  // as the new file list left it
         EXPECT_EQ(p.settings.Field_Operation, 2);
         EXPECT_EQ(p.settings.Store_Flag, 1);
       }},
      // A range naming files the list does not have stays within it.
      {"Location=3,10,9,20\r\n",
       [](const Program& p) {
         EXPECT_EQ(p.run.selected_start.file, 0);
         EXPECT_EQ(p.run.selected_end.file, 0);
         EXPECT_EQ(p.run.selected_end.block, p.files.SizeOf(0) / 2048);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const fs::path session = Dir() / "defaults.ksf";
    WriteText(session, "KESTRELSessionFile\r\nAddFile=" + a.string() + "\r\n" + c.lines);
    Loaded l(session, false, [](Program& q) {
      q.settings.Field_Operation = 2;
      q.settings.Store_Flag = 1;
    });
    ASSERT_TRUE(l.started);
    c.check(l.t.p);
  }
}

TEST(SessionFile, SessionsThatCannotBeLoaded) {
  const fs::path a = Stream("a.m2v"), b = Stream("b.m2v");
  struct Case {
    const char* name;
    std::string text;  // empty: no file at all
    bool save_avi;
    bool message;
  } cases[] = {
      {"second of three files missing",
       "KESTRELSessionFile\r\nAddFile=" + a.string() + "\r\nAddFile=" + (Dir() / "gone.m2v").string() +
           "\r\nAddFile=" + b.string() + "\r\n",
       false, true},
      {"another first word", "KestrelSessionFile\r\nAddFile=" + a.string() + "\r\nField_Operation=1\r\n", false, true},
      {"no file", "", false, true},
      {"no file, from /saveavi", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path session = Dir() / "bad.ksf";
    fs::remove(session);
    if (!c.text.empty()) WriteText(session, c.text);
    Loaded l(session, c.save_avi);
    EXPECT_FALSE(l.started);
    EXPECT_EQ(l.t.p.files.count(), 0);
    EXPECT_FALSE(l.t.p.run.alive.load());
    EXPECT_EQ(l.t.p.run.exit_after_run.load(), c.save_avi ? 1 : 0);
    const auto messages = l.t.ui.Messages();
    ASSERT_EQ(messages.size(), c.message ? 1u : 0u);
    if (c.message) {
      EXPECT_EQ(messages[0].title, "Error");
      EXPECT_EQ(messages[0].text, "File not found or bad file format !");
    }
    // With another first word the keys are still read.
    if (std::string(c.name) == "another first word") {
      EXPECT_EQ(l.t.p.settings.Field_Operation, 1);
    }
  }
}

// "/saveavi" of a session whose AVI would overwrite its own input: refused
// with a message, before any run.
TEST(SessionFile, SaveAviOntoItsInputIsRefused) {
  const fs::path input = Dir() / "clip.01.avi";
  fs::copy_file(Stream("a.m2v"), input, fs::copy_options::overwrite_existing);
  const std::string before = ReadFileText(input);
  WriteText(Dir() / "clip.ksf", "KESTRELSessionFile\r\nAddFile=" + input.string() + "\r\n");
  Loaded l(Dir() / "clip.ksf", true);
  EXPECT_FALSE(l.started);
  const auto messages = l.t.ui.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, input.string() + " would overwrite the input " + input.string());
  EXPECT_EQ(ReadFileText(input), before);
}

TEST(SessionFile, FindSessionKey) {
  const std::vector<std::string> lines = {"KESTRELSessionFile", "AddFile=/x/AC3.vob", "Store_Flag", "AC3=1",
                                          "Store_Flag=2=3"};
  std::string v;
  ASSERT_TRUE(FindSessionKey(lines, "AC3", &v));
  EXPECT_EQ(v, "/x/AC3.vob");
  ASSERT_TRUE(FindSessionKey(lines, "Store_Flag", &v));  // the line without "=" is passed over
  EXPECT_EQ(v, "2=3");
  EXPECT_FALSE(FindSessionKey(lines, "MPA", &v));
  EXPECT_EQ(SessionBaseName("/w/movie.KsF"), "/w/movie");
  EXPECT_EQ(SessionBaseName("/w/movie.ksf2"), "/w/movie.ksf2");
  EXPECT_EQ(SessionFileName("/w/movie"), "/w/movie.ksf");
}

// The command lines that run from a session.
TEST(SessionCommandLine, SaveAviProjectAndPreview) {
  const fs::path a = Stream("a.m2v");
  const fs::path session = Dir() / "cli.ksf";
  WriteText(session, "KESTRELSessionFile\r\nAddFile=" + a.string() +
                         "\r\nStore_Flag=1\r\nField_Operation=1\r\nPicture_Size=0,0,0,0,16,0\r\n");
  const std::string bin = KESTREL_BINARY;
  const fs::path base = Dir() / "cli";
  fs::remove(base.string() + ".01.avi");

  // /saveavi: the AVI under the session's name, with the session's settings.
  ASSERT_EQ(Shell(bin + " /saveavi '" + session.string() + "'"), 0);
  std::string info = Capture(
      "ffprobe -v error -show_entries stream=codec_name,width,height,r_frame_rate,pix_fmt "
      "-of default=nw=1 '" +
      base.string() + ".01.avi'");
  EXPECT_EQ(info, "codec_name=rawvideo\nwidth=160\nheight=144\npix_fmt=bgr24\nr_frame_rate=2997/125\n");

  // avi --session names the output the same way and takes codec options.
  fs::remove(base.string() + ".01.avi");
  ASSERT_EQ(Shell(bin + " avi --codec huffyuv --session '" + session.string() + "'"), 0);
  EXPECT_NE(Capture("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + base.string() + ".01.avi'")
                .find("huffyuv"),
            std::string::npos);

  // project --session writes the session's files and options.
  ASSERT_EQ(Shell(bin + " project --session '" + session.string() + "' -o '" + (Dir() / "proj").string() + "'"), 0);
  const std::string kpf = ReadFileText(Dir() / "proj.kpf");
  EXPECT_NE(kpf.find(a.string()), std::string::npos);
  EXPECT_NE(kpf.find("Field_Operation=1"), std::string::npos);

  // The switches are exact; /preview needs the window.
  EXPECT_NE(Shell(bin + " /SAVEAVI '" + session.string() + "' 2>/dev/null"), 0);
  EXPECT_NE(Shell(bin + " /preview '" + session.string() + "' 2>/dev/null"), 0);
  EXPECT_NE(Shell(bin + " /saveavi '" + (Dir() / "none.ksf").string() + "' 2>/dev/null"), 0);
}

}  // namespace
}  // namespace kestrel
