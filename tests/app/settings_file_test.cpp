/*
 * Checks how the settings record moves between memory, the KESTREL.ini text and KEY=VALUE
 * assignments. Most tests start from a sixteen-line sample, change or cut it, write it to a
 * private directory, load it and compare the whole record as text with an expected one. Loading
 * runs in two steps: a record of start-up values is made first, then the file's lines are laid
 * over it in a fixed key order, so a field the file doesn't supply shows its start-up value. A
 * line that doesn't parse ends the reading, while a well-formed value outside its range is refused
 * and reading continues. The last tests need no file and work on single values and assignments.
 */
#include "app/settings_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/ui_resources.h"
#include "common/ui_headless.h"
#include "platform/cpu_features.h"

namespace kestrel {
namespace {

// The screen the loader measures window positions against. A position must leave 100 pixels to the
// right and below, so the largest accepted one is 1820,980.
constexpr int kScreenW = 1920;
constexpr int kScreenH = 1080;

// The first sixteen keys stand in the order of the file, which the loader insists on. The last
// three, from Luminance on, are session-only: they can be read and written as values but don't
// appear in the saved text.
const char* const kAllKeys[] = {"INI_Version",
                                "Window_Position",
                                "iDCT_Algorithm",
                                "YUVRGB_Scale",
                                "Field_Operation",
                                "Track_Number",
                                "Channel_Format",
                                "AC3",
                                "DR_Control",
                                "DS_Downmix",
                                "MPA",
                                "SRC_Precision",
                                "Norm_Ratio",
                                "MPEG2_Transport_PID",
                                "Process_Priority",
                                "Store_Flag",
                                "Luminance",
                                "Picture_Size",
                                "Resize_Function"};

// Every value of the record as the files write it, for whole-record comparisons.
std::string AllValues(const Settings& s) {
  std::string out;
  for (const char* key : kAllKeys) {
    std::string v;
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and so can't be used
    // in a function that returns a string.
    EXPECT_TRUE(WriteSettingValue(key, s, &v)) << key;
    out += std::string(key) + "=" + v + ";";
  }
  return out;
}

// Gives each test a directory of its own with the path of a settings file in it. The file doesn't
// exist until the test writes or saves it, which is what the missing-file test relies on.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps simultaneous runs of the test program apart, and the test's name keeps
    // the tests within one run apart.
    dir_ = std::filesystem::temp_directory_path() / ("kestrel_settings_" + std::to_string(getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "KESTREL.ini").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Binary mode keeps the line ends exactly as given. Opening truncates an earlier file, so one
  // test can write many variants in turn, and the stream closes on return, so the bytes are there
  // for the load that follows.
  void Write(const std::string& bytes) {
    std::ofstream f(path_, std::ios::binary);
    f << bytes;
  }
  std::string ReadBack() {
    std::ifstream f(path_, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // Loads as the program does at start-up.
  Settings LoadAtStartup(int idct_default = 5, SettingsLoadResult* result = nullptr) {
    // These values matter: whatever the file leaves out or gets refused stays as it is here. Tests
    // build their expected records from the same call.
    Settings s = SettingsBeforeLoading(idct_default);
    // The inverse DCT default is passed again because a missing file or a wrong version replaces
    // the whole record with defaults, which need it too.
    SettingsLoadResult r = LoadSettingsFile(path_, s, idct_default, kScreenW, kScreenH);
    if (result) *result = r;
    return s;
  }

  std::filesystem::path dir_;
  std::string path_;
};

// The 16 lines of a file, without line ends, for building variants.
std::vector<std::string> SampleLines() {
  // Apart from the version, each value differs from its default, so a field that was not really
  // loaded shows up. Tests replace lines by index, counted from 0: 1 is the window position, 5 the
  // track, 12 the ratio, 13 the PIDs, 14 the priority and 15 the store flag. Moving a line means
  // changing those indices.
  return {"INI_Version=1",
          "Window_Position=640,200",
          "iDCT_Algorithm=3",
          "YUVRGB_Scale=0",
          "Field_Operation=2",
          "Track_Number=4",
          "Channel_Format=1",
          "AC3=3",
          "DR_Control=1",
          "DS_Downmix=1",
          "MPA=0",
          "SRC_Precision=4",
          "Norm_Ratio=150",
          "MPEG2_Transport_PID=1E0,1C0",
          "Process_Priority=3",
          "Store_Flag=1"};
}

// Joins the first count lines, or all of them if there are fewer. The last line gets a line end
// too, so a shortened file is cut between lines and not inside one.
std::string Join(const std::vector<std::string>& lines, size_t count, const char* eol = "\r\n") {
  std::string out;
  for (size_t i = 0; i < count && i < lines.size(); ++i) out += lines[i] + eol;
  return out;
}

// The argument ends up in iDCT_Algorithm alone; the loop shows that the other defaults don't
// depend on it.
TEST_F(SettingsFileTest, DefaultsAreTheDocumentedOnes) {
  for (int idct : {1, 2, 5}) {
    Settings d = DefaultSettings(idct);
    EXPECT_EQ(d.INI_Version, 1);
    EXPECT_EQ(d.Window_Position[0], 100);
    EXPECT_EQ(d.Window_Position[1], 100);
    EXPECT_EQ(d.iDCT_Algorithm, idct);
    EXPECT_EQ(d.YUVRGB_Scale, 1);
    EXPECT_EQ(d.Field_Operation, 0);
    EXPECT_EQ(d.Track_Number, 255);
    EXPECT_EQ(d.Channel_Format, 0);
    EXPECT_EQ(d.AC3, 2);
    EXPECT_EQ(d.DR_Control, 2);
    EXPECT_EQ(d.DS_Downmix, 0);
    EXPECT_EQ(d.MPA, 1);
    EXPECT_EQ(d.SRC_Precision, 0);
    EXPECT_EQ(d.Norm_Ratio, 100);
    EXPECT_EQ(d.Norm_Enabled, 0);
    EXPECT_EQ(d.MPEG2_Transport_PID[0], 0x11);
    EXPECT_EQ(d.MPEG2_Transport_PID[1], 0x14);
    EXPECT_EQ(d.Process_Priority, 2);
    EXPECT_EQ(d.Store_Flag, 2);
    EXPECT_EQ(d.Luminance[0], 128);
    EXPECT_EQ(d.Luminance[1], 0);
    for (int v : d.Picture_Size) EXPECT_EQ(v, 0);
    EXPECT_EQ(d.Resize_Function, 0);
  }
}

// Nothing is written first, so the load finds no file. The start-up record must then give way to
// the full defaults: Track_Number becomes 255, for example, instead of staying at zero.
TEST_F(SettingsFileTest, MissingFileGivesDefaultsWithTheProcessorIdct) {
  SettingsLoadResult r;
  Settings s = LoadAtStartup(2, &r);
  EXPECT_FALSE(r.from_file);
  EXPECT_EQ(AllValues(s), AllValues(DefaultSettings(2)));
}

TEST_F(SettingsFileTest, DefaultsAreWrittenExactly) {
  // Pins the format byte for byte: CRLF after each line including the last, and PIDs in
  // hexadecimal without a prefix, so 0x11 and 0x14 appear as 11,14.
  EXPECT_EQ(FormatSettingsFile(DefaultSettings(5)),
            "INI_Version=1\r\nWindow_Position=100,100\r\niDCT_Algorithm=5\r\nYUVRGB_Scale=1\r\n"
            "Field_Operation=0\r\nTrack_Number=255\r\nChannel_Format=0\r\nAC3=2\r\nDR_Control=2\r\n"
            "DS_Downmix=0\r\nMPA=1\r\nSRC_Precision=0\r\nNorm_Ratio=100\r\n"
            "MPEG2_Transport_PID=11,14\r\nProcess_Priority=2\r\nStore_Flag=2\r\n");
}

// Loads the sample, checks each field against its text, then saves the record and expects the same
// bytes back.
TEST_F(SettingsFileTest, RoundTripIsByteExact) {
  const std::string original = Join(SampleLines(), 16);
  Write(original);
  SettingsLoadResult r;
  Settings s = LoadAtStartup(5, &r);
  EXPECT_TRUE(r.from_file);
  EXPECT_EQ(r.lines_read, 16);
  EXPECT_EQ(s.Window_Position[0], 640);
  EXPECT_EQ(s.Window_Position[1], 200);
  EXPECT_EQ(s.iDCT_Algorithm, 3);
  EXPECT_EQ(s.YUVRGB_Scale, 0);
  EXPECT_EQ(s.Field_Operation, 2);
  EXPECT_EQ(s.Track_Number, 4);
  EXPECT_EQ(s.Channel_Format, 1);
  EXPECT_EQ(s.AC3, 3);
  EXPECT_EQ(s.DR_Control, 1);
  EXPECT_EQ(s.DS_Downmix, 1);
  EXPECT_EQ(s.MPA, 0);
  EXPECT_EQ(s.SRC_Precision, 4);
  // The file's 150 holds two fields: 100 for the switch being on, plus a ratio of 50.
  EXPECT_EQ(s.Norm_Ratio, 50);
  EXPECT_EQ(s.Norm_Enabled, 1);
  EXPECT_EQ(s.MPEG2_Transport_PID[0], 0x1E0);
  EXPECT_EQ(s.MPEG2_Transport_PID[1], 0x1C0);
  EXPECT_EQ(s.Process_Priority, 3);
  EXPECT_EQ(s.Store_Flag, 1);
  // With the old file gone, the bytes read back can only come from the save.
  ASSERT_TRUE(std::filesystem::remove(path_));
  ASSERT_TRUE(SaveSettingsFile(path_, s));
  EXPECT_EQ(ReadBack(), original);
}

TEST_F(SettingsFileTest, SavingReplacesALongerOldFile) {
  // 5000 bytes is far longer than the sixteen lines, so a save that overwrote without truncating
  // would leave a tail of x behind.
  Write(std::string(5000, 'x'));
  ASSERT_TRUE(SaveSettingsFile(path_, DefaultSettings(5)));
  EXPECT_EQ(ReadBack(), FormatSettingsFile(DefaultSettings(5)));
}

TEST_F(SettingsFileTest, NormRatioCarriesTheSwitch) {
  // A stored number above 100 means switched on with 100 added to the ratio: 101 is ratio 1 on,
  // 200 is ratio 100 on. Exactly 100 is still ratio 100 switched off, so the boundary lies between
  // 100 and 101.
  struct Case {
    int stored, ratio, enabled;
  } cases[] = {{150, 50, 1}, {100, 100, 0}, {0, 0, 0}, {101, 1, 1}, {200, 100, 1}, {85, 85, 0}};
  for (const Case& c : cases) {
    std::vector<std::string> lines = SampleLines();
    lines[12] = "Norm_Ratio=" + std::to_string(c.stored);
    Write(Join(lines, 16));
    Settings s = LoadAtStartup();
    EXPECT_EQ(s.Norm_Ratio, c.ratio) << c.stored;
    EXPECT_EQ(s.Norm_Enabled, c.enabled) << c.stored;
    // Searching with the line ends on both sides matches the whole line; without the closing one,
    // a stored 100 would also be found in 1000.
    EXPECT_NE(FormatSettingsFile(s).find("\r\nNorm_Ratio=" + std::to_string(c.stored) + "\r\n"), std::string::npos)
        << c.stored;
  }
}

TEST_F(SettingsFileTest, WindowPositionOffTheScreenBecomes100) {
  // One bad coordinate resets both, as 50,-1 shows. At the edge, 1820 + 100 = 1920 and 980 + 100 =
  // 1080 still fit, and one pixel more in either direction does not.
  struct Case {
    int x, y, want_x, want_y;
  } cases[] = {
      {-10, 50, 100, 100}, {50, -1, 100, 100},        {0, 0, 0, 0}, {1820, 980, 1820, 980}, {1821, 0, 100, 100},
      {0, 981, 100, 100},  {2147483600, 0, 100, 100},  // x + 100 must not wrap around
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = SampleLines();
    lines[1] = "Window_Position=" + std::to_string(c.x) + "," + std::to_string(c.y);
    Write(Join(lines, 16));
    Settings s = LoadAtStartup();
    EXPECT_EQ(s.Window_Position[0], c.want_x) << c.x << "," << c.y;
    EXPECT_EQ(s.Window_Position[1], c.want_y) << c.x << "," << c.y;
  }
}

// A file cut after line n keeps line n+1 and all later fields at their values
// before loading: zero at start-up, except the inverse DCT default and the two
// fields for which zero is no valid code.
TEST_F(SettingsFileTest, ReadingStopsAtTheEndOfAShortFile) {
  const std::vector<std::string> lines = SampleLines();
  Write(Join(lines, 16));
  const Settings full = LoadAtStartup(5);
  // Stops at 15 lines, so at least the last key is absent each time; the complete file is loaded
  // above for comparison.
  for (size_t n = 1; n < 16; ++n) {
    Write(Join(lines, n));
    SettingsLoadResult r;
    Settings s = LoadAtStartup(5, &r);
    EXPECT_TRUE(r.from_file);
    EXPECT_EQ(r.lines_read, static_cast<int>(n));
    EXPECT_EQ(r.stopped_at, "");  // the file ended: no bad line
    // The expected record is built without the file loader: start-up values first, then each
    // surviving line through ReadSettingValue.
    Settings expect = SettingsBeforeLoading(5);
    // Set by hand because the loop below starts after the version line.
    expect.INI_Version = 1;
    for (size_t i = 1; i < n; ++i) {
      std::string line = lines[i];
      std::string key = line.substr(0, line.find('='));
      ASSERT_TRUE(ReadSettingValue(key, line.substr(line.find('=') + 1), expect));
    }
    // Process_Priority is the 15th line, so any shorter file leaves it at zero, which the loader
    // turns into 2. Store_Flag is the 16th and is absent in every round, so its fallback to 2
    // applies each time.
    if (n < 15) expect.Process_Priority = 2;
    expect.Store_Flag = 2;
    EXPECT_EQ(AllValues(s), AllValues(expect)) << "cut after line " << n;
  }
  // The documented example: a file ending after line 8.
  Write(Join(lines, 8));
  Settings s = LoadAtStartup(5);
  EXPECT_EQ(s.AC3, full.AC3);
  EXPECT_EQ(s.DR_Control, 0);
  EXPECT_EQ(s.DS_Downmix, 0);
  EXPECT_EQ(s.MPA, 0);
  EXPECT_EQ(s.SRC_Precision, 0);
  EXPECT_EQ(s.Norm_Ratio, 0);
  EXPECT_EQ(s.Norm_Enabled, 0);
  EXPECT_EQ(s.MPEG2_Transport_PID[0], 0);
  EXPECT_EQ(s.MPEG2_Transport_PID[1], 0);
  EXPECT_EQ(s.Process_Priority, 2);
  EXPECT_EQ(s.Store_Flag, 2);
}

TEST_F(SettingsFileTest, ABadLineStopsTheReadingThere) {
  // The index of the line to replace and its new text. Channel_Format=1 is a good line in itself
  // but stands where Track_Number is expected, so the order of keys counts as much as their form.
  struct Case {
    size_t line;
    std::string text;
  } cases[] = {
      {5, "Track_Number=x"},             // not a number
      {5, "Track_Number=4junk"},         // trailing text
      {5, "Channel_Format=1"},           // key out of order
      {5, "track_number=4"},             // keys are case-sensitive
      {5, "Track_Number 4"},             // no equals sign
      {1, "Window_Position=640"},        // too few values
      {1, "Window_Position=640,200,1"},  // too many
      {13, "MPEG2_Transport_PID=1G0,1C0"},
      {5, "Track_Number=99999999999"},  // beyond 32 bits
  };
  const std::vector<std::string> good = SampleLines();
  for (const Case& c : cases) {
    std::vector<std::string> lines = good;
    lines[c.line] = c.text;
    Write(Join(lines, 16));
    SettingsLoadResult r;
    Settings s = LoadAtStartup(5, &r);
    EXPECT_EQ(r.lines_read, static_cast<int>(c.line)) << c.text;
    EXPECT_EQ(r.stopped_at, c.text);
    // The bad line and everything after it keep their start-up values.
    Write(Join(good, c.line));
    // The reference is a file that simply ends before the bad line, so good lines after it must
    // have had no effect. The record under test was loaded before this rewrite.
    EXPECT_EQ(AllValues(s), AllValues(LoadAtStartup(5))) << c.text;
  }
}

// A value in its key's format that is no valid code is refused with the
// text --set gives; its field keeps the value it had and the reading goes on.
TEST_F(SettingsFileTest, OutOfRangeValuesAreRefusedAndTheReadingGoesOn) {
  // The refusal is compared in full, so rewording a message in the settings code means changing it
  // here as well.
  struct Case {
    size_t line;
    std::string text, refusal;
  } cases[] = {
      {4, "Field_Operation=9",
       "bad value \"9\" for Field_Operation: must be 0 (None), 1 (Forced FILM) or 2 (Swap Field "
       "Order)"},
      {2, "iDCT_Algorithm=0", "bad value \"0\" for iDCT_Algorithm: must be 1 to 5"},
      {5, "Track_Number=8", "bad value \"8\" for Track_Number: must be 0 to 7 (tracks 1 to 8) or 255 (no audio)"},
      {13, "MPEG2_Transport_PID=2000,1C0",
       "bad value \"2000,1C0\" for MPEG2_Transport_PID: must be two hexadecimal "
       "PIDs up to 1FFF, video first"},
      {15, "Store_Flag=3", "bad value \"3\" for Store_Flag: must be 1 (RGB 24-bit) or 2 (YUV 4:2:2)"},
  };
  const std::vector<std::string> good = SampleLines();
  for (const Case& c : cases) {
    std::vector<std::string> lines = good;
    lines[c.line] = c.text;
    Write(Join(lines, 16));
    SettingsLoadResult r;
    Settings s = LoadAtStartup(5, &r);
    // A refused line still counts as read and leaves stopped_at empty; the refusal list is where
    // it shows.
    EXPECT_EQ(r.lines_read, 16) << c.text;
    EXPECT_EQ(r.stopped_at, "") << c.text;
    EXPECT_EQ(r.refused, std::vector<std::string>{c.refusal});
    // Every other line is taken; the refused field has its start-up value.
    Settings expect = SettingsBeforeLoading(5);
    // Same construction as for short files, leaving out the refused line. A refused
    // iDCT_Algorithm=0 therefore stays at 5, the start-up default.
    expect.INI_Version = 1;
    for (size_t i = 1; i < 16; ++i) {
      if (i == c.line) continue;
      ASSERT_TRUE(
          ReadSettingValue(good[i].substr(0, good[i].find('=')), good[i].substr(good[i].find('=') + 1), expect));
    }
    // Refusing 3 leaves the flag at its start-up zero, and the fallback then makes it 2.
    if (c.line == 15) expect.Store_Flag = 2;
    EXPECT_EQ(AllValues(s), AllValues(expect)) << c.text;
  }
}

TEST_F(SettingsFileTest, ZeroPriorityAndStoreFlagFallBackToDefaults) {
  // The two fallbacks work independently, so a good priority is kept beside a zero store flag and
  // the other way round. The codes past the range, 4 and 3, end at 2 as well.
  struct Case {
    std::string priority, store;
    int want_priority, want_store;
  } cases[] = {
      {"Process_Priority=0", "Store_Flag=0", 2, 2}, {"Process_Priority=1", "Store_Flag=0", 1, 2},
      {"Process_Priority=0", "Store_Flag=1", 2, 1}, {"Process_Priority=4", "Store_Flag=3", 2, 2},
      {"Process_Priority=3", "Store_Flag=2", 3, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = SampleLines();
    lines[14] = c.priority;
    lines[15] = c.store;
    Write(Join(lines, 16));
    Settings s = LoadAtStartup();
    EXPECT_EQ(s.Process_Priority, c.want_priority) << c.priority;
    EXPECT_EQ(s.Store_Flag, c.want_store) << c.store;
  }
}

TEST_F(SettingsFileTest, OtherVersionsAndBadFirstLinesGiveDefaults) {
  // Drops the version line so that another can be put in front; the remaining lines are good,
  // which shows that the first line alone decides.
  const std::string rest = Join(SampleLines(), 16).substr(std::string("INI_Version=1\r\n").size());
  for (std::string first : {"INI_Version=2", "INI_Version=0", "INI_Version=", "Garbage", ""}) {
    Write(first + "\r\n" + rest);
    Settings s = SettingsBeforeLoading(2);
    s.Track_Number = 3;  // anything loaded before is replaced
    // Called directly instead of through LoadAtStartup, because the record must already hold a
    // changed track number.
    SettingsLoadResult r = LoadSettingsFile(path_, s, 2, kScreenW, kScreenH);
    EXPECT_FALSE(r.from_file) << first;
    EXPECT_EQ(AllValues(s), AllValues(DefaultSettings(2))) << first;
  }
  Write("");
  Settings empty_file;
  EXPECT_FALSE(LoadSettingsFile(path_, empty_file, 5, kScreenW, kScreenH).from_file);
  // The next exit writes version 1.
  Write("INI_Version=2\r\n" + rest);
  // The refused version 2 gives a default record, whose own version is 1, and saving writes that.
  Settings s = LoadAtStartup();
  ASSERT_TRUE(SaveSettingsFile(path_, s));
  EXPECT_EQ(ReadBack().substr(0, 15), "INI_Version=1\r\n");
}

TEST_F(SettingsFileTest, LineEndsAndBlanksAreTolerated) {
  Write(Join(SampleLines(), 16));
  const std::string want = AllValues(LoadAtStartup());
  // Bare LF in place of CRLF must give the same record.
  Write(Join(SampleLines(), 16, "\n"));
  EXPECT_EQ(AllValues(LoadAtStartup()), want);
  std::vector<std::string> spaced = SampleLines();
  spaced[3] = "  " + spaced[3] + " \t";
  spaced[6] = "\r\n" + spaced[6];  // an empty line before it
  // The 0x prefix and lower-case digits are accepted on reading, though saving writes neither.
  spaced[13] = "MPEG2_Transport_PID=0x1e0,1c0";
  Write(Join(spaced, 16));
  SettingsLoadResult r;
  EXPECT_EQ(AllValues(LoadAtStartup(5, &r)), want);
  // The blank line put in before Channel_Format is skipped without being counted.
  EXPECT_EQ(r.lines_read, 16);
}

TEST_F(SettingsFileTest, HexadecimalPidsKeepAllBits) {
  Settings s = DefaultSettings(5);
  // As a 32-bit pattern -1 is FFFFFFFF, so the writer must print all eight digits, without a sign
  // and without cutting to the PID range.
  s.MPEG2_Transport_PID[0] = -1;
  s.MPEG2_Transport_PID[1] = 0x1FFF;
  std::string text = FormatSettingsFile(s);
  EXPECT_NE(text.find("\r\nMPEG2_Transport_PID=FFFFFFFF,1FFF\r\n"), std::string::npos);
  Write(text);
  // Read back, a PID beyond 1FFF is refused as --set refuses it: the pair
  // keeps its start-up value.
  SettingsLoadResult r;
  // The second PID, 1FFF, is valid but is dropped with the first, because the pair is taken or
  // refused as one value.
  Settings back = LoadAtStartup(5, &r);
  EXPECT_EQ(back.MPEG2_Transport_PID[0], 0);
  EXPECT_EQ(back.MPEG2_Transport_PID[1], 0);
  ASSERT_EQ(r.refused.size(), 1u);
  EXPECT_NE(r.refused[0].find("\"FFFFFFFF,1FFF\" for MPEG2_Transport_PID"), std::string::npos);
  // 1FFF is the largest PID accepted, so the same pair now loads.
  s.MPEG2_Transport_PID[0] = 0x1FFF;
  Write(FormatSettingsFile(s));
  back = LoadAtStartup();
  EXPECT_EQ(back.MPEG2_Transport_PID[0], 0x1FFF);
  EXPECT_EQ(back.MPEG2_Transport_PID[1], 0x1FFF);
}

// The parent directory doesn't exist. Saving must report failure and not create it.
TEST_F(SettingsFileTest, UnwritablePathReportsFailure) {
  std::string bad = (dir_ / "no_such_dir" / "KESTREL.ini").string();
  EXPECT_FALSE(SaveSettingsFile(bad, DefaultSettings(5)));
  EXPECT_FALSE(std::filesystem::exists(bad));
}

// The file name is appended to a directory that already ends in a slash; an empty one gives a name
// relative to the current directory.
TEST_F(SettingsFileTest, PathJoinsTheHomeDirectory) {
  EXPECT_EQ(SettingsFilePath(""), "KESTREL.ini");
  EXPECT_EQ(SettingsFilePath("/home/user/kestrel/"), "/home/user/kestrel/KESTREL.ini");
}

// Start-up and exit as the main window runs them: the processor chooses the
// inverse DCT default that a short file leaves standing, the screen bounds the
// window position, and the exit records where the window is.
TEST_F(SettingsFileTest, StartupLoadAndExitSave) {
  HeadlessUi ui;
  UiMainWindowDesc window_desc;
  window_desc.menu = kMainMenu;
  // The main window and its menu must exist before loading, since LoadSettings also removes and
  // checks menu items.
  ASSERT_TRUE(ui.CreateMainWindow(window_desc, nullptr));
  ui.SetScreenSize(800, 600);
  const std::filesystem::path cwd = std::filesystem::current_path();
  // LoadSettings takes no path, so the file is supplied through the current directory. The old one
  // is put back below, before TearDown deletes this directory.
  std::filesystem::current_path(dir_);
  CpuFeatures mmx_only;
  mmx_only.mmx = true;
  // Makes the result independent of the machine running the test. The override is global, so it is
  // cleared as soon as the load is done.
  OverrideCpuFeaturesForTest(mmx_only);
  // On the 800-pixel screen 750 + 100 is too far right, so the position becomes 100,100. The file
  // ends there, leaving the later fields at start-up values.
  Write("INI_Version=1\r\nWindow_Position=750,10\r\n");
  Settings s = DefaultSettings(5);
  SettingsLoadResult r = LoadSettings(ui, s);
  ClearCpuFeaturesOverrideForTest();
  EXPECT_TRUE(r.from_file);
  EXPECT_EQ(r.lines_read, 2);
  EXPECT_EQ(s.Window_Position[0], 100);
  EXPECT_EQ(s.Window_Position[1], 100);
  EXPECT_EQ(s.iDCT_Algorithm, 1);
  // The record held the default 1 before the call; zero shows that LoadSettings resets it to
  // start-up values before reading.
  EXPECT_EQ(s.YUVRGB_Scale, 0);
  EXPECT_TRUE(ui.MenuExists(IDM_IDCT_MMX));
  // A processor with MMX alone loses the SSE2 choice from the menu, and the default algorithm is
  // 1.
  EXPECT_FALSE(ui.MenuExists(IDM_IDCT_SSE2MMX));
  EXPECT_TRUE(ui.MenuChecked(IDM_SIMD_MMX));

  // The record still says 100,100. The saved 40,60 must therefore come from the window itself.
  ui.MoveWindow(kMainWindow, 40, 60, 326, 314);
  const std::string home = dir_.string() + "/home/";
  std::filesystem::create_directories(home);
  EXPECT_TRUE(SaveSettings(ui, s, home));
  std::filesystem::current_path(cwd);
  std::ifstream f(home + "KESTREL.ini", std::ios::binary);
  std::string first, second;
  std::getline(f, first);
  std::getline(f, second);
  // std::getline removes the LF only, so the CR of the line end remains in the string.
  EXPECT_EQ(first, "INI_Version=1\r");
  EXPECT_EQ(second, "Window_Position=40,60\r");
}

// Every key reads back what it writes, including the session-only ones.
TEST(SettingValueTest, EveryKeyRoundTrips) {
  Settings s = DefaultSettings(4);
  // A negative position is accepted here: the check against the screen belongs to loading a file,
  // not to reading a single value.
  s.Window_Position[0] = -5;
  s.Norm_Ratio = 7;
  // With the switch on, ratio 7 travels as 107 and must come apart again into both fields.
  s.Norm_Enabled = 1;
  s.MPEG2_Transport_PID[0] = 0xABC;
  s.Luminance[0] = 200;
  s.Luminance[1] = -12;
  for (int i = 0; i < 6; ++i) s.Picture_Size[i] = 2 * i + 8;
  s.Resize_Function = 2;
  // Starts from a different record, with algorithm 1 against 4, so that values have to arrive
  // through the text.
  Settings back = SettingsBeforeLoading(1);
  for (const char* key : kAllKeys) {
    std::string v;
    ASSERT_TRUE(WriteSettingValue(key, s, &v));
    EXPECT_TRUE(ReadSettingValue(key, v, back)) << key << "=" << v;
  }
  EXPECT_EQ(AllValues(back), AllValues(s));
  std::string v;
  EXPECT_FALSE(WriteSettingValue("Nope", s, &v));
  EXPECT_FALSE(ReadSettingValue("Nope", "1", back));
}

TEST(SettingAssignmentTest, GoodAssignments) {
  // The check looks at the fields the assignment should set. The lambdas capture nothing, which
  // lets them convert to plain function pointers.
  struct Case {
    const char* text;
    bool (*check)(const Settings&);
  } cases[] = {
      {"MPEG2_Transport_PID=1E0,1C0",
       [](const Settings& s) { return s.MPEG2_Transport_PID[0] == 0x1E0 && s.MPEG2_Transport_PID[1] == 0x1C0; }},
      {"MPEG2_Transport_PID=0x20,0X21",
       [](const Settings& s) { return s.MPEG2_Transport_PID[0] == 0x20 && s.MPEG2_Transport_PID[1] == 0x21; }},
      {"Luminance=140,-20", [](const Settings& s) { return s.Luminance[0] == 140 && s.Luminance[1] == -20; }},
      {"Picture_Size=8,8,16,16,0,96",
       [](const Settings& s) { return s.Picture_Size[0] == 8 && s.Picture_Size[2] == 16 && s.Picture_Size[5] == 96; }},
      {"Resize_Function=2", [](const Settings& s) { return s.Resize_Function == 2; }},
      {"Norm_Ratio=185", [](const Settings& s) { return s.Norm_Ratio == 85 && s.Norm_Enabled == 1; }},
      {"Norm_Ratio=85", [](const Settings& s) { return s.Norm_Ratio == 85 && s.Norm_Enabled == 0; }},
      {"Track_Number=255", [](const Settings& s) { return s.Track_Number == 255; }},
      {"Track_Number=0", [](const Settings& s) { return s.Track_Number == 0; }},
      {"Store_Flag=1", [](const Settings& s) { return s.Store_Flag == 1; }},
      {"Process_Priority=3", [](const Settings& s) { return s.Process_Priority == 3; }},
      {"iDCT_Algorithm=4", [](const Settings& s) { return s.iDCT_Algorithm == 4; }},
      {"Window_Position=-20,30",
       [](const Settings& s) { return s.Window_Position[0] == -20 && s.Window_Position[1] == 30; }},
      {"AC3=3", [](const Settings& s) { return s.AC3 == 3; }},
      {"SRC_Precision=4", [](const Settings& s) { return s.SRC_Precision == 4; }},
      {"Field_Operation= 1", [](const Settings& s) { return s.Field_Operation == 1; }},
  };
  for (const Case& c : cases) {
    // A fresh record for each case keeps one assignment from affecting the next.
    Settings s = DefaultSettings(5);
    std::string error;
    EXPECT_TRUE(ParseSettingAssignment(c.text, s, &error)) << c.text << ": " << error;
    EXPECT_TRUE(c.check(s)) << c.text;
  }
}

TEST(SettingAssignmentTest, BadAssignmentsChangeNothingAndSayWhy) {
  // The second string is a fragment the message must contain, not the whole text. Zero for
  // Store_Flag is refused here, whereas in a file it turns into 2. Norm_Ratio stops at 200, which
  // is ratio 100 plus 100 for the switch.
  struct Case {
    const char* text;
    const char* error_part;
  } cases[] = {
      {"Bogus=1", "unknown setting \"Bogus\""},
      {"store_flag=1", "unknown setting"},
      {"Store_Flag", "expected KEY=VALUE"},
      {"=1", "unknown setting"},
      {"Store_Flag=", "expected 1 decimal number"},
      {"Store_Flag=abc", "expected 1 decimal number"},
      {"Store_Flag=1x", "expected 1 decimal number"},
      {"Store_Flag=3", "1 (RGB 24-bit) or 2 (YUV 4:2:2)"},
      {"Store_Flag=0", "must be"},
      {"Track_Number=8", "255"},
      {"Track_Number=99999999999", "expected"},
      {"Luminance=128", "2 comma-separated decimal numbers"},
      {"Luminance=300,0", "gain 0 to 256"},
      {"Luminance=128,-257", "offset -256 to 256"},
      {"Picture_Size=1,2,3", "6 comma-separated"},
      {"Picture_Size=0,0,-8,0,0,0", "0 or more"},
      {"Window_Position=1,2,3", "2 comma-separated"},
      {"MPEG2_Transport_PID=1E0", "hexadecimal"},
      {"MPEG2_Transport_PID=1E0,2000", "1FFF"},
      {"MPEG2_Transport_PID=-1,20", "hexadecimal"},
      {"Norm_Ratio=201", "plus 100"},
      {"Norm_Ratio=-1", "must be"},
      {"INI_Version=2", "must be 1"},
      {"iDCT_Algorithm=0", "1 to 5"},
      {"Resize_Function=3", "0 to 2"},
  };
  for (const Case& c : cases) {
    Settings s = DefaultSettings(5);
    // A snapshot of the whole record, because a failed assignment must leave even a half-valid
    // pair alone: in 1E0,2000 the first PID is good but must not be stored.
    const std::string before = AllValues(s);
    std::string error;
    EXPECT_FALSE(ParseSettingAssignment(c.text, s, &error)) << c.text;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << c.text << " -> " << error;
    EXPECT_EQ(AllValues(s), before) << c.text;
  }
}

}  // namespace
}  // namespace kestrel
