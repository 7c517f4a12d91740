// The main window's logic driven through the headless interface, as a user
// would drive it: menus, keys, buttons, dialogs answered by script, drops and
// timer ticks.

#include "app/main_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "app/run_events.h"
#include "app/session_file.h"
#include "app/setting_dialogs.h"
#include "app/statistics.h"
#include "app/ui_resources.h"
#include "common/stream_bytes.h"
#include "common/test_program.h"
#include "common/ui_headless.h"
#include "fixture_paths.h"
#include "platform/av_video.h"
#include "run/audio_extract.h"
#include "run/program.h"
#include "run/run_driver.h"
#include "run/run_errors.h"
#include "run/run_output.h"

namespace kestrel {
namespace {

using testing::ReadFileText;
using testing::TempDir;
using Action = HeadlessUi::DialogAction;

// Headless interface whose tasks from another thread can be held: once
// armed, the run thread stops in the first report it hands to the window
// until released, so a test can act in the middle of a run without racing
// it.
class GatedUi : public HeadlessUi {
 public:
  void Arm() {
    std::lock_guard lock(m_);
    armed_ = true;
    entered_ = false;
    released_ = false;
  }
  void WaitEntered() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void Release() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
  }
  void PostTask(std::function<void()> task) override {
    if (std::this_thread::get_id() != owner_) {
      std::unique_lock lock(m_);
      if (armed_) {
        armed_ = false;
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
      }
    }
    HeadlessUi::PostTask(std::move(task));
  }
  // Every modal dialog run, in order (from either thread).
  int RunModal(int dialog, UiDialogHandler* handler) override {
    {
      std::lock_guard lock(m_);
      modals_.push_back(dialog);
    }
    return HeadlessUi::RunModal(dialog, handler);
  }
  std::vector<int> Modals() {
    std::lock_guard lock(m_);
    return modals_;
  }
  // The lines a dialog's list was given, kept after it closes.
  void ListAdd(int window, int control, std::string_view text) override {
    {
      std::lock_guard lock(m_);
      listed_[window].emplace_back(text);
    }
    HeadlessUi::ListAdd(window, control, text);
  }
  std::vector<std::string> TakeListed(int window) {
    std::lock_guard lock(m_);
    return std::exchange(listed_[window], {});
  }
  // Every frame the display is given from now on (bottom-up BGR rows).
  void DrawBgr24(const uint8_t* rows, int width, int height, int stride) override {
    {
      std::lock_guard lock(m_);
      if (keep_frames_ && rows && width > 0 && height > 0)
        frames_.emplace_back(rows, rows + static_cast<ptrdiff_t>(height) * stride);
    }
    HeadlessUi::DrawBgr24(rows, width, height, stride);
  }
  std::vector<std::vector<uint8_t>> TakeFrames() {
    std::lock_guard lock(m_);
    keep_frames_ = true;
    return std::exchange(frames_, {});
  }

 private:
  std::thread::id owner_ = std::this_thread::get_id();
  std::mutex m_;
  std::condition_variable cv_;
  bool armed_ = false, entered_ = false, released_ = false;
  std::vector<int> modals_;
  bool keep_frames_ = false;
  std::vector<std::vector<uint8_t>> frames_;
  std::map<int, std::vector<std::string>> listed_;
};

// The video frames of an AVI, one MD5 a line (ffmpeg as the reader).
std::string AviFrameSums(const std::filesystem::path& avi) {
  return testing::Capture("ffmpeg -v error -i '" + avi.string() + "' -map 0:v -f framemd5 - | grep -v '^#'");
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir(std::string("mainwin-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    window_ = std::make_unique<MainWindow>(p_, ui_, dir_.string() + "/");
    ASSERT_TRUE(window_->Start());
  }
  void TearDown() override {
    window_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Delivers the queued input, then lets any run finish and delivers what it queued.
  void Settle() {
    ui_.ProcessPendingEvents();
    WaitForRun(p_);
    ui_.ProcessPendingEvents();
  }

  void OpenFixture(const std::string& name) { OpenPath(FixturePath(name)); }
  void OpenPath(const std::string& path) {
    ui_.QueueFileDialogAnswer(path);
    // The list is empty, so the dialog runs ADD at once; then OK.
    ui_.QueueModalScript(kFileListDialog, {{Action::Kind::kClick, kIdOk, 0, {}}});
    ASSERT_TRUE(ui_.ChooseMenu(IDM_OPEN));
    Settle();
  }

  // Open Disc of the disc fixture's title listed at `index`.
  void OpenDiscFixtureTitle(int index) {
    ui_.QueueFileDialogAnswer(FixturePath("dvd_disc.iso"));
    ui_.QueueModalScript(kDiscDialog,
                         {{Action::Kind::kSelect, IDC_DISC_TITLES, index, {}}, {Action::Kind::kClick, kIdOk, 0, {}}});
    ASSERT_TRUE(ui_.ChooseMenu(IDM_OPEN_DISC));
    Settle();
    ui_.TakeListed(kDiscDialog);
  }

  // The whole input previewed as fast as it decodes: the frames shown.
  std::vector<std::vector<uint8_t>> PreviewFrames() {
    ui_.TakeFrames();
    EXPECT_TRUE(ui_.ChooseMenu(IDM_PREVIEW_FAST));
    Settle();
    return ui_.TakeFrames();
  }

  // Save AVI (uncompressed) to BASE.01.avi: `frames` frames, those of CLI.01.avi.
  void ExpectWindowAviAsCli(const std::string& base, const std::string& cli, int frames) {
    ui_.QueueFileDialogAnswer(base + ".avi");
    ui_.QueueModalScript(kCompressorDialog,
                         {{Action::Kind::kSelect, IDC_CODEC_LIST, 0, {}}, {Action::Kind::kClick, kIdOk, 0, {}}});
    ASSERT_TRUE(ui_.ChooseMenu(IDM_SAVE_AVI));
    Settle();
    const std::string sums = AviFrameSums(base + ".01.avi");
    EXPECT_EQ(std::count(sums.begin(), sums.end(), '\n'), frames);
    EXPECT_TRUE(sums == AviFrameSums(cli + ".01.avi")) << "the window saved other frames";
  }

  int Thumb() const { return ui_.Position(kMainWindow, IDC_TRACKBAR); }
  int Pictures() const { return ui_.FramesDrawn() + ui_.OverlayFramesDrawn(); }

  std::filesystem::path dir_;
  GatedUi ui_;
  Program p_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowTest, StartUpBuildsWindowControlsAndTimer) {
  EXPECT_TRUE(ui_.MainWindowShown());
  EXPECT_EQ(ui_.Caption(), "KESTREL");
  EXPECT_EQ(ui_.ClientRect(kMainWindow).Width(), 320);
  EXPECT_EQ(ui_.ClientRect(kMainWindow).Height(), 270);
  EXPECT_EQ(ui_.Range(kMainWindow, IDC_TRACKBAR), std::make_pair(0, 500));
  for (int id = IDC_MARK_START; id <= IDC_TRACKBAR; ++id) {
    EXPECT_TRUE(ui_.ControlExists(kMainWindow, id)) << id;
    EXPECT_FALSE(ui_.ControlEnabled(kMainWindow, id)) << id;
  }
  EXPECT_EQ(ui_.Text(kMainWindow, IDC_MARK_START), "[");
  EXPECT_EQ(ui_.Text(kMainWindow, IDC_MARK_END), "]");
  EXPECT_EQ(ui_.TimerPeriod(kMainTimerId), 1000);
  EXPECT_TRUE(ui_.DropsAccepted());
  EXPECT_EQ(ui_.TopMenuCount(), 5);
  EXPECT_FALSE(ui_.MenuEnabled(IDM_SAVE_PROJECT));
  // Check marks follow the settings.
  EXPECT_EQ(ui_.MenuChecked(IDM_STORE_YUY2), p_.settings.Store_Flag == 2);
  EXPECT_EQ(ui_.MenuChecked(IDM_TRACK_NONE), p_.settings.Track_Number == 255);
}

TEST_F(MainWindowTest, RadioMenusChangeSettingsAndMarks) {
  struct Case {
    int command;
    int32_t Settings::*field;
    int32_t value;
    int sibling;  // an item of the same group that must be unchecked
  };
  const Case cases[] = {
      {IDM_IDCT_REF, &Settings::iDCT_Algorithm, 4, IDM_IDCT_FPU},
      {IDM_FO_SWAP, &Settings::Field_Operation, 2, IDM_FO_NONE},
      {IDM_FO_FILM, &Settings::Field_Operation, 1, IDM_FO_SWAP},
      {IDM_STORE_RGB24, &Settings::Store_Flag, 1, IDM_STORE_YUY2},
      {IDM_TV_SCALE, &Settings::YUVRGB_Scale, 0, IDM_PC_SCALE},
      {IDM_TRACK_1 + 2, &Settings::Track_Number, 2, IDM_TRACK_NONE},
      {IDM_TRACK_NONE, &Settings::Track_Number, 255, IDM_TRACK_1 + 2},
      {IDM_LPCM, &Settings::Channel_Format, 3, IDM_AUTO_SELECT},
      {IDM_AC3_FOURTH, &Settings::AC3, 3, IDM_AC3_DECODE},
      {IDM_AC3_DEMUX_ALL, &Settings::AC3, 0, IDM_AC3_FOURTH},
      {IDM_DRC_HEAVY, &Settings::DR_Control, 3, IDM_DRC_NORMAL},
      {IDM_MPA_DEMUX_ALL, &Settings::MPA, 0, IDM_MPA_DEMUX},
      {IDM_SRC_ULTRAHIGH, &Settings::SRC_Precision, 4, IDM_SRC_OFF},
      {IDM_PRIORITY_NORMAL, &Settings::Process_Priority, 2, IDM_PRIORITY_LOW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(ui_.ChooseMenu(c.command));
    ui_.ProcessPendingEvents();
    EXPECT_EQ(p_.settings.*c.field, c.value);
    EXPECT_TRUE(ui_.MenuChecked(c.command));
    EXPECT_FALSE(ui_.MenuChecked(c.sibling));
  }
  // RGB output enables Save BMP, YUV grays it.
  EXPECT_TRUE(ui_.MenuEnabled(IDM_SAVE_BMP));
  ASSERT_TRUE(ui_.ChooseMenu(IDM_STORE_YUY2));
  ui_.ProcessPendingEvents();
  EXPECT_FALSE(ui_.MenuEnabled(IDM_SAVE_BMP));
  // A toggle.
  const int32_t downmix = p_.settings.DS_Downmix;
  ASSERT_TRUE(ui_.ChooseMenu(IDM_DS_DOWNMIX));
  ui_.ProcessPendingEvents();
  EXPECT_EQ(p_.settings.DS_Downmix, downmix ? 0 : 1);
  EXPECT_EQ(ui_.MenuChecked(IDM_DS_DOWNMIX), !downmix);
}

TEST_F(MainWindowTest, OpenShowsFirstPictureThenNavigatesAndMarksRange) {
  ASSERT_TRUE(ui_.ChooseMenu(IDM_STORE_RGB24));
  OpenFixture("vob_ac3.vob");
  ASSERT_EQ(p_.files.count(), 1);
  EXPECT_EQ(ui_.ListItems(kFileListDialog, IDC_FILE_LIST).size(), 0u);  // the dialog is gone
  EXPECT_GT(ui_.FramesDrawn(), 0);
  EXPECT_EQ(ui_.Caption().rfind("KESTREL - [1 / 1] ", 0), 0u) << ui_.Caption();
  EXPECT_TRUE(ui_.ControlEnabled(kMainWindow, IDC_TRACKBAR));
  EXPECT_TRUE(ui_.MenuEnabled(IDM_SAVE_PROJECT));
  const int start = Thumb();

  // ">" steps to a later I-picture, "<" comes back.
  int drawn = Pictures();
  ASSERT_TRUE(ui_.ClickButton(IDC_STEP_FORWARD));
  Settle();
  const int forward = Thumb();
  EXPECT_GT(forward, start);
  EXPECT_GT(Pictures(), drawn);
  ui_.PressKey(kKeyRight);
  Settle();
  const int further = Thumb();
  EXPECT_GT(further, forward);
  ui_.PressKey(kKeyLeft);
  Settle();
  EXPECT_LT(Thumb(), further);
  EXPECT_GE(Thumb(), start);

  // "]" here ends the range; "[" at the range end does nothing.
  const StreamLocation here = p_.run.current_position;
  ui_.PressKey(']');
  ui_.ProcessPendingEvents();
  const HeadlessUi::Selection end_set = ui_.SelectionOf(kMainWindow, IDC_TRACKBAR);
  EXPECT_TRUE(end_set.shown);
  EXPECT_EQ(end_set.end, Thumb());
  EXPECT_EQ(end_set.start, 0);
  EXPECT_EQ(p_.run.selected_end.block, here.block);
  ui_.PressKey('[');
  ui_.ProcessPendingEvents();
  EXPECT_EQ(ui_.SelectionOf(kMainWindow, IDC_TRACKBAR), end_set);

  // Back at the start, "[" moves the range start there.
  ui_.PressKey(kKeyLeft);
  Settle();
  ASSERT_LT(p_.run.current_position, here);
  ASSERT_TRUE(ui_.ClickButton(IDC_MARK_START));
  ui_.ProcessPendingEvents();
  EXPECT_EQ(ui_.SelectionOf(kMainWindow, IDC_TRACKBAR).start, Thumb());
  EXPECT_EQ(ui_.SelectionOf(kMainWindow, IDC_TRACKBAR).end, end_set.end);

  // A seek to the thumb's position shows a picture.
  drawn = Pictures();
  ASSERT_TRUE(ui_.ScrollTrackbar(forward));
  Settle();
  EXPECT_GT(Pictures(), drawn);
}

TEST_F(MainWindowTest, NavigationWhileARunIsAliveIsDropped) {
  OpenFixture("vob_ac3.vob");
  ui_.Arm();
  ASSERT_TRUE(ui_.ClickButton(IDC_STEP_FORWARD));
  ui_.ProcessPendingEvents();
  ui_.WaitEntered();
  // The step run holds; a second step and a drag of the thumb must not
  // queue behind it.
  ASSERT_TRUE(ui_.ClickButton(IDC_STEP_FORWARD));
  ui_.ScrollTrackbar(400, /*dragging=*/true);
  ui_.ProcessPendingEvents();
  ui_.Release();
  Settle();
  const StreamLocation after_one = p_.run.current_position;
  EXPECT_FALSE(RunAlive(p_));
  // The position is that of one step from the start, as a fresh step shows.
  Program q;
  HeadlessUi other;
  MainWindow w(q, other, dir_.string() + "/");
  ASSERT_TRUE(w.Start());
  other.QueueFileDialogAnswer(FixturePath("vob_ac3.vob"));
  other.QueueModalScript(kFileListDialog, {{Action::Kind::kClick, kIdOk, 0, {}}});
  ASSERT_TRUE(other.ChooseMenu(IDM_OPEN));
  other.ProcessPendingEvents();
  WaitForRun(q);
  other.ProcessPendingEvents();
  ASSERT_TRUE(other.ClickButton(IDC_STEP_FORWARD));
  other.ProcessPendingEvents();
  WaitForRun(q);
  other.ProcessPendingEvents();
  EXPECT_EQ(after_one.file, q.run.current_position.file);
  EXPECT_EQ(after_one.block, q.run.current_position.block);
}

TEST_F(MainWindowTest, SaveProjectWritesFinishedFileAndDroppedProjectLoads) {
  OpenFixture("vob_ac3.vob");
  ASSERT_TRUE(ui_.ChooseMenu(IDM_FO_SWAP));
  const std::string chosen = (dir_ / "movie.KPF").string();
  ui_.QueueFileDialogAnswer(chosen);
  ASSERT_TRUE(ui_.ChooseMenu(IDM_SAVE_PROJECT));
  Settle();
  const std::filesystem::path kpf = dir_ / "movie.kpf";
  ASSERT_TRUE(std::filesystem::exists(kpf));
  const std::string text = ReadFileText(kpf);
  ASSERT_GE(text.size(), 8u);
  EXPECT_EQ(text.substr(text.size() - 8), "FINISHED");
  EXPECT_EQ(ui_.Beeps(), 1);
  EXPECT_EQ(ui_.Field(IDC_STAT_REMAINING), "FINISH");
  EXPECT_TRUE(ui_.MenuEnabled(IDM_OPEN));
  EXPECT_FALSE(ui_.MenuEnabled(IDM_STOP));
  auto requests = ui_.FileDialogRequests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().kind, UiFileDialogKind::kSave);
  EXPECT_EQ(requests.back().filters.at(0).pattern, "*.kpf");

  // A fresh program takes the dropped project: its file, its field operation.
  Program q;
  HeadlessUi other;
  MainWindow w(q, other, dir_.string() + "/");
  ASSERT_TRUE(w.Start());
  ASSERT_TRUE(other.ChooseMenu(IDM_FO_NONE));
  other.ProcessPendingEvents();
  ASSERT_TRUE(other.DropFiles({kpf.string(), "/nonexistent/second.vob"}));
  other.ProcessPendingEvents();
  WaitForRun(q);
  other.ProcessPendingEvents();
  EXPECT_EQ(q.files.count(), 1);
  EXPECT_EQ(q.settings.Field_Operation, 2);
  EXPECT_TRUE(other.MenuChecked(IDM_FO_SWAP));
  EXPECT_FALSE(other.MenuChecked(IDM_FO_NONE));
  EXPECT_EQ(other.Caption().rfind("KESTREL - [1 / 1] ", 0), 0u) << other.Caption();
  EXPECT_GE(other.ForegroundCount(), 1);
}

TEST_F(MainWindowTest, StopDuringProjectRunInterruptsIt) {
  OpenFixture("vob_ac3.vob");
  ui_.Arm();
  ui_.QueueFileDialogAnswer((dir_ / "cut").string());
  ASSERT_TRUE(ui_.ChooseMenu(IDM_SAVE_PROJECT));
  ui_.ProcessPendingEvents();
  ui_.WaitEntered();
  EXPECT_TRUE(ui_.MenuEnabled(IDM_STOP));
  EXPECT_FALSE(ui_.ControlEnabled(kMainWindow, IDC_TRACKBAR));
  ui_.PressKey(kKeyEscape);
  ui_.ProcessPendingEvents();
  ui_.Release();
  Settle();
  const std::string text = ReadFileText(dir_ / "cut.kpf");
  ASSERT_GE(text.size(), 11u);
  EXPECT_EQ(text.substr(text.size() - 11), "INTERRUPTED");
  EXPECT_EQ(ui_.Beeps(), 0);
  EXPECT_TRUE(ui_.ControlEnabled(kMainWindow, IDC_TRACKBAR));
}

TEST_F(MainWindowTest, ClosingDuringPausedRunEndsRunThenTimerCloses) {
  OpenFixture("vob_ac3.vob");
  ui_.Arm();
  ASSERT_TRUE(ui_.ChooseMenu(IDM_PREVIEW));
  ui_.ProcessPendingEvents();
  ui_.WaitEntered();
  ui_.PressKey(kKeySpace);
  ui_.ProcessPendingEvents();
  EXPECT_EQ(p_.run.paused.load(), 1);
  ui_.Release();
  // Paused: the run stays alive.
  EXPECT_FALSE(WaitForRunFor(p_, 100));
  ui_.PostClose();  // posts Exit, which resumes the run so that it stops
  while (ui_.ProcessPendingEvents() > 0) {
  }
  WaitForRun(p_);
  EXPECT_TRUE(ui_.MainWindowExists());  // only the timer closes it
  ui_.ProcessPendingEvents();
  ui_.PostTimerTick(kMainTimerId);
  ui_.ProcessPendingEvents();
  EXPECT_FALSE(ui_.MainWindowExists());
  // Destroying the window saved the settings in the home folder.
  const std::string ini = ReadFileText(dir_ / "KESTREL.ini");
  EXPECT_EQ(ini.rfind("INI_Version=1\r\n", 0), 0u);
}

TEST_F(MainWindowTest, ExitWithoutRunClosesAtOnce) {
  ASSERT_TRUE(ui_.ChooseMenu(IDM_EXIT));
  ui_.ProcessPendingEvents();
  EXPECT_FALSE(ui_.MainWindowExists());
  EXPECT_TRUE(std::filesystem::exists(dir_ / "KESTREL.ini"));
}

TEST_F(MainWindowTest, FileListAddAndDelete) {
  const std::string vob = FixturePath("vob_ac3.vob");
  const std::string es = FixturePath("es_progressive.m2v");
  ui_.QueueFileDialogAnswer(vob);
  ui_.QueueFileDialogAnswer(es);
  ui_.QueueFileDialogAnswer(std::nullopt);  // a cancelled ADD changes nothing
  // Automatic ADD (vob), ADD (es), ADD cancelled, select the first, DEL, OK.
  ui_.QueueModalScript(kFileListDialog, {{Action::Kind::kClick, IDC_FILE_ADD, 0, {}},
                                         {Action::Kind::kClick, IDC_FILE_ADD, 0, {}},
                                         {Action::Kind::kSelect, IDC_FILE_LIST, 0, {}},
                                         {Action::Kind::kClick, IDC_FILE_DEL, 0, {}},
                                         {Action::Kind::kClick, kIdOk, 0, {}}});
  ASSERT_TRUE(ui_.ChooseMenu(IDM_OPEN));
  Settle();
  ASSERT_EQ(p_.files.count(), 1);
  EXPECT_EQ(p_.files.files[0].path, es);
  auto requests = ui_.FileDialogRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].kind, UiFileDialogKind::kOpen);
  EXPECT_EQ(requests[0].filters.size(), 3u);
  EXPECT_EQ(requests[0].filters[0].pattern, "*.vob;*.m2p;*.m2v;*.mpv");
  EXPECT_EQ(p_.stream_kind, kElementaryStream);
  EXPECT_TRUE(p_.run.decoder_ready.load());
}

// Files of the test folder whose name starts with `prefix`.
std::vector<std::filesystem::path> FilesStartingWith(const std::filesystem::path& dir, const std::string& prefix) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  return out;
}

uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 | static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// A canonical 16-bit PCM WAV of `frames` stereo frames with a ramp in it.
std::vector<uint8_t> MakeWav(int channels, uint32_t rate, int frames) {
  const uint32_t block = 2 * channels, data = block * frames;
  std::vector<uint8_t> w;
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) w.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) w.push_back(static_cast<uint8_t>(t[i]));
  };
  tag("RIFF"), put(36 + data, 4), tag("WAVE"), tag("fmt "), put(16, 4), put(1, 2), put(channels, 2), put(rate, 4);
  put(rate * block, 4), put(block, 2), put(16, 2), tag("data"), put(data, 4);
  for (int i = 0; i < frames * channels; ++i) put(static_cast<uint16_t>(i * 37 - 9000), 2);
  return w;
}

TEST_F(MainWindowTest, PrescaleDecisionSetsGainAndF8WithAGainOnlyClearsIt) {
  OpenFixture("vob_ac3.vob");
  ASSERT_TRUE(ui_.ChooseMenu(IDM_TRACK_1));
  ui_.ProcessPendingEvents();
  p_.settings.Norm_Ratio = 50;
  p_.settings.Norm_Enabled = 1;
  ui_.PressKey(kKeyF8);
  Settle();
  const AudioExtraction& ax = p_.audio;
  ASSERT_TRUE(ax.prescale_decided) << ax.prescale_info;
  // 50 % of full scale over a peak of at most 32767: never below 0.5.
  EXPECT_GE(ax.prescale_gain, 0.5);
  EXPECT_NE(ax.prescale_gain, 1.0);
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.2f", ax.prescale_gain);
  EXPECT_EQ(ui_.Field(IDC_STAT_INFO), shown);
  EXPECT_TRUE(ui_.MenuChecked(IDM_PRESCALE));
  EXPECT_FALSE(ui_.MenuChecked(IDM_NORMALIZATION));
  EXPECT_EQ(p_.settings.Norm_Enabled, 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));  // the decision writes nothing
  EXPECT_TRUE(ui_.ControlEnabled(kMainWindow, IDC_TRACKBAR));

  // With a gain set, F8 clears it and starts nothing.
  const int beeps = ui_.Beeps();
  ui_.PressKey(kKeyF8);
  ui_.ProcessPendingEvents();
  EXPECT_FALSE(RunAlive(p_));
  EXPECT_EQ(ax.prescale_gain, 1.0);
  EXPECT_FALSE(ui_.MenuChecked(IDM_PRESCALE));
  Settle();
  EXPECT_EQ(ui_.Beeps(), beeps);
}

// Widths of every remainder modulo four: the rows of a bitmap are padded to
// four bytes, and the file-size field is the file's length, or readers such
// as ImageMagick refuse the file.
TEST_F(MainWindowTest, SaveBmpWritesAValidBitmapOfTheClippedRgbPictureAndSaysWhere) {
  ASSERT_TRUE(ui_.ChooseMenu(IDM_STORE_YUY2));
  OpenFixture("vob_ac3.vob");
  EXPECT_FALSE(ui_.ChooseMenu(IDM_SAVE_BMP));  // grayed for YUV output
  ASSERT_TRUE(ui_.ChooseMenu(IDM_STORE_RGB24));
  ui_.ProcessPendingEvents();
  ASSERT_TRUE(ui_.MenuEnabled(IDM_SAVE_BMP));
  for (const int32_t left : {0, 2, 1, 3}) {
    SCOPED_TRACE("clip left " + std::to_string(left));
    p_.settings.Picture_Size[2] = left;
    RedrawCurrentFrame(p_);
    const size_t told = ui_.Messages().size();
    ui_.PressKey('B');
    ui_.ProcessPendingEvents();
    const auto found = FilesStartingWith(dir_, "KESTREL ");
    ASSERT_EQ(found.size(), 1u);
    const std::string name = found[0].filename().string();
    EXPECT_EQ(name.size(), std::string("KESTREL 0102030405.bmp").size()) << name;
    // The user is told where it went.
    ASSERT_EQ(ui_.Messages().size(), told + 1);
    EXPECT_NE(ui_.Messages().back().text.find(found[0].string()), std::string::npos) << ui_.Messages().back().text;
    const std::string b = ReadFileText(found[0]);
    // The clipped size: the first picture's aspect sizing may have clipped lines.
    const int32_t* ps = p_.settings.Picture_Size;
    const uint32_t wc = 720 - ps[2] - ps[3], hc = 480 - ps[0] - ps[1];
    const uint32_t row = (wc * 3 + 3) & ~3u;
    EXPECT_EQ(b.size() % 4, 0u);
    ASSERT_GE(b.size(), 54 + row * hc);
    EXPECT_LE(b.size(), 54 + row * hc + 3);
    EXPECT_EQ(b.substr(0, 2), "BM");
    EXPECT_EQ(Le32(b, 2), b.size());
    EXPECT_EQ(Le32(b, 10), 54u);
    EXPECT_EQ(Le32(b, 14), 40u);
    EXPECT_EQ(Le32(b, 18), wc);
    EXPECT_EQ(Le32(b, 22), hc);
    EXPECT_EQ(Le32(b, 26), 1u | 24u << 16);
    EXPECT_EQ(Le32(b, 38), 2834u);
    // ImageMagick reads it, at its size.
    EXPECT_EQ(testing::Capture("identify -format '%w %h' '" + found[0].string() + "' 2>&1"),
              std::to_string(wc) + " " + std::to_string(hc));
    // ffmpeg reads it top-down as RGB; the frame buffer is bottom-up BGR.
    const std::filesystem::path raw = dir_ / "snap.rgb";
    ASSERT_EQ(testing::Shell("ffmpeg -v error -y -i '" + found[0].string() + "' -f rawvideo -pix_fmt rgb24 '" +
                             raw.string() + "'"),
              0);
    const std::string rgb = ReadFileText(raw);
    ASSERT_EQ(rgb.size(), wc * hc * 3);
    const uint8_t* frame = p_.out.pipeline.rgb_frame();
    for (auto [x, y] : {std::pair{0u, 0u}, {wc / 2, hc / 2}, {wc - 1, hc - 1}, {17u, hc - 3}}) {
      const size_t at = (static_cast<size_t>(hc - 1 - y) * wc + x) * 3;
      const size_t shown = (static_cast<size_t>(y) * wc + x) * 3;
      EXPECT_EQ(static_cast<uint8_t>(rgb[shown]), frame[at + 2]) << x << "," << y;
      EXPECT_EQ(static_cast<uint8_t>(rgb[shown + 1]), frame[at + 1]) << x << "," << y;
      EXPECT_EQ(static_cast<uint8_t>(rgb[shown + 2]), frame[at]) << x << "," << y;
    }
    std::filesystem::remove(found[0]);
  }
}

// A file that holds no MPEG-2 video is told with the command line's reason,
// and what acts on a stream stays disabled until a stream opens.
TEST_F(MainWindowTest, AFileWithoutVideoIsToldAndLeavesTheStreamCommandsDisabled) {
  const std::filesystem::path text = dir_ / "passwd", noise = dir_ / "noise.bin";
  {
    std::ofstream(text) << "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n";
    std::ofstream out(noise, std::ios::binary);
    uint32_t x = 12345;
    for (int i = 0; i < 200000; ++i) {
      x = x * 1664525u + 1013904223u;
      out.put(static_cast<char>(x >> 24));
    }
  }
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {text.string(), "input is too short to hold MPEG-2 video"},
      {noise.string(), "no MPEG-2 sequence header in the input"},
      {FixturePath("ts_other_pids.ts"), "--set MPEG2_Transport_PID="},
  };
  auto stream_commands_enabled = [&] {
    return ui_.MenuEnabled(IDM_SAVE_AVI) || ui_.MenuEnabled(IDM_SAVE_PROJECT) || ui_.MenuEnabled(IDM_PREVIEW) ||
           ui_.ControlEnabled(kMainWindow, IDC_TRACKBAR) || ui_.ControlEnabled(kMainWindow, IDC_STEP_FORWARD);
  };
  EXPECT_FALSE(stream_commands_enabled());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const size_t told = ui_.Messages().size();
    ASSERT_TRUE(ui_.DropFiles({c.path}));
    Settle();
    ASSERT_EQ(ui_.Messages().size(), told + 1);
    const std::string message = ui_.Messages().back().text;
    EXPECT_NE(message.find(c.path), std::string::npos) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_FALSE(stream_commands_enabled());
    EXPECT_FALSE(ui_.ChooseMenu(IDM_PREVIEW));
    EXPECT_FALSE(ui_.ChooseMenu(IDM_SAVE_AVI));
    // The Open command and the settings stay usable.
    EXPECT_TRUE(ui_.MenuEnabled(IDM_OPEN));
    EXPECT_TRUE(ui_.TopMenuEnabled(kMenuVideo));
  }
  // A stream opens: everything is there again, Save BMP too in RGB.
  ASSERT_TRUE(ui_.ChooseMenu(IDM_STORE_RGB24));
  ASSERT_TRUE(ui_.DropFiles({FixturePath("vob_ac3.vob")}));
  Settle();
  EXPECT_TRUE(p_.run.decoder_ready.load());
  for (int command : {IDM_SAVE_AVI, IDM_SAVE_PROJECT, IDM_PREVIEW, IDM_SAVE_BMP}) EXPECT_TRUE(ui_.MenuEnabled(command));
  EXPECT_TRUE(ui_.ControlEnabled(kMainWindow, IDC_TRACKBAR));
}

// Preview (F5) shows the range at the stream's own rate with its sound on
// the desktop's sound server; Pause holds it and says so; Preview (fast)
// keeps the old speed and plays nothing. The run's frames are counted by
// the clock: each was either shown in its time or dropped as late.
TEST_F(MainWindowTest, PreviewPlaysAtTheStreamsRateWithItsSoundAndPauseIsShown) {
  struct Case {
    const char* stream;
    int track_command;  // the audio track chosen, or none (the first one met plays)
  };
  const Case cases[] = {{"vob_ac3.vob", IDM_TRACK_1}, {"vob_ac3.vob", IDM_TRACK_NONE}, {"vob_lpcm.vob", IDM_TRACK_1}};
  ui_.SetSoundServer(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stream) + " track command " + std::to_string(c.track_command));
    OpenFixture(c.stream);
    ASSERT_TRUE(ui_.ChooseMenu(c.track_command));
    const HeadlessUi::SoundRecord before = ui_.Sound();
    const int drawn = Pictures();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ui_.ChooseMenu(IDM_PREVIEW));
    ui_.ProcessPendingEvents();
    // Paused a moment in: the mark and the caption say so.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(ui_.ChooseMenu(IDM_PAUSE));
    ui_.ProcessPendingEvents();
    EXPECT_TRUE(ui_.MenuChecked(IDM_PAUSE));
    EXPECT_NE(ui_.Caption().find(" - Paused"), std::string::npos) << ui_.Caption();
    EXPECT_FALSE(ui_.Sound().playing);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(ui_.ChooseMenu(IDM_PAUSE));
    ui_.ProcessPendingEvents();
    EXPECT_FALSE(ui_.MenuChecked(IDM_PAUSE));
    EXPECT_EQ(ui_.Caption().find(" - Paused"), std::string::npos) << ui_.Caption();
    Settle();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const PreviewClock& clock = window_->follow_runs().events().clock();
    const int64_t frames = clock.shown() + clock.dropped();
    ASSERT_GT(frames, 10);
    EXPECT_EQ(Pictures() - drawn, clock.shown());
    // Never faster than the stream's rate (the pause adds its 300 ms).
    const double rate = p_.run.output_frame_rate;
    EXPECT_GE(took, (frames - 1) / rate + 0.3 - 0.02) << frames << " frames at " << rate;
    // The sound: queued while the run went on, held until the first frame
    // was shown, about as long as the frames, and not silence.
    const HeadlessUi::SoundRecord sound = ui_.Sound();
    EXPECT_EQ(sound.opens, before.opens + 1);
    EXPECT_EQ(sound.closes, before.closes + 1);
    EXPECT_EQ(sound.rate, 48000);
    const int64_t queued = sound.frames - before.frames;
    EXPECT_NEAR(queued, frames / rate * 48000, 0.5 * 48000) << frames << " frames";
    EXPECT_GT(sound.loud_frames - before.loud_frames, queued / 2);
    EXPECT_FALSE(sound.playing);
    EXPECT_FALSE(p_.audio.preview_sound);
  }
  // Preview (fast): no waiting, no sound.
  const HeadlessUi::SoundRecord before = ui_.Sound();
  const int drawn = Pictures();
  ASSERT_TRUE(ui_.ChooseMenu(IDM_PREVIEW_FAST));
  Settle();
  EXPECT_GT(Pictures(), drawn);
  EXPECT_EQ(ui_.Sound().opens, before.opens);
  EXPECT_EQ(ui_.Sound().frames, before.frames);
  EXPECT_FALSE(window_->follow_runs().events().clock().active());
}

// Esc (or the close box) in the File List puts back the list it opened with
// and keeps the range, the luminance and the clip settings; OK takes the
// dialog's list and starts anew.
TEST_F(MainWindowTest, EscInTheFileListChangesNothing) {
  OpenFixture("vob_ac3.vob");
  ASSERT_TRUE(p_.run.decoder_ready.load());
  // The user's work: a range start, a luminance and a clip.
  ui_.PressKey(kKeyRight);
  Settle();
  ui_.PressKey('[');
  Settle();
  const StreamLocation start = p_.run.selected_start;
  ASSERT_GT(start.block, 0);
  p_.settings.Luminance[0] = 150;
  p_.settings.Picture_Size[kClipLeft] = 16;
  const int drawn = Pictures();
  const std::string path = p_.files.files[0].path;
  struct Case {
    const char* what;
    std::vector<Action> script;
    std::vector<std::optional<std::string>> answers;
  };
  const Case cases[] = {
      {"Esc", {{Action::Kind::kClick, kIdCancel, 0, {}}}, {}},
      {"DEL, then Esc", {{Action::Kind::kClick, IDC_FILE_DEL, 0, {}}, {Action::Kind::kClick, kIdCancel, 0, {}}}, {}},
      {"ADD, then Esc",
       {{Action::Kind::kClick, IDC_FILE_ADD, 0, {}}, {Action::Kind::kClick, kIdCancel, 0, {}}},
       {FixturePath("vob_pal.vob")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& a : c.answers) ui_.QueueFileDialogAnswer(a);
    ui_.QueueModalScript(kFileListDialog, c.script);
    ASSERT_TRUE(ui_.ChooseMenu(IDM_OPEN));
    Settle();
    ASSERT_EQ(p_.files.count(), 1);
    EXPECT_EQ(p_.files.files[0].path, path);
    EXPECT_GT(p_.files.total_size, 0);
    EXPECT_TRUE(p_.run.decoder_ready.load());
    EXPECT_EQ(p_.run.selected_start.file, start.file);
    EXPECT_EQ(p_.run.selected_start.block, start.block);
    EXPECT_EQ(p_.settings.Luminance[0], 150);
    EXPECT_EQ(p_.settings.Picture_Size[kClipLeft], 16);
    EXPECT_EQ(Pictures(), drawn) << "a new first picture was shown";
  }
  // The stream still steps from where it was.
  ui_.PressKey(kKeyRight);
  Settle();
  EXPECT_GT(Pictures(), drawn);
  // OK takes the list: emptied, everything starts anew.
  ui_.QueueModalScript(kFileListDialog,
                       {{Action::Kind::kClick, IDC_FILE_DEL, 0, {}}, {Action::Kind::kClick, kIdOk, 0, {}}});
  ASSERT_TRUE(ui_.ChooseMenu(IDM_OPEN));
  Settle();
  EXPECT_EQ(p_.files.count(), 0);
  EXPECT_EQ(p_.settings.Luminance[0], 128);
  EXPECT_EQ(p_.settings.Picture_Size[kClipLeft], 0);
}

// Save Project, Save Session and Save AVI ask before they replace a file the
// save would write; No keeps it and starts nothing.
TEST_F(MainWindowTest, SaveDialogsAskBeforeReplacingAFile) {
  OpenFixture("vob_ac3.vob");
  struct Case {
    int command;
    const char* written;  // beside the base name
  };
  const Case cases[] = {{IDM_SAVE_PROJECT, ".kpf"}, {IDM_SAVE_SESSION, ".ksf"}, {IDM_SAVE_AVI, ".01.avi"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string base = (dir_ / "movie").string(), file = base + c.written;
    { std::ofstream(file) << "keep"; }
    const size_t asked = ui_.Questions().size();
    ui_.QueueFileDialogAnswer(base + (std::string(c.written) == ".01.avi" ? ".avi" : c.written));
    ui_.QueueQuestionAnswer(false);
    ASSERT_TRUE(ui_.ChooseMenu(c.command));
    Settle();
    ASSERT_EQ(ui_.Questions().size(), asked + 1);
    EXPECT_NE(ui_.Questions().back().find(file), std::string::npos) << ui_.Questions().back();
    EXPECT_EQ(ReadFileText(file), "keep");
    std::filesystem::remove(file);
  }
  // A name that holds nothing yet is not asked about; Yes replaces.
  const size_t asked = ui_.Questions().size();
  ui_.QueueFileDialogAnswer((dir_ / "fresh.ksf").string());
  ASSERT_TRUE(ui_.ChooseMenu(IDM_SAVE_SESSION));
  Settle();
  EXPECT_EQ(ui_.Questions().size(), asked);
  ui_.QueueFileDialogAnswer((dir_ / "fresh.ksf").string());
  ui_.QueueQuestionAnswer(true);
  ASSERT_TRUE(ui_.ChooseMenu(IDM_SAVE_SESSION));
  Settle();
  EXPECT_EQ(ui_.Questions().size(), asked + 1);
  EXPECT_NE(ReadFileText(dir_ / "fresh.ksf"), "keep");
}

// Homepage opens no made-up address: the README installed beside the
// program, or a note where it lies.
TEST_F(MainWindowTest, HomepageOpensTheInstalledReadmeOrSaysWhereItLies) {
  const size_t told = ui_.Messages().size();
  ASSERT_TRUE(ui_.ChooseMenu(IDM_HOMEPAGE));
  ui_.ProcessPendingEvents();
  for (const std::string& url : ui_.ShellOpens()) {
    EXPECT_EQ(url.rfind("file://", 0), 0u) << url;
    EXPECT_NE(url.find("README.md"), std::string::npos) << url;
  }
  if (ui_.ShellOpens().empty()) {
    ASSERT_EQ(ui_.Messages().size(), told + 1);
    EXPECT_NE(ui_.Messages().back().text.find("README.md"), std::string::npos);
  }
}

// Changing the colour space redraws the picture shown (not the last
// reference picture the decoder holds, which a range that ends at an
// I-picture never shows), and the finished run's statistics stay.
TEST_F(MainWindowTest, ColourSpaceChangeRedrawsThePictureShownAndKeepsTheStatistics) {
  ASSERT_TRUE(ui_.ChooseMenu(IDM_STORE_RGB24));
  OpenFixture("vob_ac3.vob");
  // A range that ends at the second I-picture.
  ui_.PressKey(kKeyRight);
  Settle();
  ui_.PressKey(']');
  Settle();
  ASSERT_GT(p_.run.selected_end.block, 0);
  ASSERT_TRUE(ui_.ChooseMenu(IDM_PREVIEW_FAST));
  Settle();
  ASSERT_EQ(ui_.Text(kStatisticsDialog, kFieldRemaining), "FINISH");
  const int w = p_.out.pipeline.output_width(), h = p_.out.pipeline.output_height();
  auto picture = [&] {
    std::vector<uint32_t> v;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) v.push_back(ui_.ClientPixel(x, y));
    return v;
  };
  const std::vector<uint32_t> shown = picture();
  const int fields[] = {kFieldCoded,  kFieldPlayback, kFieldRemaining, kFieldElapsed,
                        kFieldAvgFps, kFieldInfo,     kFieldFrameType, kFieldVideoType};
  std::vector<std::string> before;
  for (int f : fields) before.push_back(ui_.Text(kStatisticsDialog, f));
  const int drawn = Pictures();
  ASSERT_TRUE(ui_.ChooseMenu(IDM_STORE_YUY2));
  ui_.ProcessPendingEvents();
  ASSERT_TRUE(ui_.ChooseMenu(IDM_STORE_RGB24));
  ui_.ProcessPendingEvents();
  EXPECT_EQ(Pictures(), drawn + 2);
  EXPECT_TRUE(picture() == shown) << "the redraw shows another picture";
  for (size_t i = 0; i < std::size(fields); ++i) EXPECT_EQ(ui_.Text(kStatisticsDialog, fields[i]), before[i]) << i;
}

TEST_F(MainWindowTest, LuminanceSlidersChangeSettingsAndRedraw) {
  ASSERT_TRUE(ui_.ChooseMenu(IDM_STORE_RGB24));
  OpenFixture("vob_ac3.vob");
  ASSERT_TRUE(ui_.ChooseMenu(IDM_LUMINANCE));
  ui_.ProcessPendingEvents();
  ASSERT_TRUE(ui_.DialogShown(kLuminanceDialog));
  EXPECT_EQ(ui_.Range(kLuminanceDialog, IDC_LUM_GAIN), std::make_pair(0, 256));
  EXPECT_EQ(ui_.Position(kLuminanceDialog, IDC_LUM_OFFSET), 256);
  EXPECT_EQ(ui_.Text(kLuminanceDialog, IDC_LUM_GAIN_TEXT), "0");
  const uint32_t before = ui_.ClientPixel(100, 100);
  const int drawn = ui_.FramesDrawn();
  // Offset 256 saturates every luma sample: the picture turns white.
  ASSERT_TRUE(ui_.MoveDialogSlider(kLuminanceDialog, IDC_LUM_OFFSET, 512));
  EXPECT_EQ(p_.settings.Luminance[1], 256);
  EXPECT_EQ(ui_.Text(kLuminanceDialog, IDC_LUM_OFFSET_TEXT), "256");
  EXPECT_GT(ui_.FramesDrawn(), drawn);
  const uint32_t white = ui_.ClientPixel(100, 100);
  EXPECT_NE(white, before);
  EXPECT_GE(white >> 8 & 255, 200u) << std::hex << white;
  ASSERT_TRUE(ui_.MoveDialogSlider(kLuminanceDialog, IDC_LUM_GAIN, 0));
  EXPECT_EQ(p_.settings.Luminance[0], 0);
  EXPECT_EQ(ui_.Text(kLuminanceDialog, IDC_LUM_GAIN_TEXT), "-128");
  ASSERT_TRUE(ui_.ClickDialog(kLuminanceDialog, IDC_LUM_RESET));
  EXPECT_EQ(p_.settings.Luminance[0], 128);
  EXPECT_EQ(p_.settings.Luminance[1], 0);
  EXPECT_EQ(ui_.Position(kLuminanceDialog, IDC_LUM_GAIN), 128);
  EXPECT_EQ(ui_.ClientPixel(100, 100), before);
  // A range run closes it; the menu command toggles it.
  ASSERT_TRUE(ui_.ChooseMenu(IDM_PREVIEW));
  Settle();
  EXPECT_FALSE(ui_.DialogShown(kLuminanceDialog));
  ASSERT_TRUE(ui_.ChooseMenu(IDM_LUMINANCE));
  ASSERT_TRUE(ui_.ChooseMenu(IDM_LUMINANCE));
  ui_.ProcessPendingEvents();
  EXPECT_FALSE(ui_.DialogShown(kLuminanceDialog));
}

TEST_F(MainWindowTest, ClipDialogRefusesATooSmallOutputAndResizesThePicture) {
  ASSERT_TRUE(ui_.ChooseMenu(IDM_STORE_RGB24));
  OpenFixture("vob_ac3.vob");
  ASSERT_TRUE(ui_.ChooseMenu(IDM_CLIP_RESIZE));
  ui_.ProcessPendingEvents();
  ASSERT_TRUE(ui_.DialogShown(kClipResizeDialog));
  EXPECT_EQ(ui_.Range(kClipResizeDialog, IDC_CLIP_LEFT), std::make_pair(0, 32));
  EXPECT_EQ(ui_.ListItems(kClipResizeDialog, IDC_CLIP_FILTER).at(2), "Precise Bicubic (MMX)");
  EXPECT_EQ(ui_.ListItems(kClipResizeDialog, IDC_CLIP_ASPECT).at(3), "Cinema 2.35:1");
  // Free aspect, so that only the horizontal values move.
  ASSERT_TRUE(ui_.SelectDialogItem(kClipResizeDialog, IDC_CLIP_ASPECT, 0));
  const int32_t height_reduction = p_.settings.Picture_Size[5];
  ASSERT_TRUE(ui_.MoveDialogSlider(kClipResizeDialog, IDC_CLIP_LEFT, 32));
  EXPECT_EQ(p_.settings.Picture_Size[2], 256);
  EXPECT_EQ(ui_.Text(kClipResizeDialog, IDC_CLIP_LEFT_TEXT), "256");
  EXPECT_EQ(ui_.Text(kClipResizeDialog, IDC_CLIP_WIDTH_TEXT), "464");
  EXPECT_EQ(ui_.ClientRect(kMainWindow).Width(), 464);  // redrawn at the new size
  // 720 - 256 - 256 = 208 columns would be below 288: refused, slider put back.
  ASSERT_TRUE(ui_.MoveDialogSlider(kClipResizeDialog, IDC_CLIP_RIGHT, 32));
  EXPECT_EQ(p_.settings.Picture_Size[3], 0);
  EXPECT_EQ(ui_.Position(kClipResizeDialog, IDC_CLIP_RIGHT), 0);
  EXPECT_EQ(ui_.Text(kClipResizeDialog, IDC_CLIP_RIGHT_TEXT), "0");
  EXPECT_EQ(p_.settings.Picture_Size[5], height_reduction);
  // A preset disables the vertical sliders; Reset clears everything.
  ASSERT_TRUE(ui_.SelectDialogItem(kClipResizeDialog, IDC_CLIP_ASPECT, 3));
  EXPECT_FALSE(ui_.ControlEnabled(kClipResizeDialog, IDC_CLIP_TOP));
  EXPECT_FALSE(ui_.MoveDialogSlider(kClipResizeDialog, IDC_CLIP_TOP, 10));
  ASSERT_TRUE(ui_.ClickDialog(kClipResizeDialog, IDC_CLIP_RESET));
  for (int32_t v : p_.settings.Picture_Size) EXPECT_EQ(v, 0);
  EXPECT_TRUE(ui_.ControlEnabled(kClipResizeDialog, IDC_CLIP_TOP));
  EXPECT_EQ(ui_.ClientRect(kMainWindow).Width(), 720);
}

TEST_F(MainWindowTest, NormalizationDialogSetsRatioAndSwitch) {
  p_.settings.Norm_Ratio = 100;
  p_.settings.Norm_Enabled = 0;
  ASSERT_TRUE(ui_.ChooseMenu(IDM_NORMALIZATION));
  ui_.ProcessPendingEvents();
  ASSERT_TRUE(ui_.DialogShown(kNormalizationDialog));
  EXPECT_EQ(ui_.Position(kNormalizationDialog, IDC_NORM_VOLUME), 100);
  EXPECT_EQ(ui_.Text(kNormalizationDialog, IDC_NORM_VALUE), "100");
  ASSERT_TRUE(ui_.MoveDialogSlider(kNormalizationDialog, IDC_NORM_VOLUME, 70));
  EXPECT_EQ(p_.settings.Norm_Ratio, 70);
  EXPECT_EQ(ui_.Text(kNormalizationDialog, IDC_NORM_VALUE), "70");
  ASSERT_TRUE(ui_.ClickDialog(kNormalizationDialog, IDC_NORM_APPLY));
  EXPECT_EQ(p_.settings.Norm_Enabled, 1);
  EXPECT_TRUE(ui_.MenuChecked(IDM_NORMALIZATION));
  ASSERT_TRUE(ui_.ClickDialog(kNormalizationDialog, kIdCancel));
  EXPECT_FALSE(ui_.DialogShown(kNormalizationDialog));
}

TEST_F(MainWindowTest, ProcessWavWritesDelayedOutputFromTheListDialog) {
  p_.settings.SRC_Precision = 0;
  p_.settings.Norm_Enabled = 0;
  const std::vector<uint8_t> wav = MakeWav(2, 48000, 4800);
  testing::WriteFile(dir_ / "in.wav", wav);
  ui_.QueueFileDialogAnswer((dir_ / "in.wav").string());
  ui_.QueueFileDialogAnswer((dir_ / "out.WAV").string());
  ui_.QueueModalScript(kDelayDialog,
                       {{Action::Kind::kSetText, IDC_DELAY_EDIT, 0, "10"}, {Action::Kind::kClick, kIdOk, 0, {}}});
  ui_.QueueModalScript(kFileListDialog, {{Action::Kind::kClick, kIdOk, 0, {}}});
  ASSERT_TRUE(ui_.ChooseMenu(IDM_PROCESS_WAV));
  Settle();
  const std::filesystem::path out = dir_ / "out 48KHz DELAY 10ms compensated.wav";
  ASSERT_TRUE(std::filesystem::exists(out));
  const std::string b = ReadFileText(out);
  const size_t silence = 10 * 192, data = wav.size() - 44;
  ASSERT_EQ(b.size(), 44 + silence + data);
  EXPECT_EQ(Le32(b, 40), silence + data);
  EXPECT_EQ(Le32(b, 4), 36 + silence + data);
  EXPECT_EQ(b.substr(44, silence), std::string(silence, '\0'));
  EXPECT_EQ(b.substr(44 + silence), std::string(wav.begin() + 44, wav.end()));
  EXPECT_EQ(testing::Capture("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 '" + out.string() + "'"),
            "5280\n");  // 4800 frames and 480 of silence
  EXPECT_EQ(ui_.Beeps(), 1);
  EXPECT_EQ(ui_.Field(IDC_STAT_REMAINING), "FINISH");
  EXPECT_TRUE(ui_.MenuEnabled(IDM_PROCESS_WAV));
  EXPECT_FALSE(ui_.MenuEnabled(IDM_STOP));
  EXPECT_TRUE(ui_.TopMenuEnabled(kMenuAudio));
  EXPECT_TRUE(ui_.DropsAccepted());
  EXPECT_EQ(ui_.FileDialogRequests().at(1).filters.at(0).pattern, "*.wav");
}

TEST_F(MainWindowTest, DroppedWavIsTestedAndIgnoredWhileVideoIsOpen) {
  testing::WriteFile(dir_ / "mono.wav", MakeWav(1, 48000, 100));
  ASSERT_TRUE(ui_.DropFiles({(dir_ / "mono.wav").string()}));
  Settle();
  EXPECT_EQ(ui_.Modals(), std::vector<int>{kUnsupportedWavDialog});
  EXPECT_TRUE(ui_.FileDialogRequests().empty());  // no output name asked for

  // A good file with the delay typed as text that is not a number: 0 ms.
  testing::WriteFile(dir_ / "ok.wav", MakeWav(2, 44100, 100));
  ui_.QueueFileDialogAnswer((dir_ / "dropped").string());
  ui_.QueueModalScript(kDelayDialog, {{Action::Kind::kSetText, IDC_DELAY_EDIT, 0, "abc"}});
  ASSERT_TRUE(ui_.DropFiles({(dir_ / "ok.wav").string()}));
  Settle();
  EXPECT_TRUE(std::filesystem::exists(dir_ / "dropped 44.1KHz DELAY 0ms compensated.wav"));

  OpenFixture("vob_ac3.vob");
  const size_t modals = ui_.Modals().size();
  ASSERT_TRUE(ui_.DropFiles({(dir_ / "ok.wav").string()}));
  Settle();
  EXPECT_EQ(ui_.Modals().size(), modals);
  EXPECT_FALSE(ui_.MenuEnabled(IDM_PROCESS_WAV));
}

// The compressor is asked for before any run: Esc there starts none, so not
// even the decoded audio of an indexing pass is written.
TEST_F(MainWindowTest, CompressorDialogCancelTouchesNoFileAndOkWritesTheAvi) {
  OpenFixture("vob_ac3.vob");
  ASSERT_TRUE(ui_.ChooseMenu(IDM_STORE_RGB24));
  ASSERT_TRUE(ui_.ChooseMenu(IDM_TRACK_1));
  ASSERT_TRUE(ui_.ChooseMenu(IDM_AC3_DECODE));
  ui_.QueueFileDialogAnswer((dir_ / "movie.avi").string());
  ui_.QueueModalScript(kCompressorDialog, {});  // Esc
  ASSERT_TRUE(ui_.ChooseMenu(IDM_SAVE_AVI));
  Settle();
  EXPECT_FALSE(p_.run.has_thread && p_.run.mode.load() == kModeRange) << "a range run started";
  EXPECT_FALSE(ui_.DialogShown(kStatisticsDialog));
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
  EXPECT_TRUE(ui_.MenuEnabled(IDM_OPEN));

  // OK with the first compressor (uncompressed) and a key frame every 5.
  const std::vector<AvCompressorInfo> list = AvListCompressors();
  ASSERT_FALSE(list.empty());
  ASSERT_TRUE(list[0].available);
  ui_.QueueFileDialogAnswer((dir_ / "movie.avi").string());
  ui_.QueueModalScript(kCompressorDialog, {{Action::Kind::kSelect, IDC_CODEC_LIST, 0, {}},
                                           {Action::Kind::kSetText, IDC_CODEC_KEYFRAME, 0, "5"},
                                           {Action::Kind::kClick, kIdOk, 0, {}}});
  ASSERT_TRUE(ui_.ChooseMenu(IDM_SAVE_AVI));
  Settle();
  EXPECT_FALSE(p_.out.avi.cancelled);
  EXPECT_EQ(p_.out.avi.choice.codec, list[0].name);
  EXPECT_EQ(p_.out.avi.choice.key_frame_rate, 5);
  const std::filesystem::path avi = dir_ / "movie.01.avi";
  ASSERT_TRUE(std::filesystem::exists(avi));
  EXPECT_EQ(testing::Capture("ffprobe -v error -select_streams v -show_entries stream=width -of csv=p=0 '" +
                             avi.string() + "'"),
            std::to_string(p_.out.pipeline.output_width()) + "\n");
  EXPECT_EQ(ui_.Modals().back(), kCompressorDialog);
}

// A stream of one pair of I fields: where Save AVI's workers refuse the
// index, the window says so and saves the range on one thread.
TEST_F(MainWindowTest, SaveAviThatTheWorkersRefuseIsSavedOnOneThread) {
  const std::string fields = ReadFileText(FixturePath("es_field_pictures.m2v"));
  size_t at = 0;
  for (int picture = 0; picture < 3 && at != std::string::npos; ++picture)
    at = fields.find(std::string("\0\0\1\0", 4), at + 1);
  ASSERT_NE(at, std::string::npos);
  const std::filesystem::path input = dir_ / "pair.m2v";
  const std::string bytes = fields.substr(0, at) + std::string("\0\0\1\xB7", 4);
  testing::WriteFile(input, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  ui_.QueueFileDialogAnswer(input.string());
  ui_.QueueModalScript(kFileListDialog, {{Action::Kind::kClick, kIdOk, 0, {}}});
  ASSERT_TRUE(ui_.ChooseMenu(IDM_OPEN));
  Settle();
  ui_.QueueFileDialogAnswer((dir_ / "movie.avi").string());
  ui_.QueueModalScript(kCompressorDialog,
                       {{Action::Kind::kSelect, IDC_CODEC_LIST, 0, {}}, {Action::Kind::kClick, kIdOk, 0, {}}});
  ASSERT_TRUE(ui_.ChooseMenu(IDM_SAVE_AVI));
  Settle();
  ui_.PostTimerTick(kMainTimerId);
  Settle();
  const std::filesystem::path avi = dir_ / "movie.01.avi";
  ASSERT_TRUE(std::filesystem::exists(avi));
  EXPECT_EQ(testing::Capture("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames "
                             "-of csv=p=0 '" +
                             avi.string() + "'"),
            "1\n");
  for (const auto& m : ui_.Messages()) EXPECT_NE(m.text.find("saving on one thread"), std::string::npos) << m.text;
}

// Save AVI after Load Project of a disc title's chapters saves those
// chapters' frames, those `kestrel avi` saves of the disc: chapters inside
// a title stored in order, the last one (to the title's end), and one of a
// title that replays a cell.
TEST_F(MainWindowTest, SaveAviOfALoadedChapterProjectSavesTheChaptersFrames) {
  const struct Case {
    const char* choice;
    int frames;  // as the cells' playback times say
  } cases[] = {{"--title 3 --chapters 2-3", 60}, {"--title 3 --chapters 5", 32}, {"--title 2 --chapters 3", 28}};
  const std::vector<AvCompressorInfo> list = AvListCompressors();
  ASSERT_FALSE(list.empty());
  const std::string disc = "'" + FixturePath("dvd_disc") + "'";
  const std::string kestrel = std::string("'") + KESTREL_BINARY + "' ";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    const std::string name = "c" + std::to_string(++n);
    const std::filesystem::path base = dir_ / name;
    ASSERT_EQ(testing::Shell(kestrel + "project " + c.choice + " -o '" + base.string() + "' " + disc + " 2>/dev/null"),
              0);
    ASSERT_EQ(testing::Shell(kestrel + "avi " + c.choice + " -o '" + base.string() + "-cli' " + disc + " 2>/dev/null"),
              0);
    ui_.QueueFileDialogAnswer(base.string() + ".kpf");
    ASSERT_TRUE(ui_.ChooseMenu(IDM_LOAD_PROJECT));
    Settle();
    ExpectWindowAviAsCli(base.string() + "-window", base.string() + "-cli", c.frames);
  }
  // A range marked by hand is no longer the chapters: the title's whole range.
  ui_.QueueFileDialogAnswer((dir_ / "c1.kpf").string());
  ASSERT_TRUE(ui_.ChooseMenu(IDM_LOAD_PROJECT));
  Settle();
  EXPECT_TRUE(p_.project.frames.Set());
  ASSERT_TRUE(ui_.ClickButton(IDC_MARK_START));
  ui_.ProcessPendingEvents();
  EXPECT_FALSE(p_.project.frames.Set());
  EXPECT_FALSE(p_.run.range_ends_title.load());
}

// The audio files of a Save AVI's base in `dir`: the part of the name after
// the base and the bytes.
std::map<std::string, std::string> AudioFilesOf(const std::filesystem::path& dir, const std::string& base) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(base + " ", 0) == 0) files[name.substr(base.size())] = ReadFileText(e.path());
  }
  return files;
}

// Save AVI on threads after Load Project of a frame window keeps the audio
// of the window's frames, as `kestrel avi` does: the WAV to the sample, the
// raw copies at whole frames with their delay.
TEST_F(MainWindowTest, SaveAviOfALoadedFrameWindowCutsItsAudio) {
  const std::string disc = "'" + FixturePath("dvd_disc") + "'";
  const struct Case {
    std::string choice;
    std::vector<int> menus;  // the window's choice of the same audio
    int frames;
  } cases[] = {
      {"--title 1 --chapters 2 --audio-lang en " + disc, {IDM_TRACK_1, IDM_DOLBY, IDM_AC3_DECODE}, 30},
      {"--title 1 --chapters 2-3 --audio-lang de " + disc, {IDM_TRACK_1, IDM_MPEG_AUDIO, IDM_MPA_DEMUX}, 62},
      {"--from 10 --to 29 --set Track_Number=0 --set AC3=1 '" + FixturePath("vob_ac3.vob") + "'",
       {IDM_TRACK_1, IDM_AUTO_SELECT, IDM_AC3_DEMUX},
       20},
  };
  const std::string kestrel = std::string("'") + KESTREL_BINARY + "' ";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    const std::string name = "a" + std::to_string(++n);
    const std::filesystem::path base = dir_ / name;
    ASSERT_EQ(testing::Shell(kestrel + "project " + c.choice + " -o '" + base.string() + "' 2>/dev/null"), 0);
    ASSERT_EQ(testing::Shell(kestrel + "avi " + c.choice + " -o '" + base.string() + "-cli' 2>/dev/null"), 0);
    ui_.QueueFileDialogAnswer(base.string() + ".kpf");
    ASSERT_TRUE(ui_.ChooseMenu(IDM_LOAD_PROJECT));
    Settle();
    for (int menu : c.menus) ASSERT_TRUE(ui_.ChooseMenu(menu)) << menu;
    ExpectWindowAviAsCli(base.string() + "-window", base.string() + "-cli", c.frames);
    const std::map<std::string, std::string> cli = AudioFilesOf(dir_, name + "-cli");
    EXPECT_EQ(cli.size(), 1u);
    const std::map<std::string, std::string> window = AudioFilesOf(dir_, name + "-window");
    ASSERT_EQ(window.size(), cli.size());
    for (auto w = window.begin(), l = cli.begin(); w != window.end(); ++w, ++l) {
      // A disc's language is in the command line's names only.
      EXPECT_EQ(w->first, l->first.substr(l->first.size() - w->first.size()));
      EXPECT_EQ(w->second.size(), l->second.size()) << w->first;
      EXPECT_TRUE(w->second == l->second) << w->first;
    }
  }
}

// File > Open Disc takes a folder as well as a file: the VIDEO_TS folder or
// the one above it lists the titles; a folder of VOBs without IFO files
// opens as the list of its VOBs with the command line's warning.
TEST_F(MainWindowTest, OpenDiscTakesAFolder) {
  const std::filesystem::path vobs = dir_ / "vobs" / "VIDEO_TS";
  std::filesystem::create_directories(vobs);
  for (const char* vob : {"VTS_02_1.VOB", "VTS_01_1.VOB"})
    std::filesystem::copy_file(FixturePath("dvd_disc") + "/VIDEO_TS/" + vob, vobs / vob);
  const std::string folder = FixturePath("dvd_disc");
  const struct Case {
    std::string chosen;
    size_t titles;                   // listed; none: no title list
    std::vector<std::string> files;  // opened
    std::string warning;
  } cases[] = {
      {folder + "/VIDEO_TS", 5, {folder + "/VIDEO_TS/VTS_02_1.VOB"}, ""},
      {folder, 5, {folder + "/VIDEO_TS/VTS_02_1.VOB"}, ""},
      {vobs.string(),
       0,
       {(vobs / "VTS_01_1.VOB").string(), (vobs / "VTS_02_1.VOB").string()},
       vobs.string() + " holds no IFO files: opening its 2 VOBs as one list of files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    const size_t before = ui_.Messages().size();
    ui_.QueueFileDialogAnswer(c.chosen);
    // The longest title, title 3 in the second title set.
    ui_.QueueModalScript(kDiscDialog, {{Action::Kind::kClick, kIdOk, 0, {}}});
    ASSERT_TRUE(ui_.ChooseMenu(IDM_OPEN_DISC));
    Settle();
    EXPECT_EQ(ui_.FileDialogRequests().back().kind, UiFileDialogKind::kOpenFileOrFolder);
    EXPECT_EQ(ui_.TakeListed(kDiscDialog).size(), c.titles);
    std::vector<std::string> files;
    for (const InputFile& f : p_.files.files) files.push_back(f.path);
    EXPECT_EQ(files, c.files);
    EXPECT_TRUE(p_.run.decoder_ready.load());
    EXPECT_EQ(p_.run.range_ends_title.load(), c.titles > 0);
    const std::vector<HeadlessUi::MessageRecord> all = ui_.Messages();
    const std::vector<HeadlessUi::MessageRecord> said(all.begin() + static_cast<ptrdiff_t>(before), all.end());
    ASSERT_EQ(said.size(), c.warning.empty() ? 0u : 1u) << said.back().text;
    if (!c.warning.empty()) {
      EXPECT_EQ(said[0].text, c.warning);
      EXPECT_EQ(said[0].icon, UiIcon::kWarning);
      EXPECT_TRUE(ui_.MarksOf(kMainWindow, IDC_TRACKBAR).empty());
    }
  }
}

// File > Open Disc: the titles listed with their duration, chapters and
// languages; the chosen title's chapters as trackbar marks, the chosen
// chapters as the range Save AVI saves, the frames kestrel avi saves of
// them; from a folder (its VIDEO_TS.IFO chosen) and from an image.
TEST_F(MainWindowTest, OpenDiscListsTitlesAndOpensTheChosenChapters) {
  const std::vector<AvCompressorInfo> list = AvListCompressors();
  ASSERT_FALSE(list.empty());
  const std::string folder = FixturePath("dvd_disc"), image = FixturePath("dvd_disc.iso");
  const struct Case {
    std::string chosen, disc;  // the file chosen, the disc it stands for
    int title_index;
    const char* chapters;  // typed into the dialog
    const char* cli;       // the same choice on the command line
    size_t marks;
    int frames;
  } cases[] = {
      {folder + "/VIDEO_TS/VIDEO_TS.IFO", folder, 2, "2-3", "--title 3 --chapters 2-3", 5, 60},
      {image, image, 1, "", "--title 2", 3, 86},
      {image, image, 1, "3", "--title 2 --chapters 3", 3, 28},
  };
  const std::string kestrel = std::string("'") + KESTREL_BINARY + "' ";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cli);
    const std::filesystem::path base = dir_ / ("d" + std::to_string(++n));
    ui_.QueueFileDialogAnswer(c.chosen);
    ui_.QueueModalScript(kDiscDialog, {{Action::Kind::kSelect, IDC_DISC_TITLES, c.title_index, {}},
                                       {Action::Kind::kSetText, IDC_DISC_CHAPTERS, 0, c.chapters},
                                       {Action::Kind::kClick, kIdOk, 0, {}}});
    ASSERT_TRUE(ui_.ChooseMenu(IDM_OPEN_DISC));
    Settle();
    ASSERT_TRUE(ui_.Messages().empty()) << ui_.Messages().back().text;
    const std::vector<std::string> titles = ui_.TakeListed(kDiscDialog);
    ASSERT_EQ(titles.size(), 5u);
    EXPECT_EQ(titles[0], "Title 1 (set 1): 0:00:03.003, 3 chapters, audio en de fr es, subtitles en");
    EXPECT_EQ(titles[2], "Title 3 (set 2): 0:00:05.005, 5 chapters, audio ja, subtitles -- (longest)");
    ASSERT_GT(p_.files.count(), 0);
    EXPECT_TRUE(ui_.MenuEnabled(IDM_SAVE_AVI));
    const std::vector<int> marks = ui_.MarksOf(kMainWindow, IDC_TRACKBAR);
    ASSERT_EQ(marks.size(), c.marks);
    EXPECT_EQ(marks[0], 0);
    for (size_t m = 1; m < marks.size(); ++m) EXPECT_GT(marks[m], marks[m - 1]) << "mark " << m;
    const HeadlessUi::Selection range = ui_.SelectionOf(kMainWindow, IDC_TRACKBAR);
    EXPECT_LT(range.start, range.end);

    ASSERT_EQ(testing::Shell(kestrel + "avi " + c.cli + " -o '" + base.string() + "-cli' '" + c.disc + "' 2>/dev/null"),
              0);
    ExpectWindowAviAsCli(base.string(), base.string() + "-cli", c.frames);
  }

  // Chapters the title lacks keep the dialog open (a beep); Cancel then
  // leaves the open title as it was.
  const int beeps = ui_.Beeps();
  const int files = p_.files.count();
  ui_.QueueFileDialogAnswer(image);
  ui_.QueueModalScript(kDiscDialog, {{Action::Kind::kSelect, IDC_DISC_TITLES, 3, {}},
                                     {Action::Kind::kSetText, IDC_DISC_CHAPTERS, 0, "2"},
                                     {Action::Kind::kClick, kIdOk, 0, {}},
                                     {Action::Kind::kClick, kIdCancel, 0, {}}});
  ASSERT_TRUE(ui_.ChooseMenu(IDM_OPEN_DISC));
  Settle();
  EXPECT_EQ(ui_.Beeps(), beeps + 1);
  EXPECT_EQ(p_.files.count(), files);
  EXPECT_EQ(ui_.MarksOf(kMainWindow, IDC_TRACKBAR).size(), 3u);
  EXPECT_EQ(ui_.TakeListed(kDiscDialog).size(), 5u);

  // A dropped disc folder (the one above VIDEO_TS) opens through the list.
  ui_.QueueModalScript(kDiscDialog,
                       {{Action::Kind::kSelect, IDC_DISC_TITLES, 4, {}}, {Action::Kind::kClick, kIdOk, 0, {}}});
  ASSERT_TRUE(ui_.DropFiles({folder}));
  Settle();
  EXPECT_EQ(ui_.TakeListed(kDiscDialog).size(), 5u);
  EXPECT_EQ(ui_.MarksOf(kMainWindow, IDC_TRACKBAR).size(), 2u);  // title 5's chapters
  EXPECT_TRUE(p_.run.range_ends_title.load());

  // Another input takes the marks away.
  OpenFixture("vob_ac3.vob");
  EXPECT_TRUE(ui_.MarksOf(kMainWindow, IDC_TRACKBAR).empty());
  EXPECT_FALSE(p_.project.frames.Set());
}

// Page Down and Page Up move the thumb to the next and previous chapter
// mark and show the chapter's first I-picture: the first frame of the
// chapter as `kestrel info --json` numbers them, or, in title 3, where each
// chapter after the first opens with the two B-pictures its open GOP leads
// with, the frame two later. Past the last chapter or before the first the
// keys do nothing.
TEST_F(MainWindowTest, PageKeysGoToTheChapterMarks) {
  const std::string image = FixturePath("dvd_disc.iso");
  ASSERT_TRUE(ui_.ChooseMenu(IDM_STORE_RGB24) || p_.settings.Store_Flag != 2);
  const struct Case {
    int title_index;
    size_t leading;  // B-pictures before the first I-picture of chapters after the first
  } cases[] = {{2, 2}, {4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("title " + std::to_string(c.title_index + 1));
    const std::string listed =
        testing::Capture("'" + std::string(KESTREL_BINARY) + "' info --json '" + image +
                         "' | python3 -c 'import json,sys\nfor c in json.load(sys.stdin)[\"titles\"][" +
                         std::to_string(c.title_index) + "][\"chapters\"]: print(c[\"start_frame\"])'");
    std::vector<size_t> starts;
    std::istringstream in(listed);
    for (size_t f; in >> f;) starts.push_back(f);
    ASSERT_GE(starts.size(), 2u) << listed;
    OpenDiscFixtureTitle(c.title_index);
    const std::vector<int> marks = ui_.MarksOf(kMainWindow, IDC_TRACKBAR);
    ASSERT_EQ(marks.size(), starts.size());
    const std::vector<std::vector<uint8_t>> frames = PreviewFrames();
    ASSERT_GT(frames.size(), starts.back() + c.leading);
    ui_.SetPosition(kMainWindow, IDC_TRACKBAR, 0);
    ui_.TakeFrames();
    // Down to every mark in turn, then back up to the first, then once more
    // each way where there is no mark.
    std::vector<size_t> visits;
    for (size_t m = 1; m < marks.size(); ++m) visits.push_back(m);
    for (size_t m = marks.size() - 1; m-- > 0;) visits.push_back(m);
    size_t at = 0;
    for (size_t m : visits) {
      SCOPED_TRACE("to chapter " + std::to_string(m + 1));
      ui_.PressKey(m > at ? kKeyPageDown : kKeyPageUp);
      Settle();
      at = m;
      EXPECT_GE(Thumb(), marks[m]);
      if (m + 1 < marks.size()) EXPECT_LT(Thumb(), marks[m + 1]);
      const std::vector<std::vector<uint8_t>> shown = ui_.TakeFrames();
      ASSERT_EQ(shown.size(), 1u);
      const auto found = std::find(frames.begin(), frames.end(), shown[0]);
      EXPECT_EQ(static_cast<size_t>(found - frames.begin()), starts[m] + (m > 0 ? c.leading : 0));
    }
    const int first = Thumb();
    ui_.PressKey(kKeyPageUp);
    Settle();
    EXPECT_EQ(Thumb(), first);
    EXPECT_TRUE(ui_.TakeFrames().empty());
    ui_.SetPosition(kMainWindow, IDC_TRACKBAR, marks.back());
    ui_.PressKey(kKeyPageDown);
    Settle();
    EXPECT_EQ(Thumb(), marks.back());
    EXPECT_TRUE(ui_.TakeFrames().empty());
  }
}

// "C" makes the chapter the thumb is in the range, as typing it into Open
// Disc does: Save AVI then saves kestrel avi's frames of that chapter.
TEST_F(MainWindowTest, SelectChapterMakesTheThumbsChapterTheRange) {
  ASSERT_FALSE(AvListCompressors().empty());
  OpenDiscFixtureTitle(2);
  ui_.PressKey(kKeyPageDown);
  Settle();
  ui_.PressKey(kKeyPageDown);
  Settle();
  ui_.PressKey('C');
  Settle();
  ASSERT_TRUE(ui_.Messages().empty()) << ui_.Messages().back().text;
  const std::vector<int> marks = ui_.MarksOf(kMainWindow, IDC_TRACKBAR);
  ASSERT_EQ(marks.size(), 5u);
  const HeadlessUi::Selection range = ui_.SelectionOf(kMainWindow, IDC_TRACKBAR);
  EXPECT_EQ(range.start, marks[2]);
  EXPECT_EQ(range.end, marks[3]);
  const std::string base = (dir_ / "chapter").string();
  ASSERT_EQ(testing::Shell(std::string("'") + KESTREL_BINARY + "' avi --title 3 --chapters 3 -o '" + base + "-cli' '" +
                           FixturePath("dvd_disc.iso") + "' 2>/dev/null"),
            0);
  ExpectWindowAviAsCli(base, base + "-cli", 30);
}

// Open Disc's angle: the title's angle count in its line, the angle typed
// opens as --angle does (Save AVI saves kestrel avi's frames of it); an angle
// the title lacks keeps the dialog open.
TEST_F(MainWindowTest, OpenDiscOpensTheChosenAngle) {
  ASSERT_FALSE(AvListCompressors().empty());
  const std::string image = FixturePath("dvd_angles.iso");
  const std::string kestrel = std::string("'") + KESTREL_BINARY + "' ";
  const struct Case {
    const char* chapters;
    const char* angle;  // typed into the dialog
    const char* cli;
    int frames;
  } cases[] = {{"2", "3", "--angle 3 --chapters 2", 60},
               {"", "2", "--angle 2", 180},
               {"1-2", "", "--angle 1 --chapters 1-2", 120}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cli);
    const std::filesystem::path base = dir_ / ("angle" + std::to_string(++n));
    ui_.QueueFileDialogAnswer(image);
    ui_.QueueModalScript(kDiscDialog, {{Action::Kind::kSelect, IDC_DISC_TITLES, 0, {}},
                                       {Action::Kind::kSetText, IDC_DISC_CHAPTERS, 0, c.chapters},
                                       {Action::Kind::kSetText, IDC_DISC_ANGLE, 0, c.angle},
                                       {Action::Kind::kClick, kIdOk, 0, {}}});
    ASSERT_TRUE(ui_.ChooseMenu(IDM_OPEN_DISC));
    Settle();
    ASSERT_TRUE(ui_.Messages().empty()) << ui_.Messages().back().text;
    EXPECT_EQ(ui_.TakeListed(kDiscDialog),
              std::vector<std::string>{
                  "Title 1 (set 1): 0:00:06.006, 3 chapters, 3 angles, audio en, subtitles -- (longest)"});
    EXPECT_EQ(ui_.MarksOf(kMainWindow, IDC_TRACKBAR).size(), 3u);
    ASSERT_EQ(testing::Shell(kestrel + "avi " + c.cli + " -o '" + base.string() + "-cli' '" + image + "' 2>/dev/null"),
              0);
    ExpectWindowAviAsCli(base.string(), base.string() + "-cli", c.frames);
  }
  const int beeps = ui_.Beeps();
  ui_.QueueFileDialogAnswer(image);
  ui_.QueueModalScript(kDiscDialog, {{Action::Kind::kSelect, IDC_DISC_TITLES, 0, {}},
                                     {Action::Kind::kSetText, IDC_DISC_ANGLE, 0, "4"},
                                     {Action::Kind::kClick, kIdOk, 0, {}},
                                     {Action::Kind::kSetText, IDC_DISC_ANGLE, 0, "x"},
                                     {Action::Kind::kClick, kIdOk, 0, {}},
                                     {Action::Kind::kClick, kIdCancel, 0, {}}});
  ASSERT_TRUE(ui_.ChooseMenu(IDM_OPEN_DISC));
  Settle();
  EXPECT_EQ(ui_.Beeps(), beeps + 2);
}

TEST(ShellFileDialogTest, SaveModesCutTheirExtension) {
  struct Case {
    const char* chosen;
    const char* ext;
    const char* base;
  };
  const Case cases[] = {
      {"MOVIE.KPF", ".kpf", "MOVIE"},   {"MOVIE.kpf.bak", ".kpf", "MOVIE.kpf.bak"},
      {"a.b/name", ".kpf", "a.b/name"}, {"clip.avi", ".avi", "clip"},
      {"clip.avix", ".avi", "clip"},    {"x.ksf", ".kpf", "x.ksf"},
      {"noext", ".ksf", "noext"},       {"dir/s.KSF", ".ksf", "dir/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(CutExtension(c.chosen, c.ext), c.base) << c.chosen;

  HeadlessUi ui;
  ui.QueueFileDialogAnswer("/tmp/out.Wav");
  std::string path;
  ASSERT_TRUE(ShellFileDialog(ui, FileDialogMode::kSaveWav, path));
  EXPECT_EQ(path, "/tmp/out");
  ui.QueueFileDialogAnswer(std::nullopt);
  path = "keep";
  EXPECT_FALSE(ShellFileDialog(ui, FileDialogMode::kOpenSession, path));
  EXPECT_EQ(path, "keep");
  ui.QueueFileDialogAnswer("/tmp/s.ksf");
  ASSERT_TRUE(ShellFileDialog(ui, FileDialogMode::kOpenSession, path));
  EXPECT_EQ(path, "/tmp/s.ksf");  // open modes keep the name whole
}

// Save AVI onto the input and Save Project onto a full disk: each is told
// in a message box, and the input stays as it was.
TEST_F(MainWindowTest, OutputsThatWouldHarmInputsOrFailAreTold) {
  const std::filesystem::path input = dir_ / "clip.01.avi";
  std::filesystem::copy_file(FixturePath("es_progressive.m2v"), input);
  ui_.QueueFileDialogAnswer(input.string());
  ui_.QueueModalScript(kFileListDialog, {{Action::Kind::kClick, kIdOk, 0, {}}});
  ASSERT_TRUE(ui_.ChooseMenu(IDM_OPEN));
  Settle();
  const std::string before = ReadFileText(input);
  ui_.QueueFileDialogAnswer((dir_ / "clip").string());
  ASSERT_TRUE(ui_.ChooseMenu(IDM_SAVE_AVI));
  Settle();
  ASSERT_EQ(ui_.Messages().size(), 1u);
  EXPECT_EQ(ui_.Messages()[0].text, input.string() + " would overwrite the input " + input.string());
  EXPECT_EQ(ReadFileText(input), before);
  EXPECT_EQ(ui_.Beeps(), 0);  // no run

  std::filesystem::create_symlink("/dev/full", dir_ / "full.kpf");
  ui_.QueueFileDialogAnswer((dir_ / "full").string());
  ASSERT_TRUE(ui_.ChooseMenu(IDM_SAVE_PROJECT));
  Settle();
  ui_.PostTimerTick(kMainTimerId);
  ui_.ProcessPendingEvents();
  ASSERT_EQ(ui_.Messages().size(), 2u);
  EXPECT_EQ(ui_.Messages()[1].text, "writing " + (dir_ / "full").string() + ".kpf: No space left on device");
  ui_.PostTimerTick(kMainTimerId);  // told once
  ui_.ProcessPendingEvents();
  EXPECT_EQ(ui_.Messages().size(), 2u);
}

// Process WAV onto a full disk: the reason is shown once the list is done;
// onto its own input: refused at once.
TEST_F(MainWindowTest, ProcessWavWriteFailureAndClashAreTold) {
  testing::WriteFile(dir_ / "ok.wav", MakeWav(2, 44100, 100));
  const std::filesystem::path out = dir_ / "full 44.1KHz DELAY 0ms compensated.wav";
  std::filesystem::create_symlink("/dev/full", out);
  ui_.QueueFileDialogAnswer((dir_ / "full").string());
  ui_.QueueModalScript(kDelayDialog, {{Action::Kind::kClick, kIdOk, 0, {}}});
  ASSERT_TRUE(ui_.DropFiles({(dir_ / "ok.wav").string()}));
  Settle();
  ASSERT_EQ(ui_.Messages().size(), 1u);
  EXPECT_EQ(ui_.Messages()[0].text, "writing " + out.string() + ": No space left on device");

  // An output name that is the input's is refused before anything is written.
  const std::filesystem::path in = dir_ / "B 48KHz DELAY 0ms compensated.wav";
  testing::WriteFile(in, MakeWav(2, 48000, 100));
  const std::string before = ReadFileText(in);
  ui_.QueueFileDialogAnswer((dir_ / "B").string());
  ui_.QueueModalScript(kDelayDialog, {{Action::Kind::kClick, kIdOk, 0, {}}});
  ASSERT_TRUE(ui_.DropFiles({in.string()}));
  Settle();
  ASSERT_EQ(ui_.Messages().size(), 2u);
  EXPECT_EQ(ui_.Messages()[1].text, in.string() + " would overwrite the input " + in.string());
  EXPECT_EQ(ReadFileText(in), before);
}

bool Overlap(const UiRect& a, const UiRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool AnyMatch(const std::vector<std::string>& texts, const std::regex& re) {
  for (const std::string& t : texts)
    if (std::regex_match(t, re)) return true;
  return false;
}

// The statistics window in every kind of run: placed beside the main window
// when a run reopens it; during Save AVI the progress and the AVI file's
// figures; after a Preview the times; a run that is not a range run
// empties the progress fields, and a first-picture run shows no timestamp.
TEST_F(MainWindowTest, StatisticsFieldsFollowEveryKindOfRun) {
  OpenFixture("vob_ac3.vob");
  ui_.QueueFileDialogAnswer((dir_ / "clip.avi").string());
  ui_.QueueModalScript(kCompressorDialog,
                       {{Action::Kind::kSelect, IDC_CODEC_LIST, 0, {}}, {Action::Kind::kClick, kIdOk, 0, {}}});
  ASSERT_TRUE(ui_.ChooseMenu(IDM_SAVE_AVI));
  Settle();
  ASSERT_TRUE(std::filesystem::exists(dir_ / "clip.01.avi"));
  const UiRect w = ui_.WindowRect(kMainWindow), c = ui_.ClientRect(kMainWindow);
  const UiRect s = ui_.WindowRect(kStatisticsDialog);
  EXPECT_EQ(s.left, w.right);
  EXPECT_EQ(s.top, w.top + (w.Height() - c.Height()) - (w.Width() - c.Width()) / 2);

  const std::regex hms("\\d+:\\d\\d:\\d\\d"), mb("\\d+\\.\\d Mb");
  auto history = [&](int field) { return ui_.TextHistory(kStatisticsDialog, field); };
  // Shown while the run went on, at the I-picture after the first one.
  EXPECT_TRUE(AnyMatch(history(IDC_STAT_REMAINING), hms));
  EXPECT_EQ(ui_.Field(IDC_STAT_REMAINING), "FINISH");
  EXPECT_TRUE(std::regex_match(ui_.Field(IDC_STAT_ELAPSED), hms));
  EXPECT_TRUE(std::regex_match(ui_.Field(IDC_STAT_AVI_SIZE), mb)) << ui_.Field(IDC_STAT_AVI_SIZE);
  EXPECT_TRUE(std::regex_match(ui_.Field(IDC_STAT_PROJECTED_SIZE), mb)) << ui_.Field(IDC_STAT_PROJECTED_SIZE);
  // The projection is never less than the size so far; the frame server's
  // workers refresh at the last frame written too, where the two are one.
  EXPECT_GT(std::stod(ui_.Field(IDC_STAT_AVI_SIZE)), 0.0);
  EXPECT_GE(std::stod(ui_.Field(IDC_STAT_PROJECTED_SIZE)), std::stod(ui_.Field(IDC_STAT_AVI_SIZE)));
  // Uncompressed YUY2: 16 bits a pixel, every frame a key frame.
  EXPECT_EQ(ui_.Field(IDC_STAT_BITS_PER_PIXEL), "16.00 b/p");
  EXPECT_EQ(ui_.Field(IDC_STAT_KEYFRAME_RATIO), "1:1");
  const double kbps = 720.0 * 480 * 2 * 8 * 0.001 * p_.video.sequence().frame_rate;
  EXPECT_NEAR(std::stod(ui_.Field(IDC_STAT_AVI_BITRATE)), kbps, kbps * 0.001) << ui_.Field(IDC_STAT_AVI_BITRATE);
  EXPECT_TRUE(std::regex_match(ui_.Field(IDC_STAT_TIMESTAMP), hms));
  EXPECT_EQ(ui_.Field(IDC_STAT_VIDEO_TYPE), "NTSC");

  // A step is no range run: the progress fields go, the bar to 0.
  ASSERT_TRUE(ui_.ClickButton(IDC_STEP_BACK));
  Settle();
  for (int field : {IDC_STAT_VIDEO_TYPE, IDC_STAT_ELAPSED, IDC_STAT_REMAINING, IDC_STAT_AVI_SIZE,
                    IDC_STAT_PROJECTED_SIZE, IDC_STAT_AVI_BITRATE, IDC_STAT_BITS_PER_PIXEL, IDC_STAT_AVG_FPS})
    EXPECT_EQ(ui_.Field(field), "") << field;
  EXPECT_EQ(ui_.Position(kStatisticsDialog, IDC_STAT_BITRATE_BAR), 0);
  EXPECT_TRUE(std::regex_match(ui_.Field(IDC_STAT_TIMESTAMP), hms));

  // Preview of the whole input: times, no AVI figures.
  SelectWholeInput(p_);
  ASSERT_TRUE(ui_.ChooseMenu(IDM_PREVIEW));
  Settle();
  EXPECT_EQ(ui_.Field(IDC_STAT_REMAINING), "FINISH");
  EXPECT_TRUE(AnyMatch(history(IDC_STAT_REMAINING), hms));
  EXPECT_TRUE(std::regex_match(ui_.Field(IDC_STAT_ELAPSED), hms));
  EXPECT_EQ(ui_.Field(IDC_STAT_AVI_SIZE), "");

  // A first picture (the list opened anew) shows no timestamp.
  ASSERT_TRUE(ui_.DropFiles({FixturePath("vob_ac3.vob")}));
  Settle();
  EXPECT_EQ(ui_.Field(IDC_STAT_TIMESTAMP), "");
  EXPECT_EQ(ui_.Field(IDC_STAT_AUDIO_FORMAT), "NONE");
}

// Releasing the thumb after a fast drag shows the picture at the thumb's
// place, though the moves came while a seek was still running.
TEST_F(MainWindowTest, ReleasingTheThumbAfterAFastDragSeeksThere) {
  OpenFixture("vob_ac3.vob");
  ui_.Arm();
  ASSERT_TRUE(ui_.ScrollTrackbar(100, /*dragging=*/true));
  ui_.ProcessPendingEvents();
  ui_.WaitEntered();  // the seek to 100 holds
  ASSERT_TRUE(ui_.ScrollTrackbar(250, true));
  ASSERT_TRUE(ui_.ScrollTrackbar(400, true));
  ui_.ProcessPendingEvents();  // dropped: a seek is running
  ASSERT_TRUE(ui_.ReleaseThumb());
  std::thread release([&] { ui_.Release(); });
  Settle();  // the release waits for the seek to 100, then seeks to 400
  release.join();
  WaitForRun(p_);
  const StreamLocation after = p_.run.current_position;

  // Where a single seek to 400 lands.
  Program q;
  HeadlessUi other;
  MainWindow w(q, other, dir_.string() + "/");
  ASSERT_TRUE(w.Start());
  ASSERT_TRUE(other.DropFiles({FixturePath("vob_ac3.vob")}));
  other.ProcessPendingEvents();
  WaitForRun(q);
  other.ProcessPendingEvents();
  ASSERT_TRUE(other.ScrollTrackbar(400));
  other.ProcessPendingEvents();
  WaitForRun(q);
  other.ProcessPendingEvents();
  EXPECT_EQ(after.file, q.run.current_position.file);
  EXPECT_EQ(after.block, q.run.current_position.block);
  EXPECT_GT(after.block, 0);
}

// A session brings every check mark with it, also when the command line
// previews it (words after the session are ignored), and an open Luminance
// Filter or Clip & Resize dialog shows the loaded values.
TEST_F(MainWindowTest, SessionsSetEveryMarkAndRefreshOpenDialogs) {
  OpenFixture("vob_ac3.vob");
  p_.settings.Store_Flag = 1;
  p_.settings.Norm_Enabled = 1;
  p_.settings.Luminance[0] = 150;
  p_.settings.Luminance[1] = 10;
  p_.settings.Picture_Size[kClipLeft] = 8;
  const std::string base = (dir_ / "s").string();
  ASSERT_TRUE(SaveSession(p_, base));

  {
    Program q;
    HeadlessUi other;
    MainWindow w(q, other, dir_.string() + "/");
    ASSERT_TRUE(w.Start({"/preview", base + ".ksf", "extra", "words"}));
    other.ProcessPendingEvents();
    WaitForRun(q);
    other.ProcessPendingEvents();
    EXPECT_EQ(other.Field(IDC_STAT_REMAINING), "FINISH");  // the preview ran
    EXPECT_TRUE(other.MenuChecked(IDM_NORMALIZATION));
    EXPECT_TRUE(other.MenuChecked(IDM_STORE_RGB24));
    EXPECT_FALSE(other.MenuChecked(IDM_STORE_YUY2));
    EXPECT_TRUE(other.MenuEnabled(IDM_SAVE_BMP));
  }

  // Dropped on a window whose setting dialogs are open, with other values.
  p_.settings.Luminance[0] = 128;
  p_.settings.Luminance[1] = 0;
  p_.settings.Picture_Size[kClipLeft] = 0;
  ASSERT_TRUE(ui_.ChooseMenu(IDM_LUMINANCE));
  ASSERT_TRUE(ui_.ChooseMenu(IDM_CLIP_RESIZE));
  ui_.ProcessPendingEvents();
  ASSERT_EQ(ui_.Text(kLuminanceDialog, IDC_LUM_GAIN_TEXT), "0");
  ASSERT_EQ(ui_.Text(kClipResizeDialog, IDC_CLIP_LEFT_TEXT), "0");
  ASSERT_TRUE(ui_.DropFiles({base + ".ksf"}));
  Settle();
  EXPECT_EQ(ui_.Position(kLuminanceDialog, IDC_LUM_GAIN), 150);
  EXPECT_EQ(ui_.Text(kLuminanceDialog, IDC_LUM_GAIN_TEXT), "22");
  EXPECT_EQ(ui_.Text(kLuminanceDialog, IDC_LUM_OFFSET_TEXT), "10");
  EXPECT_EQ(ui_.Text(kClipResizeDialog, IDC_CLIP_LEFT_TEXT), "8");
}

// The setting dialogs open where they cover neither the main window, nor
// the statistics window, nor each other, and stay on the screen.
TEST_F(MainWindowTest, SettingDialogsOpenWithoutCoveringEachOther) {
  OpenFixture("vob_ac3.vob");
  ASSERT_TRUE(ui_.ChooseMenu(IDM_STATISTICS));
  for (int command : {IDM_CLIP_RESIZE, IDM_LUMINANCE, IDM_NORMALIZATION}) ASSERT_TRUE(ui_.ChooseMenu(command));
  ui_.ProcessPendingEvents();
  const int windows[] = {kMainWindow, kStatisticsDialog, kClipResizeDialog, kLuminanceDialog, kNormalizationDialog};
  for (int a : windows) {
    const UiRect r = ui_.WindowRect(a);
    EXPECT_GT(r.Width(), 0);
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.right, ui_.ScreenWidth());
    EXPECT_LE(r.bottom, ui_.ScreenHeight());
    for (int b : windows) {
      if (a < b) {
        EXPECT_FALSE(Overlap(r, ui_.WindowRect(b))) << a << " covers " << b;
      }
    }
  }
}

// The Subtitles menu.

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // [x0, x1) x [y0, y1), top-down
  bool operator==(const Box&) const = default;
  bool Inside(const Box& o) const { return x0 >= o.x0 && y0 >= o.y0 && x1 <= o.x1 && y1 <= o.y1; }
};

// Where two bottom-up BGR frames differ, top-down; all zero when nowhere.
Box Differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h) {
  Box d{w, h, 0, 0};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t at = (static_cast<size_t>(h - 1 - y) * w + x) * 3;
      if (!std::equal(a.begin() + at, a.begin() + at + 3, b.begin() + at)) {
        d.x0 = std::min(d.x0, x), d.y0 = std::min(d.y0, y);
        d.x1 = std::max(d.x1, x + 1), d.y1 = std::max(d.y1, y + 1);
      }
    }
  return d.x1 == 0 ? Box{} : d;
}

// vob_subs.vob (352x240 at 30000/1001, as spumux was given it): stream 0
// shows a 200x30 box at 40,180 from 0.5 to 1.5 s and a 100x20 box at 60,20
// from 2.0 to 3.2 s; stream 1 an 80x40 box at 200,100 from 1.0 to 2.5 s.
TEST_F(MainWindowTest, ChosenStreamChangesExactlyItsUnitsBoxesOnTheirFramesAndNoneRestores) {
  ASSERT_TRUE(ui_.ChooseMenu(IDM_STORE_RGB24) || p_.settings.Store_Flag != 2);
  OpenFixture("vob_subs.vob");
  EXPECT_TRUE(ui_.MenuChecked(IDM_SUBS_NONE));
  EXPECT_TRUE(ui_.MenuEnabled(IDM_SUBS_0));
  EXPECT_TRUE(ui_.MenuEnabled(IDM_SUBS_0 + 1));
  for (int n = 2; n < kSubPictureStreams; ++n) EXPECT_FALSE(ui_.MenuEnabled(IDM_SUBS_0 + n)) << n;

  const std::vector<std::vector<uint8_t>> plain = PreviewFrames();
  ASSERT_GT(plain.size(), 100u);
  const int w = p_.out.pipeline.output_width(), h = p_.out.pipeline.output_height();
  // A new input is sized for a 4:3 display: the boxes scale with the frame.
  ASSERT_EQ(w, 352);
  ASSERT_EQ(h, 216);
  auto scaled = [&](Box b) {
    const double sy = h / 240.0;
    return Box{b.x0, static_cast<int>(std::floor(b.y0 * sy)), b.x1, static_cast<int>(std::ceil(b.y1 * sy))};
  };
  const double rate = 30000.0 / 1001.0;
  struct Unit {
    double start, end;
    Box box;
  };
  struct Case {
    int stream;
    std::vector<Unit> units;
  };
  const Case cases[] = {
      {0, {{0.5, 1.5, scaled({40, 180, 240, 210})}, {2.0, 3.2, scaled({60, 20, 160, 40})}}},
      {1, {{1.0, 2.5, scaled({200, 100, 280, 140})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("stream " + std::to_string(c.stream));
    ASSERT_TRUE(ui_.ChooseMenu(IDM_SUBS_0 + c.stream));
    Settle();
    EXPECT_TRUE(ui_.MenuChecked(IDM_SUBS_0 + c.stream));
    EXPECT_FALSE(ui_.MenuChecked(IDM_SUBS_NONE));
    const std::vector<std::vector<uint8_t>> shown = PreviewFrames();
    ASSERT_EQ(shown.size(), plain.size());
    // The pixels of a box, top-down; a unit's box is of one colour (the
    // fixture's boxes are plain), so a frame whose own picture has that
    // colour there (the counted luminance passes black) looks the same.
    auto pixels = [&](const std::vector<uint8_t>& f, const Box& b) {
      std::vector<uint8_t> v;
      for (int y = b.y0; y < b.y1; ++y) {
        const size_t at = (static_cast<size_t>(h - 1 - y) * w + b.x0) * 3;
        v.insert(v.end(), f.begin() + at, f.begin() + at + (b.x1 - b.x0) * 3);
      }
      return v;
    };
    auto uniform = [](const std::vector<uint8_t>& v) {
      for (size_t i = 3; i < v.size(); ++i)
        if (v[i] != v[i % 3]) return false;
      return true;
    };
    std::vector<int> drawn(c.units.size(), 0);
    for (const Unit& u : c.units) {
      const std::vector<uint8_t>& middle = shown[static_cast<size_t>((u.start + u.end) / 2 * rate)];
      ASSERT_TRUE(uniform(pixels(middle, u.box)));
    }
    for (size_t k = 0; k < shown.size(); ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      const Box d = Differences(plain[k], shown[k], w, h);
      const double t = static_cast<double>(k) / rate;
      const Unit* on = nullptr;
      for (const Unit& u : c.units)
        if (t >= u.start - 1.5 / rate && t < u.end + 1.5 / rate) on = &u;
      if (!on) {
        EXPECT_EQ(d, Box{}) << "changed away from any unit's display";
        continue;
      }
      EXPECT_TRUE(d == Box{} || d.Inside(on->box)) << d.x0 << "," << d.y0 << "-" << d.x1 << "," << d.y1;
      const std::vector<uint8_t> box = pixels(shown[k], on->box);
      const std::vector<uint8_t>& middle = shown[static_cast<size_t>((on->start + on->end) / 2 * rate)];
      const bool is_drawn = box == pixels(middle, on->box);
      // Well inside the display the box is drawn whole.
      if (t >= on->start + 1.5 / rate && t < on->end - 1.5 / rate) EXPECT_TRUE(is_drawn);
      if (is_drawn) ++drawn[static_cast<size_t>(on - c.units.data())];
      if (!is_drawn) EXPECT_EQ(d, Box{});
    }
    // Each unit on as many frames as its display lasts (one frame either way).
    for (size_t u = 0; u < c.units.size(); ++u)
      EXPECT_NEAR(drawn[u], (c.units[u].end - c.units[u].start) * rate, 1.5) << "unit " << u;
  }

  ASSERT_TRUE(ui_.ChooseMenu(IDM_SUBS_NONE));
  Settle();
  EXPECT_TRUE(ui_.MenuChecked(IDM_SUBS_NONE));
  const std::vector<std::vector<uint8_t>> again = PreviewFrames();
  ASSERT_EQ(again.size(), plain.size());
  for (size_t k = 0; k < again.size(); ++k) EXPECT_TRUE(again[k] == plain[k]) << "frame " << k;
}

// A disc title's streams carry the languages its IFO gives (dvdauthor was
// told "en" for title set 1's stream); another input takes them away.
TEST_F(MainWindowTest, DiscTitleNamesItsSubPictureLanguagesInTheMenu) {
  const struct {
    const char* what;
    int title_index;  // in the Open Disc list; below 0: opened otherwise (see below)
    const char* stream0;
  } cases[] = {
      {"title 1", 0, "Stream 0 (0x20): en"},
      {"title 3, no sub-pictures", 2, "Stream 0 (0x20)"},
      {"title 2", 1, "Stream 0 (0x20): en"},
      {"a plain input after it", -1, "Stream 0 (0x20)"},
      // A title set's VOB opened as a file, and a title's project loaded: the set's languages.
      {"title set 1's VOB", -2, "Stream 0 (0x20): en"},
      {"title set 2's VOB", -3, "Stream 0 (0x20)"},
      {"a project of title 2", -4, "Stream 0 (0x20): en"},
  };
  const std::string video_ts = FixturePath("dvd_disc") + "/VIDEO_TS/";
  const std::string project = (dir_ / "title2").string();
  ASSERT_EQ(testing::Shell("'" + std::string(KESTREL_BINARY) + "' project --title 2 -o '" + project + "' '" +
                           FixturePath("dvd_disc") + "' >/dev/null 2>&1"),
            0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // (Dropped: File > Open offers the list open before.)
    if (c.title_index == -1 || c.title_index == -2 || c.title_index == -3) {
      ASSERT_TRUE(ui_.DropFiles({c.title_index == -1   ? FixturePath("vob_subs.vob")
                                 : c.title_index == -2 ? video_ts + "VTS_01_1.VOB"
                                                       : video_ts + "VTS_02_1.VOB"}));
      Settle();
      ASSERT_EQ(p_.files.count(), 1);
    } else if (c.title_index == -4) {
      ui_.QueueFileDialogAnswer(project + ".kpf");
      ASSERT_TRUE(ui_.ChooseMenu(IDM_LOAD_PROJECT));
      Settle();
      ASSERT_GT(p_.files.count(), 0);
    } else {
      OpenDiscFixtureTitle(c.title_index);
    }
    EXPECT_EQ(ui_.MenuText(IDM_SUBS_0), c.stream0);
    EXPECT_EQ(ui_.MenuEnabled(IDM_SUBS_0), c.title_index != 2 && c.title_index != -3);
    for (int n = 1; n < kSubPictureStreams; ++n)
      EXPECT_EQ(ui_.MenuText(IDM_SUBS_0 + n), "Stream " + std::to_string(n) + " (0x" +
                                                  "0123456789ABCDEF"[(0x20 + n) >> 4] +
                                                  "0123456789ABCDEF"[(0x20 + n) & 15] + ")");
  }
}

// The overlay follows the window the user drags, during a run and after
// it, over the picture the run shows.
TEST_F(MainWindowTest, OverlayFollowsTheDraggedWindow) {
  ASSERT_TRUE(ui_.ChooseMenu(IDM_STORE_YUY2) || p_.settings.Store_Flag == 2);
  OpenFixture("vob_ac3.vob");
  ASSERT_TRUE(ui_.OverlayExists());
  const int w = p_.out.pipeline.output_width(), h = p_.out.pipeline.output_height();
  struct Case {
    const char* what;
    bool during_run;
    int dx, dy;
  };
  for (const Case c : {Case{"between runs", false, 50, 30}, Case{"while a step runs", true, -20, 40}}) {
    SCOPED_TRACE(c.what);
    const UiRect before = ui_.OverlayDestination();
    if (c.during_run) {
      ui_.Arm();
      ASSERT_TRUE(ui_.ClickButton(IDC_STEP_FORWARD));
      ui_.ProcessPendingEvents();
      ui_.WaitEntered();
    }
    ui_.DragMainWindow(c.dx, c.dy);
    ui_.ProcessPendingEvents();
    if (c.during_run) ui_.Release();
    Settle();
    const UiPoint at = ui_.ClientOrigin();
    EXPECT_EQ(ui_.OverlayDestination(), (UiRect{at.x, at.y, at.x + w, at.y + h}));
    EXPECT_EQ(ui_.OverlayDestination().left, before.left + c.dx);
    EXPECT_EQ(ui_.OverlayDestination().top, before.top + c.dy);
  }
}

// Each Track Number item names the languages and formats of the title's
// streams it takes (dvdauthor was told en, de, fr, es for title set 1's
// AC-3, MPEG, linear PCM and AC-3 streams, ja for title set 2's); another
// input takes them away.
TEST_F(MainWindowTest, DiscTitleNamesItsAudioTracksInTheMenu) {
  const struct {
    const char* what;
    int title_index;                  // in the Open Disc list; -1: open vob_ac3.vob
    std::vector<std::string> tracks;  // Track 1, Track 2, ...; "Track n" after them
  } cases[] = {
      {"title 1", 0, {"Track 1: en AC-3, de MPEG Audio, fr Linear PCM", "Track 2: es AC-3"}},
      {"title 3", 2, {"Track 1: ja AC-3"}},
      {"a plain input after it", -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.title_index < 0)
      OpenFixture("vob_ac3.vob");
    else
      OpenDiscFixtureTitle(c.title_index);
    for (int n = 0; n < kAudioTracks; ++n) {
      const std::string plain = "Track " + std::to_string(n + 1);
      EXPECT_EQ(ui_.MenuText(IDM_TRACK_1 + n), n < static_cast<int>(c.tracks.size()) ? c.tracks[n] : plain);
    }
  }
}

// An input without sub-pictures offers only None.
TEST_F(MainWindowTest, InputWithoutSubPicturesOffersNone) {
  OpenFixture("vob_ac3.vob");
  EXPECT_TRUE(ui_.MenuChecked(IDM_SUBS_NONE));
  for (int n = 0; n < kSubPictureStreams; ++n) EXPECT_FALSE(ui_.MenuEnabled(IDM_SUBS_0 + n)) << n;
}

// A transport stream offers the sub-picture streams of its PIDs.
TEST_F(MainWindowTest, TransportStreamOffersItsSubPictureStreams) {
  p_.settings.MPEG2_Transport_PID[0] = 0x100;  // the fixtures' video
  p_.settings.MPEG2_Transport_PID[1] = 0;
  for (const char* ts : {"ts_subs_ffmpeg.ts", "ts_subs_pes.ts"}) {
    SCOPED_TRACE(ts);
    OpenFixture(ts);
    ASSERT_TRUE(p_.run.decoder_ready.load());
    for (int n = 0; n < kSubPictureStreams; ++n) EXPECT_EQ(ui_.MenuEnabled(IDM_SUBS_0 + n), n < 2) << n;
  }
}

// A damaged unit of the chosen stream: the others are drawn, the statistics
// count it.
TEST_F(MainWindowTest, DamagedSubPictureUnitIsCountedInTheStatistics) {
  const std::string plain_bytes = ReadFileText(FixturePath("vob_subs.vob"));
  const std::string damaged = kestrel_test::DamageFirstSubPictureUnit(plain_bytes, 0);
  ASSERT_NE(damaged, plain_bytes);
  const std::string input = (dir_ / "damaged.vob").string();
  testing::WriteFile(input, std::vector<uint8_t>(damaged.begin(), damaged.end()));
  OpenPath(input);
  const std::vector<std::vector<uint8_t>> plain = PreviewFrames();
  auto marks = [&] {
    const std::vector<std::string> info = ui_.TextHistory(kStatisticsDialog, kFieldInfo);
    return std::count(info.begin(), info.end(), std::string(kSubPictureErrorMark) + " 1");
  };
  EXPECT_EQ(marks(), 0);
  ASSERT_TRUE(ui_.ChooseMenu(IDM_SUBS_0));
  Settle();
  const std::vector<std::vector<uint8_t>> shown = PreviewFrames();
  EXPECT_GE(marks(), 1);
  ASSERT_EQ(shown.size(), plain.size());
  const int w = p_.out.pipeline.output_width(), h = p_.out.pipeline.output_height();
  const double rate = 30000.0 / 1001.0;
  for (size_t k = 0; k < shown.size(); ++k) {
    const double t = static_cast<double>(k) / rate;
    const Box d = Differences(plain[k], shown[k], w, h);
    if (t < 1.9) EXPECT_EQ(d, Box{}) << "the damaged unit was drawn on frame " << k;
    if (t > 2.2 && t < 3.0) EXPECT_NE(d, Box{}) << "the unit after it is missing on frame " << k;
  }
}

}  // namespace
}  // namespace kestrel
