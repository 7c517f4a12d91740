// The window as a user meets it on a desktop: a real X server with a window
// manager (tests/gui/run_under_x.sh starts Xvfb and openbox). Keys, typing
// and clicks go through the X server with xdotool to whichever window has
// the focus; geometry is read back from the X server and pictures from a
// screenshot of the screen, so what is checked is what a user sees.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QActionGroup>
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "app/main_window.h"
#include "app/preview_clock.h"
#include "app/qt_ui.h"
#include "app/statistics.h"
#include "app/ui_resources.h"
#include "common/test_program.h"
#include "fixture_paths.h"
#include "run/program.h"
#include "run/run_driver.h"
#include "run/run_output.h"

namespace kestrel {
namespace {

using testing::Capture;
using testing::ReadFileText;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr int kControlRow = 30;
constexpr auto kPatience = std::chrono::seconds(30);  // for the desktop, never for speed

std::string Quote(const std::string& s) { return kestrel_fixtures::ShellQuote(s); }

bool Same(const StreamLocation& a, const StreamLocation& b) { return a.file == b.file && a.block == b.block; }

// --- The user, on the X server ------------------------------------------------

std::string Xdo(const std::string& args) { return Capture("xdotool " + args + " 2>/dev/null"); }

// The first visible window whose title matches; waits for it to appear.
std::string WaitForWindow(const std::string& title) {
  const auto until = Clock::now() + kPatience;
  while (Clock::now() < until) {
    std::istringstream ids(Xdo("search --onlyvisible --name " + Quote(title)));
    std::string id;
    if (ids >> id) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  ADD_FAILURE() << "no window titled " << title << " appeared";
  return "0";
}

bool WindowShown(const std::string& title) { return !Xdo("search --onlyvisible --name " + Quote(title)).empty(); }

// Brings the window to the front, as a click on its frame would, and waits
// until the desktop has made it, or a window of the same title that Qt put
// in its place (a file dialog may map a second one), the active one.
void Activate(const std::string& window) {
  const auto until = Clock::now() + kPatience;
  const std::string title = Xdo("getwindowname " + window);
  while (Clock::now() < until) {
    Xdo("windowactivate --sync " + window);
    std::istringstream active(Xdo("getactivewindow"));
    std::string id;
    if (active >> id && std::stoull(id, nullptr, 0) == std::stoull(window, nullptr, 0)) return;
    if (!id.empty() && !title.empty() && Xdo("getwindowname " + id) == title) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  ADD_FAILURE() << "window " << window << " (" << Xdo("getwindowname " + window) << ") did not become active; "
                << Xdo("getactivewindow getwindowname") << " is";
}

void Keys(const std::string& window, const std::string& keys) {
  Activate(window);
  Xdo("key --clearmodifiers " + keys);
}

bool WaitGone(const std::string& window) {
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < until) {
    if (Capture("xwininfo -id " + window + " 2>/dev/null").find("IsViewable") == std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return false;
}

// Types a name into the file dialog of that title and presses Enter; a
// dialog that got the keys before its name field was ready is answered again.
void AnswerFileDialog(const std::string& title, const std::string& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string dialog = WaitForWindow(title);
    Activate(dialog);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Xdo("key --clearmodifiers ctrl+a");
    Xdo("type --delay 1 " + Quote(path));
    Xdo("key --clearmodifiers Return");
    if (WaitGone(dialog)) return;
  }
  ADD_FAILURE() << "the " << title << " dialog did not take " << path;
}

struct XRect {
  int x = 0, y = 0, w = 0, h = 0;
};

// Where the X server has the window (its client part, without the frame).
XRect WindowGeometry(const std::string& window) {
  const std::string info = Capture("xwininfo -id " + window);
  auto field = [&](const char* name) {
    std::smatch m;
    const std::regex re(std::string(name) + ":\\s+(-?\\d+)");
    return std::regex_search(info, m, re) ? std::stoi(m[1]) : -1;
  };
  return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

// The frame the window manager put around the window: left, right, top, bottom.
std::vector<int> FrameExtents(const std::string& window) {
  const std::string text = Capture("xprop -id " + window + " _NET_FRAME_EXTENTS");
  std::vector<int> v;
  const std::regex number("(\\d+)");
  const size_t eq = text.find('=');
  if (eq == std::string::npos) return v;
  const std::string tail = text.substr(eq);
  for (auto it = std::sregex_iterator(tail.begin(), tail.end(), number); it != std::sregex_iterator(); ++it)
    v.push_back(std::stoi((*it)[1]));
  return v;
}

// The window with the frame the window manager put around it.
XRect FramedGeometry(const std::string& window) {
  XRect g = WindowGeometry(window);
  const std::vector<int> f = FrameExtents(window);
  if (f.size() == 4) g = {g.x - f[0], g.y - f[2], g.w + f[0] + f[1], g.h + f[2] + f[3]};
  return g;
}

bool Overlap(const XRect& a, const XRect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

std::string Hex(uint64_t id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(id));
  return text;
}

// --- What the screen shows ------------------------------------------------------

QImage Screenshot() {
  return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

uint8_t Clamp(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

// The decoder's last output frame in the colours a display shows: YUY2 read
// as ITU-R BT.601 studio range, RGB24 rows bottom-up.
QImage DecodedPicture(const Program& p) {
  const FramePipeline& o = p.out.pipeline;
  const int w = o.output_width(), h = o.output_height();
  QImage image(w, h, QImage::Format_RGB32);
  const uint8_t* frame = o.current_frame();
  if (!frame) return {};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (o.colour_space() == OutputColourSpace::kYuy2) {
        const uint8_t* pair = frame + (static_cast<ptrdiff_t>(y) * w + (x & ~1)) * 2;
        const double luma = 1.164 * (pair[(x & 1) * 2] - 16), u = pair[1] - 128.0, v = pair[3] - 128.0;
        image.setPixel(x, y,
                       qRgb(Clamp(luma + 1.596 * v), Clamp(luma - 0.391 * u - 0.813 * v), Clamp(luma + 2.018 * u)));
      } else {
        const uint8_t* bgr = frame + (static_cast<ptrdiff_t>(h - 1 - y) * w + x) * 3;
        image.setPixel(x, y, qRgb(bgr[2], bgr[1], bgr[0]));
      }
    }
  }
  return image;
}

// Largest difference of a colour channel between the picture and the screen
// at `origin` (device pixels), every picture pixel covering scale x scale
// screen pixels.
int LargestDifference(const QImage& shot, QPoint origin, const QImage& picture, int scale) {
  int worst = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const QRgb want = picture.pixel(x, y);
      for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < scale; ++dx) {
          const QPoint at = origin + QPoint(x * scale + dx, y * scale + dy);
          if (!shot.valid(at)) return 255;
          const QRgb got = shot.pixel(at);
          worst = std::max({worst, std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want)),
                            std::abs(qBlue(got) - qBlue(want))});
        }
    }
  return worst;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/gui/run_under_x.sh";
    ntsc_ = FixturePath("vob_ac3.vob");
    pal_ = FixturePath("vob_pal.vob");
    dir_ = TempDir(std::string("gui-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // No settings file of the developer's: the program starts with the defaults.
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    ui_ = std::make_unique<QtUi>(argc_, argv_);
  }
  void TearDown() override {
    if (RunAlive(p_)) RequestStop(p_);
    WaitForRun(p_);
    p_.out.sink = nullptr;
    window_.reset();
    ui_.reset();
    std::filesystem::current_path(previous_dir_);
    std::filesystem::remove_all(dir_);
  }

  void Start(const std::vector<std::string>& args = {}) {
    window_ = std::make_unique<MainWindow>(p_, *ui_, dir_.string() + "/");
    ASSERT_TRUE(window_->Start(args));
    main_ = Hex(ui_->MainWindowNativeId());
    WaitIdle();
  }

  // Runs the event loop, nested dialog loops included, until `ready` holds.
  // A dialog left open runs its own loop inside this one, which could then
  // never return: it is closed, and the test fails instead of hanging.
  bool PumpUntil(const std::function<bool()>& ready) {
    const auto until = Clock::now() + kPatience;
    QEventLoop loop;
    QTimer tick;
    bool held = false;
    std::optional<Clock::time_point> quit_at;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      if (!quit_at) {
        held = ready();
        if (held || Clock::now() > until) {
          loop.quit();
          quit_at = Clock::now();
        }
        return;
      }
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || Clock::now() - *quit_at < std::chrono::seconds(5)) return;
      ADD_FAILURE() << "the dialog " << modal->windowTitle().toStdString() << " was left open";
      modal->close();
    });
    tick.start(10);
    loop.exec();
    return held;
  }

  // The user acts on another thread while this one runs the window.
  void AsUser(const std::function<void()>& script) {
    std::atomic<bool> done{false};
    std::thread user([&] {
      script();
      done = true;
    });
    PumpUntil([&] { return done.load(); });
    user.join();
  }

  // Until no run is alive and the posted updates are through.
  void WaitIdle() {
    EXPECT_TRUE(PumpUntil([&] { return !RunAlive(p_); }));
    WaitForRun(p_);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // From the user's thread: until a new picture is shown and its run ended.
  void WaitForPictureAfter(int drawn) {
    const auto until = Clock::now() + kPatience;
    while (Clock::now() < until && (ui_->FramesDrawn() <= drawn || RunAlive(p_)))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(ui_->FramesDrawn(), drawn) << "no new picture was shown";
  }
  std::string Field(int field) { return ui_->GetText(kStatisticsDialog, field); }

  // Pictures of a run go nowhere but wait there until Stop is asked for.
  void HoldRangeRunsInTheirFirstPicture() {
    entered_ = false;
    p_.out.sink = [this](Program& p, uint8_t* const*, const PictureRecord&, int, int) {
      entered_ = true;
      const auto until = Clock::now() + kPatience;
      while (!p.run.stop_requested.load() && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
  }
  // From the user's thread: until a held run has reached its picture.
  bool WaitEntered() {
    const auto until = Clock::now() + kPatience;
    while (!entered_ && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return entered_.load();
  }

  // Opens the File menu from the keyboard and closes it with Esc, which
  // leaves the menu bar holding the focus.
  void OpenAndCloseFileMenu() {
    AsUser([&] { Keys(main_, "alt+f"); });
    ASSERT_TRUE(PumpUntil([] { return QApplication::activePopupWidget() != nullptr; })) << "no menu opened";
    AsUser([&] { Xdo("key --clearmodifiers Escape"); });
    ASSERT_TRUE(PumpUntil([] { return QApplication::activePopupWidget() == nullptr; })) << "the menu stayed open";
    EXPECT_NE(qobject_cast<QMenuBar*>(QApplication::focusWidget()), nullptr);
  }

  // The client area (picture plus the control row) is exactly w x (h + 30),
  // and the X server shows all of it inside a window the window manager framed.
  void ExpectClientArea(int w, int h, int scale = 1) {
    XRect g;
    UiRect c;
    const bool fits = PumpUntil([&] {
      g = WindowGeometry(main_);
      c = ui_->ClientAreaOnScreen();
      return c.Width() == w && c.Height() == h + kControlRow && g.w == w * scale &&
             g.y + g.h == (c.top + c.Height()) * scale;
    });
    EXPECT_TRUE(fits) << "client area " << c.Width() << "x" << c.Height() << " at " << c.left << "," << c.top
                      << "; window " << g.w << "x" << g.h << " at " << g.x << "," << g.y << "; wanted " << w << "x"
                      << h + kControlRow;
    EXPECT_EQ(g.x, c.left * scale);
    const std::vector<int> frame = FrameExtents(main_);
    ASSERT_EQ(frame.size(), 4u) << "the window manager put no frame around the window";
    EXPECT_GT(frame[2], 0) << "no title bar";
    // The whole window, frame included, is on the screen.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_GE(g.x - frame[0], 0);
    EXPECT_GE(g.y - frame[2], 0);
    EXPECT_LE(g.x + g.w + frame[1], screen.width() * scale);
    EXPECT_LE(g.y + g.h + frame[3], screen.height() * scale);
    const UiRect model = ui_->ClientRect(kMainWindow);
    EXPECT_EQ(model.Width(), w);
    EXPECT_EQ(model.Height(), h + kControlRow);
  }

  // The picture area of a screenshot shows the decoder's last frame.
  void ExpectPictureShown(int scale = 1) {
    const QImage want = DecodedPicture(p_);
    ASSERT_FALSE(want.isNull());
    const UiRect c = ui_->ClientAreaOnScreen();
    const QImage shot = Screenshot();
    shot.save(QString::fromStdString(
        (dir_.parent_path() / ("kestrel-gui-" + std::to_string(want.height()) + ".png")).string()));
    EXPECT_LE(LargestDifference(shot, QPoint(c.left, c.top) * scale, want, scale), 3)
        << want.width() << "x" << want.height() << " picture";
  }

  int argc_ = 1;
  char name_[8] = "kestrel";
  char* argv_[2] = {name_, nullptr};
  std::string ntsc_, pal_;
  std::filesystem::path dir_, previous_dir_;
  Program p_;
  std::unique_ptr<QtUi> ui_;
  std::unique_ptr<MainWindow> window_;
  std::string main_;
  std::atomic<bool> entered_{false};
};

TEST_F(WindowTest, NtscThroughTheFileListToProjectAndAviAndEscStopsFromTheStatistics) {
  Start();
  ExpectClientArea(320, 240);
  // The desktop has the program's icon for the window.
  const std::string icon = Capture("xprop -id " + main_ + " _NET_WM_ICON");
  EXPECT_NE(icon.find("_NET_WM_ICON(CARDINAL) ="), std::string::npos) << icon;

  // Open (F3): the list is empty, so the file dialog comes at once; then OK.
  AsUser([&] {
    Keys(main_, "F3");
    const std::string open = WaitForWindow("^Open$");
    const XRect o = WindowGeometry(open), m = WindowGeometry(main_);
    // Centred on the main window, as far as the screen lets it.
    const int screen_w = QGuiApplication::primaryScreen()->geometry().width();
    EXPECT_NEAR(o.x, std::clamp(m.x + m.w / 2 - o.w / 2, 0, screen_w - o.w), 4);
    AnswerFileDialog("^Open$", ntsc_);
    Keys(WaitForWindow("^File List$"), "Return");
    WaitForPictureAfter(0);
  });
  WaitIdle();
  ASSERT_TRUE(p_.run.decoder_ready.load());
  ExpectClientArea(720, 480);
  ExpectPictureShown();

  // One step forward, the range start there: the arrow key works at once
  // after a menu was closed with Esc, without a click on the picture.
  OpenAndCloseFileMenu();
  const int drawn = ui_->FramesDrawn();
  const int thumb_at_start = ui_->GetPosition(kMainWindow, IDC_TRACKBAR);
  AsUser([&] {
    Xdo("key --clearmodifiers Right");
    WaitForPictureAfter(drawn);
    Keys(main_, "bracketleft");
  });
  WaitIdle();
  EXPECT_GT(ui_->GetPosition(kMainWindow, IDC_TRACKBAR), thumb_at_start);
  EXPECT_TRUE(Same(p_.run.selected_start, p_.run.current_position));
  EXPECT_GT(p_.run.selected_start.block, 0);

  // Save Project (F4) for the range.
  AsUser([&] {
    Keys(main_, "F4");
    AnswerFileDialog("^Save As$", (dir_ / "movie").string());
    WaitForWindow("^Statistics Window$");
  });
  WaitIdle();
  const std::string project = ReadFileText(dir_ / "movie.kpf");
  EXPECT_NE(project.find("FINISHED"), std::string::npos);
  EXPECT_EQ(Field(kFieldRemaining), "FINISH");

  // Save AVI from the File menu, uncompressed, through the compressor dialog.
  AsUser([&] {
    Keys(main_, "alt+f");
    Keys(main_, "a");
    AnswerFileDialog("^Save As$", (dir_ / "clip").string());
    Keys(WaitForWindow("^Video Compression$"), "Return");
  });
  // The window is read on its own thread, as it runs.
  EXPECT_TRUE(PumpUntil([&] { return !RunAlive(p_) && Field(kFieldRemaining) == "FINISH"; }));
  WaitIdle();
  ASSERT_TRUE(std::filesystem::exists(dir_ / "clip.01.avi"));
  // The fields as the last refresh left them: at the last frame written when
  // the frame server's workers encode (the projection then is the size), at
  // an I-picture before the range's end when one thread does.
  const std::regex hms("\\d+:\\d\\d:\\d\\d"), megabytes("\\d+\\.\\d Mb");
  EXPECT_EQ(Field(kFieldRemaining), "FINISH");
  EXPECT_TRUE(std::regex_match(Field(kFieldElapsed), hms)) << Field(kFieldElapsed);
  EXPECT_TRUE(std::regex_match(Field(kFieldTimestamp), hms)) << Field(kFieldTimestamp);
  EXPECT_TRUE(std::regex_match(Field(kFieldSize), megabytes)) << Field(kFieldSize);
  EXPECT_TRUE(std::regex_match(Field(kFieldProjectedSize), megabytes)) << Field(kFieldProjectedSize);
  EXPECT_GT(std::stod(Field(kFieldSize)), 0.0);
  EXPECT_GE(std::stod(Field(kFieldProjectedSize)), std::stod(Field(kFieldSize)));
  // Uncompressed YUY2: 16 bits a pixel, every frame a key frame.
  EXPECT_EQ(Field(kFieldBitsPerPixel), "16.00 b/p");
  // Filled from the frames written, on every number of threads.
  EXPECT_TRUE(std::regex_match(Field(kFieldCoded), std::regex("[1-9]\\d*"))) << Field(kFieldCoded);
  EXPECT_TRUE(std::regex_match(Field(kFieldInstFps), std::regex("\\d+\\.\\d fps"))) << Field(kFieldInstFps);
  EXPECT_EQ(Field(kFieldKeyframeRatio), "1:1");
  const double kbps = 720 * 480 * 2 * 8 * 0.001 * p_.video.sequence().frame_rate;
  EXPECT_NEAR(std::stod(Field(kFieldAviBitrate)), kbps, kbps * 0.001) << Field(kFieldAviBitrate);
  EXPECT_EQ(Field(kFieldFormat), "NONE");
  EXPECT_EQ(Field(kFieldFrameRate), "29.970 fps");
  EXPECT_EQ(Field(kFieldVideoType), "NTSC");
  ExpectClientArea(720, 480);

  // The range end at the last I-picture the run read.
  AsUser([&] { Keys(main_, "bracketright"); });
  WaitIdle();
  EXPECT_TRUE(Same(p_.run.selected_end, p_.run.current_position));

  // Preview (F5) from the statistics window, held in its first picture, and
  // Esc there stops it: the statistics window stays, with no FINISH.
  HoldRangeRunsInTheirFirstPicture();
  AsUser([&] {
    const std::string statistics = WaitForWindow("^Statistics Window$");
    Keys(statistics, "F5");
    EXPECT_TRUE(WaitEntered()) << "F5 from the statistics window started no preview";
    Keys(WaitForWindow("^Statistics Window$"), "Escape");
  });
  WaitIdle();
  p_.out.sink = nullptr;
  EXPECT_TRUE(entered_.load());
  EXPECT_EQ(p_.run.stop_requested.load(), 1);
  EXPECT_TRUE(ui_->DialogExists(kStatisticsDialog));
  EXPECT_TRUE(WindowShown("^Statistics Window$"));
  EXPECT_NE(Field(kFieldRemaining), "FINISH");
  // With no run, Esc is the statistics window's own: it closes.
  AsUser([&] {
    Keys(WaitForWindow("^Statistics Window$"), "Escape");
    const auto until = Clock::now() + kPatience;
    while (WindowShown("^Statistics Window$") && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  EXPECT_FALSE(ui_->DialogExists(kStatisticsDialog));

  // A preview from the main window, a menu opened and closed with Esc
  // during it: the next Esc is Stop.
  HoldRangeRunsInTheirFirstPicture();
  bool previewing = false;
  AsUser([&] {
    Keys(main_, "F5");
    previewing = WaitEntered();
  });
  ASSERT_TRUE(previewing) << "F5 started no preview";
  OpenAndCloseFileMenu();
  EXPECT_TRUE(RunAlive(p_));
  AsUser([&] { Xdo("key --clearmodifiers Escape"); });
  WaitIdle();
  p_.out.sink = nullptr;
  EXPECT_EQ(p_.run.stop_requested.load(), 1);
  EXPECT_NE(Field(kFieldRemaining), "FINISH");
}

TEST_F(WindowTest, PalAfterNtscInYuy2ShowsEveryLineAndAnEmptiedListClearsThePicture) {
  // The file as the desktop hands it over.
  Start({ntsc_});
  ASSERT_EQ(p_.settings.Store_Flag, 2);
  ExpectClientArea(720, 480);
  ExpectPictureShown();

  auto click_in = [](const std::string& window, int x, int y) {
    Activate(window);
    const XRect r = WindowGeometry(window);
    Xdo("mousemove --sync " + std::to_string(r.x + x) + " " + std::to_string(r.y + y) + " click 1");
  };
  // A button that ends the dialog, clicked again when a click came while
  // the dialog did not take input yet (a dialog it opened still closing).
  auto click_to_close = [&](const std::string& window, int x, int y) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      click_in(window, x, y);
      if (WaitGone(window)) return;
    }
    ADD_FAILURE() << "the click did not close " << window;
  };
  // File List: DEL the NTSC file, ADD the PAL one, OK.
  const int drawn = ui_->FramesDrawn();
  AsUser([&] {
    Keys(main_, "F3");
    const std::string list = WaitForWindow("^File List$");
    click_in(list, 136, 199);  // DEL
    click_in(list, 48, 199);   // ADD
    AnswerFileDialog("^Open$", pal_);
    click_to_close(WaitForWindow("^File List$"), 372, 199);  // OK (Enter would press ADD, which has the focus)
    WaitForPictureAfter(drawn);
  });
  WaitIdle();
  ASSERT_EQ(p_.files.count(), 1);
  EXPECT_EQ(p_.video.sequence().vertical_size, 576);
  ExpectClientArea(720, 576);
  ExpectPictureShown();

  // The statistics window (F6) beside the main window, and the three setting
  // dialogs: as the window manager shows them, none covers another or the
  // picture, and all are on the screen.
  AsUser([&] { Keys(main_, "F6"); });
  for (int command : {IDM_CLIP_RESIZE, IDM_LUMINANCE, IDM_NORMALIZATION}) window_->OnCommand(command);
  std::vector<std::pair<std::string, XRect>> shown{{"main", FramedGeometry(main_)}};
  AsUser([&] {
    for (const char* title : {"^Statistics Window$", "^Clip & Resize$", "^Luminance Filter$", "^Normalization$"}) {
      const std::string id = WaitForWindow(title);
      // Framed and mapped where it was put.
      const auto until = Clock::now() + kPatience;
      while (FrameExtents(id).size() != 4 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      shown.push_back({title, FramedGeometry(id)});
    }
  });
  ASSERT_EQ(shown.size(), 5u);
  const XRect& main_frame = shown[0].second;
  const XRect& statistics = shown[1].second;
  // Left edge at the main window's right edge; top below the caption and
  // menu by the frame height less half the frame width.
  const UiRect client = ui_->ClientRect(kMainWindow);
  EXPECT_EQ(statistics.x, main_frame.x + main_frame.w);
  EXPECT_EQ(statistics.y, main_frame.y + (main_frame.h - client.Height()) - (main_frame.w - client.Width()) / 2);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  for (size_t a = 0; a < shown.size(); ++a) {
    const XRect& r = shown[a].second;
    EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.w <= screen.width() && r.y + r.h <= screen.height())
        << shown[a].first << " leaves the screen";
    for (size_t b = a + 1; b < shown.size(); ++b) {
      EXPECT_FALSE(Overlap(r, shown[b].second)) << shown[a].first << " covers " << shown[b].first;
    }
  }
  // Closed again, so the list can change.
  for (int command : {IDM_STATISTICS, IDM_CLIP_RESIZE, IDM_LUMINANCE, IDM_NORMALIZATION}) window_->OnCommand(command);
  WaitIdle();

  // The same picture in RGB, drawn over the whole client area's picture part.
  window_->OnCommand(IDM_STORE_RGB24);
  WaitIdle();
  ASSERT_EQ(p_.out.pipeline.colour_space(), OutputColourSpace::kRgb24);
  ExpectClientArea(720, 576);
  ExpectPictureShown();

  // Emptied: back to 320 x 240 and nothing of the old picture.
  AsUser([&] {
    Keys(main_, "F3");
    const std::string list = WaitForWindow("^File List$");
    click_in(list, 136, 199);        // DEL
    click_to_close(list, 372, 199);  // OK
  });
  WaitIdle();
  EXPECT_EQ(p_.files.count(), 0);
  ExpectClientArea(320, 240);
  const UiRect c = ui_->ClientAreaOnScreen();
  const QImage shot = Screenshot();
  int other = 0;
  for (int y = c.top; y < c.top + 240; ++y)
    for (int x = c.left; x < c.right; ++x) other += (shot.pixel(x, y) & 0xFFFFFF) != kKeyColour;
  EXPECT_EQ(other, 0) << "pixels of the picture area that are not the background";
}

// The mean difference of a colour channel between the screen at `at` and
// the picture scaled to that rectangle's size.
double MeanDifference(const QImage& shot, const QRect& at, const QImage& picture) {
  const QImage want = picture.scaled(at.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  double sum = 0;
  int64_t n = 0;
  for (int y = 0; y < want.height(); y += 3)
    for (int x = 0; x < want.width(); x += 3) {
      const QPoint on = at.topLeft() + QPoint(x, y);
      if (!shot.valid(on)) return 255;
      const QRgb a = shot.pixel(on), b = want.pixel(x, y);
      sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
      n += 3;
    }
  return n ? sum / n : 255;
}

// Where a picture of that size is shown in the client area: scaled to the
// room above the control row, its aspect kept, centred.
QRect PictureOnScreen(const UiRect& client, QSize picture) {
  const QSize room(client.Width(), client.Height() - kControlRow);
  const QSize fit = picture.scaled(room, Qt::KeepAspectRatio);
  return QRect(QPoint(client.left + (room.width() - fit.width()) / 2, client.top + (room.height() - fit.height()) / 2),
               fit);
}

bool OnScreen(const XRect& r) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  return r.x >= screen.left() && r.y >= screen.top() && r.x + r.w <= screen.left() + screen.width() &&
         r.y + r.h <= screen.top() + screen.height();
}

// Pictures larger than the screen leave it neither at the first picture, nor
// with the automatic sizing off, nor with the statistics window and Clip &
// Resize open: the window fits the work area with its picture scaled down
// (the frames keep their size); a window the user resizes shows the picture
// scaled into it, and keeps that size over the next steps.
TEST_F(WindowTest, LargePicturesFitTheScreenScaledAndFollowTheUsersResize) {
  struct Case {
    const char* stream;
    bool free_aspect;  // Clip & Resize's Reset with aspect Free: the whole coded picture
  };
  const Case cases[] = {{"vob_pal.vob", false}, {"es_1080.m2v", false}, {"es_1080.m2v", true}};
  Start();
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.stream) + (k.free_aspect ? " aspect free" : ""));
    window_->OnDropFiles({FixturePath(k.stream)});
    WaitIdle();
    if (k.free_aspect) {
      for (int32_t& v : p_.settings.Picture_Size) v = 0;
      p_.out.aspect_choice = kAspectFree;
      RedrawCurrentFrame(p_);
      WaitIdle();
    }
    const int w = p_.out.pipeline.output_width(), h = p_.out.pipeline.output_height();
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    AsUser([&] { Keys(main_, "F6"); });
    window_->OnCommand(IDM_CLIP_RESIZE);
    std::vector<std::pair<std::string, XRect>> shown;
    AsUser([&] {
      for (const char* title : {"^Statistics Window$", "^Clip & Resize$"}) {
        const std::string id = WaitForWindow(title);
        const auto until = Clock::now() + kPatience;
        while (FrameExtents(id).size() != 4 && Clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        shown.push_back({title, FramedGeometry(id)});
      }
    });
    // Everything on the screen, the main window with its frame too.
    XRect main_frame;
    ASSERT_TRUE(PumpUntil([&] {
      main_frame = FramedGeometry(main_);
      return OnScreen(main_frame) && FrameExtents(main_).size() == 4;
    })) << "the main window is "
        << main_frame.w << "x" << main_frame.h << " at " << main_frame.x << "," << main_frame.y;
    for (const auto& [title, r] : shown)
      EXPECT_TRUE(OnScreen(r)) << title << " at " << r.x << "," << r.y << " " << r.w << "x" << r.h;
    const UiRect c = ui_->ClientAreaOnScreen();
    const bool scaled = w + (main_frame.w - c.Width()) > screen.width() ||
                        h + kControlRow + (main_frame.h - c.Height()) > screen.height();
    if (scaled) {
      EXPECT_LT(c.Width(), w);
    } else {
      EXPECT_EQ(c.Width(), w);
      EXPECT_EQ(c.Height(), h + kControlRow);
    }
    // The picture as shown: the whole frame, scaled, over the picture part.
    const QImage picture = DecodedPicture(p_);
    ASSERT_FALSE(picture.isNull());
    const QRect at = PictureOnScreen(c, picture.size());
    if (scaled) {
      EXPECT_LE(std::abs(at.width() - c.Width()), 1) << "the fitted window's picture fills its width";
    }
    EXPECT_LT(MeanDifference(Screenshot(), at, picture), 20.0) << at.width() << "x" << at.height();
    // The saved frames keep their size.
    EXPECT_EQ(p_.out.pipeline.output_width(), w);
    for (int command : {IDM_STATISTICS, IDM_CLIP_RESIZE}) window_->OnCommand(command);

    // The user makes the window smaller: the picture follows, aspect kept,
    // and the next step keeps the user's size (the 1080 stream is one GOP).
    if (std::string(k.stream) != "vob_pal.vob") continue;
    const int user_w = 640, user_h = 300;
    AsUser([&] { Xdo("windowsize --sync " + main_ + " " + std::to_string(user_w) + " " + std::to_string(user_h)); });
    UiRect resized;
    EXPECT_TRUE(PumpUntil([&] {
      resized = ui_->ClientAreaOnScreen();
      return resized.Width() == user_w;
    })) << resized.Width();
    const int drawn = ui_->FramesDrawn();
    AsUser([&] {
      Keys(main_, "Right");
      WaitForPictureAfter(drawn);
    });
    WaitIdle();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const UiRect after = ui_->ClientAreaOnScreen();
    EXPECT_EQ(after.Width(), resized.Width());
    EXPECT_EQ(after.Height(), resized.Height());
    const QRect small = PictureOnScreen(after, DecodedPicture(p_).size());
    EXPECT_LE(small.width(), user_w);
    EXPECT_LT(MeanDifference(Screenshot(), small, DecodedPicture(p_)), 20.0);
    // The buttons stay in the row at the right edge.
    EXPECT_TRUE(OnScreen(FramedGeometry(main_)));
  }
}

// Run with --sound: Preview (F5) plays the range at the stream's own rate,
// and its AC-3 track reaches the desktop's sound server, recorded here from
// the server's null sink as any listener would hear it.
TEST_F(WindowTest, PreviewPlaysAtTheStreamsRateThroughTheSoundServer) {
  if (testing::Shell("pactl list short sinks 2>/dev/null | grep -q kestrel_test") != 0)
    GTEST_SKIP() << "no sound server (tests/gui/run_under_x.sh --sound)";
  Start({ntsc_});
  window_->OnCommand(IDM_TRACK_1);
  const std::filesystem::path played = dir_ / "played.raw";
  std::string recorder = Capture(
      "parec -d kestrel_test.monitor --latency-msec=20 --raw --format=s16le --channels=2 "
      "--rate=48000 " +
      Quote(played.string()) + " >/dev/null 2>&1 & echo $!");
  recorder.erase(recorder.find_last_not_of(" \n") + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int drawn = ui_->FramesDrawn();
  Clock::time_point started, ended;
  AsUser([&] {
    started = Clock::now();
    Keys(main_, "F5");
    const auto until = Clock::now() + kPatience;
    while (Clock::now() < until && !RunAlive(p_)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (Clock::now() < until && RunAlive(p_)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ended = Clock::now();
    // What the server still holds plays out; then the stream is gone.
    while (Clock::now() < until && !Capture("pactl list short sink-inputs 2>/dev/null").empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  WaitIdle();
  testing::Shell("kill -INT " + recorder + " 2>/dev/null; sleep 0.3");
  const PreviewClock& clock = window_->follow_runs().events().clock();
  const int64_t frames = clock.shown() + clock.dropped();
  ASSERT_GT(frames, 10);
  EXPECT_GE(ui_->FramesDrawn() - drawn, clock.shown());
  const double rate = p_.run.output_frame_rate;
  const double took = std::chrono::duration<double>(ended - started).count();
  EXPECT_GE(took, (frames - 1) / rate - 0.02) << frames << " frames at " << rate;
  // What the server played: the track's sound, about as long as the frames.
  const std::string pcm = ReadFileText(played);
  int64_t loud = 0;
  for (size_t i = 0; i + 1 < pcm.size(); i += 4) {
    const int16_t left = static_cast<int16_t>(static_cast<uint8_t>(pcm[i]) | static_cast<uint8_t>(pcm[i + 1]) << 8);
    loud += std::abs(left) > 256;
  }
  EXPECT_GT(loud / 48000.0, 0.5 * frames / rate) << pcm.size() / 4 << " frames recorded";
  EXPECT_LT(loud / 48000.0, frames / rate + 1.0);
}

// The desktop's conventions, as a user on it meets them.
TEST_F(WindowTest, DesktopConventionsFromEveryWindow) {
  Start({ntsc_});
  // Left and Right step from the statistics window too.
  AsUser([&] { Keys(main_, "F6"); });
  const int thumb = ui_->GetPosition(kMainWindow, IDC_TRACKBAR);
  const int drawn = ui_->FramesDrawn();
  std::string statistics;
  AsUser([&] {
    statistics = WaitForWindow("^Statistics Window$");
    Keys(statistics, "Right");
    WaitForPictureAfter(drawn);
  });
  WaitIdle();
  EXPECT_GT(ui_->GetPosition(kMainWindow, IDC_TRACKBAR), thumb) << "Right in the statistics window did not step";
  // A dialog of a fixed size has no maximise button.
  const std::string actions = Capture("xprop -id " + statistics + " _NET_WM_ALLOWED_ACTIONS");
  EXPECT_NE(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << actions;
  EXPECT_EQ(actions.find("MAXIMIZE"), std::string::npos) << actions;
  window_->OnCommand(IDM_STATISTICS);

  // The menus: a group of choices is drawn as radio items, and the
  // information items have Linux names.
  auto find_action = [](const QString& text) -> QAction* {
    for (QWidget* top : QApplication::topLevelWidgets())
      for (QMenu* menu : top->findChildren<QMenu*>())
        for (QAction* a : menu->actions())
          if (a->text() == text) return a;
    return nullptr;
  };
  struct Item {
    const char* text;
    bool radio;
  };
  for (const Item& item : {Item{"RGB\t24-bit", true}, Item{"None", true}, Item{"Track 1", true},
                           Item{"Hardware overlay", false}, Item{"Frame server registration", false}}) {
    SCOPED_TRACE(item.text);
    QAction* a = nullptr;
    PumpUntil([&] {
      a = find_action(item.text);
      return a && (!item.radio || a->actionGroup());
    });
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->actionGroup() != nullptr && a->actionGroup()->isExclusive(), item.radio);
  }

  // A file dialog's filters name their patterns once.
  QStringList filters;
  QTimer::singleShot(0, [&] {
    PumpUntil([&] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; });
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      filters = dialog->nameFilters();
      dialog->reject();
    }
  });
  window_->OnCommand(IDM_LOAD_PROJECT);
  EXPECT_EQ(filters, QStringList({"KESTREL Project File (*.kpf)", "All Files (*.*)"}));

  // Esc in the File List keeps everything as it was: no new first picture.
  const int before = ui_->FramesDrawn();
  p_.settings.Picture_Size[kClipLeft] = 16;
  AsUser([&] {
    Keys(main_, "F3");
    const std::string list = WaitForWindow("^File List$");
    Keys(list, "Escape");
    EXPECT_TRUE(WaitGone(list));
  });
  WaitIdle();
  EXPECT_EQ(p_.files.count(), 1);
  EXPECT_EQ(p_.settings.Picture_Size[kClipLeft], 16);
  EXPECT_EQ(ui_->FramesDrawn(), before);
  EXPECT_TRUE(p_.run.decoder_ready.load());
}

// Run with --dpi 192 on a 3840 x 2160 screen: the desktop states twice the
// usual density, and the window, its fonts and the picture follow.
TEST_F(WindowTest, HighDensityScreenDoublesEveryPixelSharply) {
  const double ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
  if (ratio < 2.0) GTEST_SKIP() << "the screen is not of twice the usual density";
  Start({ntsc_});
  // Sizes in the program stay those of the picture; the screen doubles them.
  ExpectClientArea(720, 480, 2);
  ExpectPictureShown(2);
  // The menu bar's font grew with the screen: the bar is far taller in
  // device pixels than the 19 to 25 it takes at the usual density.
  const XRect g = WindowGeometry(main_);
  const UiRect c = ui_->ClientAreaOnScreen();
  EXPECT_GE(2 * c.top - g.y, 36);
}

// The chosen sub-picture stream on the screen: vob_subs.vob's first unit of
// stream 0 (a plain 200x30 box at 40,180 from 0.5 to 1.5 s) over the
// I-picture at 1 s, the rest of the picture as decoded; None takes it off.
TEST_F(WindowTest, ChosenSubPictureStreamIsDrawnOverThePicture) {
  Start({FixturePath("vob_subs.vob")});
  for (int step = 0; step < 2; ++step) {
    const int drawn = ui_->FramesDrawn();
    window_->OnCommand(IDC_STEP_FORWARD);
    AsUser([&] { WaitForPictureAfter(drawn); });
    WaitIdle();
  }
  ExpectPictureShown();
  const QImage plain = DecodedPicture(p_);
  ASSERT_EQ(plain.size(), QSize(352, 216));  // sized for 4:3: the box's rows scale by 0.9
  const QRect box(40, 162, 200, 27);
  const int drawn = ui_->FramesDrawn();
  window_->OnCommand(IDM_SUBS_0);
  AsUser([&] { WaitForPictureAfter(drawn); });
  WaitIdle();
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  const UiRect c = ui_->ClientAreaOnScreen();
  const QImage shot = Screenshot().copy(c.left, c.top, plain.width(), plain.height());
  const QRgb unit = shot.pixel(box.center());
  int outside = 0, inside = 0, off = 0;
  for (int y = 0; y < plain.height(); ++y)
    for (int x = 0; x < plain.width(); ++x) {
      const QRgb got = shot.pixel(x, y), want = box.contains(x, y) ? unit : plain.pixel(x, y);
      const int d = std::max(
          {std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want)), std::abs(qBlue(got) - qBlue(want))});
      (box.contains(x, y) ? inside : outside) = std::max(box.contains(x, y) ? inside : outside, d);
      if (box.contains(x, y) && std::abs(qGreen(got) - qGreen(plain.pixel(x, y))) > 40) ++off;
    }
  EXPECT_LE(outside, 3) << "the picture around the box changed";
  EXPECT_LE(inside, 3) << "the box is not of one colour";
  EXPECT_EQ(off, box.width() * box.height()) << "the box is not drawn over the whole of its place";

  const int again = ui_->FramesDrawn();
  window_->OnCommand(IDM_SUBS_NONE);
  AsUser([&] { WaitForPictureAfter(again); });
  WaitIdle();
  ExpectPictureShown();
}

// File > Open Disc on the screen: the image or the disc folder chosen in
// the file dialog, the longest title taken with Return in the title list;
// its picture is shown and the trackbar draws a mark for each of its five
// chapters.
TEST_F(WindowTest, OpenDiscShowsTheTitleAndItsChapterMarks) {
  Start();
  for (const std::string& disc : {FixturePath("dvd_disc"), FixturePath("dvd_disc.iso")}) {
    SCOPED_TRACE(disc);
    const int before = ui_->FramesDrawn();
    AsUser([&] {
      Keys(main_, "alt+f");
      Keys(main_, "d");
      AnswerFileDialog("^Open$", disc);
      Keys(WaitForWindow("^Open Disc$"), "Return");
      WaitForPictureAfter(before);
    });
    WaitIdle();
  }
  ASSERT_TRUE(p_.run.decoder_ready.load());
  EXPECT_TRUE(p_.run.range_ends_title.load());
  ExpectPictureShown();
  QSlider* trackbar = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (!trackbar) trackbar = w->findChild<QSlider*>();
  ASSERT_NE(trackbar, nullptr);
  const QImage bar = trackbar->grab().toImage().convertToFormat(QImage::Format_RGB32);
  int marks = 0;
  for (int x = 0; x < bar.width(); ++x)
    if (bar.pixel(x, 1) == qRgb(200, 60, 40) && (x == 0 || bar.pixel(x - 1, 1) != qRgb(200, 60, 40))) ++marks;
  EXPECT_EQ(marks, 5);
}

}  // namespace
}  // namespace kestrel
