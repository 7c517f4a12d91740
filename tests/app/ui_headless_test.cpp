/*
 * Checks HeadlessUi, an in-memory window system, from both sides: tests call it as the program
 * would (SetText, EnableMenuItem, SetCaption) and as a user would (ChooseMenu, PressKey,
 * ClickDialog), then read its state back. Fixture tests share one main window with trackbar 5 and
 * button 1, whose events reach Recorder and end up as strings in its log. Input to the main window
 * waits in a queue until ProcessPendingEvents or RunMessageLoop delivers it, while dialog input
 * reaches the dialog's handler within the call. The last tests cover threads: window state belongs
 * to the interface thread, and a worker reaches it by posting.
 */
#include "common/ui_headless.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kestrel {
namespace {

// A small menu in the resource layout: two top-level menus, a submenu.
constexpr int kCmdOpen = 10, kCmdSave = 11, kCmdStop = 12, kCmdA = 20, kCmdB = 21, kCmdC = 22;
// clang-format off
constexpr UiMenuEntry kMenu[] = {
    MenuPopup("&File"),
      MenuItem(kCmdOpen, "&Open\t[F3]"),
      MenuItem(kCmdSave, "&Save", true),
      MenuSeparator(),
      MenuItem(kCmdStop, "Stop\t[Esc]"),
    MenuEnd(),
    MenuPopup("&Video"),
      MenuPopup("Choice"),
        MenuItem(kCmdA, "A"),
        MenuItem(kCmdB, "B"),
      MenuEnd(),
      MenuItem(kCmdC, "C"),
    MenuEnd(),
};
// clang-format on
constexpr UiAccelerator kAccel[] = {
    {kKeyF3, false, kCmdOpen}, {'O', true, kCmdOpen}, {kKeyF4, false, kCmdSave}, {'[', false, 1}};

// Turns callbacks into strings, so that a test can compare kind, arguments and order of events in
// one go. The ui pointer has to be set before a scroll or destroy event arrives, because those two
// handlers read from it.
struct Recorder : UiWindowHandler {
  std::vector<std::string> log;
  HeadlessUi* ui = nullptr;
  void OnCreate() override { log.push_back("create"); }
  void OnDestroy() override {
    // Reading the caption here requires that the window's state still exists while OnDestroy runs.
    log.push_back("destroy caption=" + ui->Caption());
    // The 7 comes back as the result of RunMessageLoop, which shows that the loop ended through
    // this handler.
    ui->PostQuit(7);
  }
  void OnClose() override { log.push_back("close"); }
  void OnCommand(int c) override { log.push_back("command " + std::to_string(c)); }
  void OnTimer(int id) override { log.push_back("timer " + std::to_string(id)); }
  // Logs the first name only, so the list must not be empty.
  void OnDropFiles(const std::vector<std::string>& n) override { log.push_back("drop " + n[0]); }
  // Logs the position passed in next to the one read back from trackbar 5. Equal numbers show that
  // the thumb has moved by the time the handler hears of it.
  void OnTrackbarScroll(bool, int position) override {
    log.push_back("scroll " + std::to_string(position) + " " + std::to_string(ui->GetPosition(kMainWindow, 5)));
  }
  void OnKeyDown(int key) override { log.push_back("key " + std::to_string(key)); }
};

struct UiFixture : ::testing::Test {
  HeadlessUi ui;
  Recorder rec;
  void SetUp() override {
    // Comes before CreateMainWindow, which starts sending callbacks to rec.
    rec.ui = &ui;
    UiMainWindowDesc window_desc;
    window_desc.caption = "KESTREL";
    window_desc.width = 320;
    window_desc.height = 240;
    window_desc.menu = kMenu;
    window_desc.accelerators = kAccel;
    window_desc.background_rgb = UiRgb(0, 6, 0);
    // OnCreate runs inside this call, so the log holds "create" before any event is processed. A
    // failure here is fatal and keeps the test body from running without a window.
    ASSERT_TRUE(ui.CreateMainWindow(window_desc, &rec));
    ui.CreateControl(kMainWindow, 5, UiControlKind::kTrackbar, "", 0, 240, 200, 30);
    // Id 1 is also the command of the '[' accelerator, so a click and the key both log "command
    // 1".
    ui.CreateControl(kMainWindow, 1, UiControlKind::kButton, "[", 200, 240, 30, 30);
  }
};

TEST_F(UiFixture, MenuFollowsTheResourceAndTheCalls) {
  EXPECT_EQ(rec.log, std::vector<std::string>{"create"});
  EXPECT_EQ(ui.MenuText(kCmdOpen), "&Open\t[F3]");
  EXPECT_TRUE(ui.MenuEnabled(kCmdOpen));
  EXPECT_FALSE(ui.MenuEnabled(kCmdSave));  // grayed in the resource
  // kMenu has three popups, but "Choice" is nested in "&Video" and does not count.
  EXPECT_EQ(ui.TopMenuCount(), 2);

  ui.CheckMenuItem(kCmdA, true);
  ui.EnableMenuItem(kCmdSave, true);
  EXPECT_TRUE(ui.MenuChecked(kCmdA));
  EXPECT_FALSE(ui.MenuChecked(kCmdB));
  EXPECT_TRUE(ui.MenuEnabled(kCmdSave));

  // A deleted item is gone for good: it shows no mark and takes no calls.
  ui.DeleteMenuItem(kCmdA);
  EXPECT_FALSE(ui.MenuExists(kCmdA));
  EXPECT_FALSE(ui.MenuChecked(kCmdA));
  ui.CheckMenuItem(kCmdA, true);
  ui.EnableMenuItem(kCmdA, true);
  EXPECT_FALSE(ui.MenuChecked(kCmdA));
  EXPECT_FALSE(ui.MenuEnabled(kCmdA));
  EXPECT_FALSE(ui.ChooseMenu(kCmdA));

  // Ids the resource does not have are ignored.
  ui.CheckMenuItem(999, true);
  EXPECT_FALSE(ui.MenuExists(999));

  // The count is compared with this starting value. One DrawMenuBar adds exactly one, so
  // EnableTopMenu must not count as a redraw itself.
  int redraws = ui.MenuBarRedraws();
  // Top-level menus are addressed by position from 0, not by command id: 1 is "&Video".
  ui.EnableTopMenu(1, false);
  ui.DrawMenuBar();
  EXPECT_FALSE(ui.TopMenuEnabled(1));
  EXPECT_TRUE(ui.TopMenuEnabled(0));
  EXPECT_EQ(ui.MenuBarRedraws(), redraws + 1);
}

// Accepted input is queued and refused input leaves nothing behind, so the count of processed
// events and the log together show which calls got through.
TEST_F(UiFixture, UserInputReachesTheHandlerOnlyWhereTheInterfaceAllowsIt) {
  EXPECT_TRUE(ui.ChooseMenu(kCmdOpen));
  EXPECT_FALSE(ui.ChooseMenu(kCmdSave));  // grayed
  ui.EnableTopMenu(1, false);
  EXPECT_FALSE(ui.ChooseMenu(kCmdC));  // its top-level menu is grayed
  // F3 and Ctrl+O both map to kCmdOpen. With the menu choice above they give the three "command
  // 10" entries.
  ui.PressKey(kKeyF3);
  ui.PressKey('O', true);
  // Without a matching accelerator the key goes to OnKeyDown under its character code, 79 for 'O'.
  ui.PressKey('O');     // no accelerator without Ctrl
  ui.PressKey(kKeyF4);  // accelerator of a grayed item: nothing
  // Command 1 belongs to no menu item, so there is no grayed state to hold it back.
  ui.PressKey('[');     // accelerator of a command outside the menu
  ui.PressKey(kKeyLeft);
  EXPECT_FALSE(ui.DropFiles({"a.vob"}));  // drops not accepted yet
  ui.AcceptDrops(true);
  EXPECT_TRUE(ui.DropFiles({"VTS_01_1.VOB", "other"}));
  ui.EnableControl(kMainWindow, 5, false);
  EXPECT_FALSE(ui.ScrollTrackbar(10));
  ui.EnableControl(kMainWindow, 5, true);
  ui.SetRange(kMainWindow, 5, 0, 500);
  // With the range 0 to 500, a request for 600 is delivered as 500 and logged as "scroll 500 500".
  EXPECT_TRUE(ui.ScrollTrackbar(600));  // the thumb stops at the end
  EXPECT_TRUE(ui.ClickButton(1));
  ui.EnableControl(kMainWindow, 1, false);
  EXPECT_FALSE(ui.ClickButton(1));
  ui.PostClose();
  ui.PostTimerTick(1);
  // Eleven is the length of the expected log without "create", which was delivered during SetUp.
  // The refused choices, drop, scroll and click and the F4 key add nothing.
  EXPECT_EQ(ui.ProcessPendingEvents(), 11);
  std::vector<std::string> want = {"create", "command 10",        "command 10",     "command 10", "key 79", "command 1",
                                   "key 37", "drop VTS_01_1.VOB", "scroll 500 500", "command 1",  "close",  "timer 1"};
  EXPECT_EQ(rec.log, want);
}

TEST_F(UiFixture, ControlsKeepTheirState) {
  ui.SetRange(kMainWindow, 5, 0, 500);
  ui.SetPosition(kMainWindow, 5, 250);
  EXPECT_EQ(ui.Position(kMainWindow, 5), 250);
  // Positions outside the range are clamped to its nearer end, not rejected: 501 becomes 500 and
  // -3 becomes 0.
  ui.SetPosition(kMainWindow, 5, 501);
  EXPECT_EQ(ui.Position(kMainWindow, 5), 500);
  ui.SetPosition(kMainWindow, 5, -3);
  EXPECT_EQ(ui.Position(kMainWindow, 5), 0);
  ui.SetSelection(kMainWindow, 5, 40, 460);
  EXPECT_EQ(ui.SelectionOf(kMainWindow, 5), (HeadlessUi::Selection{true, 40, 460}));
  ui.ClearSelection(kMainWindow, 5);
  EXPECT_FALSE(ui.SelectionOf(kMainWindow, 5).shown);
  // Setting and clearing the selection leaves the range alone.
  EXPECT_EQ(ui.Range(kMainWindow, 5), (std::pair{0, 500}));

  ui.SetCaption("KESTREL - [1 / 3] VTS_01_1.VOB 720 x 480 [16X][32X]");
  EXPECT_EQ(ui.Caption(), "KESTREL - [1 / 3] VTS_01_1.VOB 720 x 480 [16X][32X]");
  // The call records the message and returns, so no one has to dismiss it.
  ui.ShowMessage("Error", "File not found or bad file format !", UiIcon::kError);
  ui.Beep();
  ui.Beep();
  ui.SetForeground();
  ui.ShellOpen("https://example.com/");
  ui.SetTimer(1, 1000);
  ASSERT_EQ(ui.Messages().size(), 1u);
  EXPECT_EQ(ui.Messages()[0].title, "Error");
  EXPECT_EQ(ui.Messages()[0].text, "File not found or bad file format !");
  EXPECT_EQ(ui.Messages()[0].icon, UiIcon::kError);
  EXPECT_EQ(ui.Beeps(), 2);
  EXPECT_EQ(ui.ForegroundCount(), 1);
  EXPECT_EQ(ui.ShellOpens(), std::vector<std::string>{"https://example.com/"});
  EXPECT_EQ(ui.TimerPeriod(1), 1000);
  ui.KillTimer(1);
  // A period of 0 stands for a timer that is not running.
  EXPECT_EQ(ui.TimerPeriod(1), 0);
}

TEST_F(UiFixture, StatisticsFieldsLiveWithTheirWindow) {
  ui.SetText(kStatisticsDialog, 1025, "FINISH");  // no window: lost
  EXPECT_EQ(ui.Field(1025), "");
  // A dialog that only displays values needs no handler, so null is accepted.
  ASSERT_TRUE(ui.CreateModeless(kStatisticsDialog, nullptr));
  EXPECT_TRUE(ui.DialogExists(kStatisticsDialog));
  ui.SetText(kStatisticsDialog, 1019, "1");
  ui.SetText(kStatisticsDialog, 1020, "2");
  ui.SetText(kStatisticsDialog, 1025, "FINISH");
  ui.SetRange(kStatisticsDialog, 1034, 0, 10000);
  // 12000 lies beyond the range set just before and is clamped to 10000.
  ui.SetPosition(kStatisticsDialog, 1034, 12000);
  EXPECT_EQ(ui.Field(1019), "1");
  EXPECT_EQ(ui.Field(1020), "2");
  EXPECT_EQ(ui.Field(1025), "FINISH");
  EXPECT_EQ(ui.Position(kStatisticsDialog, 1034), 10000);
  // The same id in another dialog is another control.
  EXPECT_EQ(ui.Text(kLuminanceDialog, 1025), "");
  // Recreating starts with empty fields.
  ASSERT_TRUE(ui.CreateModeless(kStatisticsDialog, nullptr));
  EXPECT_EQ(ui.Field(1025), "");
  ui.DestroyDialog(kStatisticsDialog);
  EXPECT_FALSE(ui.DialogExists(kStatisticsDialog));
}

TEST_F(UiFixture, EditFieldsReadAsIntegers) {
  ASSERT_TRUE(ui.CreateModeless(kDelayDialog, nullptr));
  // A sign and surrounding spaces are accepted. Empty text, a lone sign, trailing characters, a
  // second number and a value too large for int all give 0 with ok false, so 0 alone does not tell
  // a valid "0" from bad text.
  struct Case {
    const char* text;
    int value;
    bool ok;
  } cases[] = {{"-40", -40, true},           {"0", 0, true},   {" 7 ", 7, true},    {"+12", 12, true},
               {"20000000", 20000000, true}, {"", 0, false},   {"12abc", 0, false}, {"-", 0, false},
               {"99999999999", 0, false},    {"1 2", 0, false}};
  for (const Case& c : cases) {
    ui.SetText(kDelayDialog, 1035, c.text);
    // Starts as the opposite of the expected result, so a GetInt that never writes ok fails the
    // check.
    bool ok = !c.ok;
    EXPECT_EQ(ui.GetInt(kDelayDialog, 1035, &ok), c.value) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
}

// The selection is an index that follows its item. With "c" selected at 2, deleting "a" moves it
// to 1; deleting "c" itself leaves -1, which means nothing is selected.
TEST_F(UiFixture, ListBoxesKeepItemsAndSelection) {
  ASSERT_TRUE(ui.CreateModeless(kFileListDialog, nullptr));
  for (const char* n : {"a", "b", "c"}) ui.ListAdd(kFileListDialog, 1032, n);
  ui.ListSelect(kFileListDialog, 1032, 2);
  EXPECT_EQ(ui.ListSelection(kFileListDialog, 1032), 2);
  ui.ListDelete(kFileListDialog, 1032, 0);  // selection moves with its item
  EXPECT_EQ(ui.ListSelection(kFileListDialog, 1032), 1);
  EXPECT_EQ(ui.ListItems(kFileListDialog, 1032), (std::vector<std::string>{"b", "c"}));
  ui.ListDelete(kFileListDialog, 1032, 1);  // the selected one
  EXPECT_EQ(ui.ListSelection(kFileListDialog, 1032), -1);
  ui.ListDelete(kFileListDialog, 1032, 5);  // out of range: nothing
  EXPECT_EQ(ui.ListCount(kFileListDialog, 1032), 1);
  // Only "b" is left at index 0, so index 3 selects nothing.
  ui.ListSelect(kFileListDialog, 1032, 3);
  EXPECT_EQ(ui.ListSelection(kFileListDialog, 1032), -1);
}

// A modal dialog in the manner of Delay Compensation: OK or Esc read the field.
struct DelayDialog : UiDialogHandler {
  UiServices& ui;
  // Neither run of the dialog produces this value, so any other number shows that the field was
  // read.
  int delay = 12345;
  int inits = 0;
  explicit DelayDialog(UiServices& u) : ui(u) {}
  // Runs at each opening and resets the field, so text from an earlier run does not carry over.
  void OnInit(int d) override {
    ++inits;
    ui.SetText(d, 1035, "0");
  }
  void OnCommand(int d, int control) override {
    if (control == kIdOk || control == kIdCancel) {
      // The field has to be read before EndDialog, while the dialog still exists. The null pointer
      // means that the caller does not ask whether the text was valid; bad text would read as 0.
      delay = ui.GetInt(d, 1035, nullptr);
      // The control id passed here becomes the result of RunModal.
      ui.EndDialog(d, control);
    }
  }
};

TEST_F(UiFixture, ModalDialogsPlayTheirScript) {
  DelayDialog dlg(ui);
  // Queued beforehand because RunModal returns only when the dialog has ended. The script plays
  // after OnInit, so "-40" replaces the initial "0" before OK is clicked.
  ui.QueueModalScript(kDelayDialog, {{HeadlessUi::DialogAction::Kind::kSetText, 1035, 0, "-40"},
                                     {HeadlessUi::DialogAction::Kind::kClick, kIdOk, 0, ""}});
  EXPECT_EQ(ui.RunModal(kDelayDialog, &dlg), kIdOk);
  EXPECT_EQ(dlg.delay, -40);
  EXPECT_FALSE(ui.DialogExists(kDelayDialog));
  // Without a script the user presses Esc, which here also reads the field.
  EXPECT_EQ(ui.RunModal(kDelayDialog, &dlg), kIdCancel);
  // OnInit wrote "0" again, so the -40 of the first run is gone.
  EXPECT_EQ(dlg.delay, 0);
  EXPECT_EQ(dlg.inits, 2);
}

TEST_F(UiFixture, FileDialogsTakeQueuedAnswers) {
  const UiFileFilter filters[] = {{"KESTREL Project File (*.kpf)", "*.kpf"}, {"All Files (*.*)", "*.*"}};
  // Goes in as the suggested name and comes out as the chosen file. It is overwritten only when
  // the dialog is accepted.
  std::string path = "movie";
  ui.QueueFileDialogAnswer("/tmp/MOVIE.KPF");
  // An empty answer plays a user who cancels.
  ui.QueueFileDialogAnswer(std::nullopt);
  EXPECT_TRUE(ui.FileDialog(UiFileDialogKind::kSave, filters, "kpf", path));
  EXPECT_EQ(path, "/tmp/MOVIE.KPF");
  EXPECT_FALSE(ui.FileDialog(UiFileDialogKind::kOpen, filters, "kpf", path));
  EXPECT_FALSE(ui.FileDialog(UiFileDialogKind::kOpen, filters, "kpf", path));  // none queued
  EXPECT_EQ(path, "/tmp/MOVIE.KPF");
  auto requests = ui.FileDialogRequests();
  // Requests are recorded whether they were accepted, cancelled or had no answer queued.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].kind, UiFileDialogKind::kSave);
  // The path as it was at the time of the call, although the variable has changed since.
  EXPECT_EQ(requests[0].initial_path, "movie");
  EXPECT_EQ(requests[0].filters[0].pattern, "*.kpf");
}

// A modeless dialog in the manner of Normalization.
struct NormDialog : UiDialogHandler {
  UiServices& ui;
  // The settings live in the handler, not in the dialog. OnInit copies them into the controls, so
  // they outlast a closed dialog.
  int ratio = 100;
  bool on = false;
  explicit NormDialog(UiServices& u) : ui(u) {}
  void OnInit(int d) override {
    // The range goes first because SetPosition clamps to the range in force.
    ui.SetRange(d, 1041, 0, 100);
    ui.SetPosition(d, 1041, ratio);
    ui.SetText(d, 1043, std::to_string(ratio));
    ui.SetCheck(d, 1042, on);
  }
  // The position arrives already clamped, so it can be stored as it is: a move to 150 arrives as
  // 100.
  void OnSlider(int d, int, int pos) override {
    ratio = pos;
    ui.SetText(d, 1043, std::to_string(pos));
  }
  void OnCommand(int d, int control) override {
    // The click has toggled the box before this runs, so GetCheck returns the new state.
    if (control == 1042) on = ui.GetCheck(d, 1042);
    // A modeless dialog has no RunModal to return from, so it closes by destroying itself.
    if (control == kIdCancel) ui.DestroyDialog(d);
  }
};

TEST_F(UiFixture, ModelessDialogsTakeUserInput) {
  NormDialog dlg(ui);
  EXPECT_FALSE(ui.MoveDialogSlider(kNormalizationDialog, 1041, 50));  // not open
  ASSERT_TRUE(ui.CreateModeless(kNormalizationDialog, &dlg));
  EXPECT_TRUE(ui.MoveDialogSlider(kNormalizationDialog, 1041, 150));
  EXPECT_EQ(dlg.ratio, 100);  // clamped to the range
  EXPECT_TRUE(ui.MoveDialogSlider(kNormalizationDialog, 1041, 85));
  EXPECT_EQ(dlg.ratio, 85);
  EXPECT_EQ(ui.Text(kNormalizationDialog, 1043), "85");
  EXPECT_TRUE(ui.ClickDialog(kNormalizationDialog, 1042));
  EXPECT_TRUE(dlg.on);
  EXPECT_TRUE(ui.ClickDialog(kNormalizationDialog, 1042));
  EXPECT_FALSE(dlg.on);
  ui.EnableControl(kNormalizationDialog, 1042, false);
  EXPECT_FALSE(ui.ClickDialog(kNormalizationDialog, 1042));
  // The handler destroys the dialog while the click is still being delivered, and the click still
  // counts as taken.
  EXPECT_TRUE(ui.ClickDialog(kNormalizationDialog, kIdCancel));
  EXPECT_FALSE(ui.DialogExists(kNormalizationDialog));
}

// MoveWindow takes a width and height, while WindowRect gives edges: 100 + 326 = 426 and 50 + 314
// = 364. The frame takes 6 and 44 off, leaving 320 x 270. Half of the 6 is the left border, so the
// client area starts at x = 103; the same 3 at the bottom leaves 41 for the top, so y = 91.
TEST_F(UiFixture, GeometryOfWindowAndClientArea) {
  ui.SetFrameExtras(6, 44);
  ui.MoveWindow(kMainWindow, 100, 50, 326, 314);
  EXPECT_EQ(ui.WindowRect(kMainWindow), (UiRect{100, 50, 426, 364}));
  EXPECT_EQ(ui.ClientRect(kMainWindow), (UiRect{0, 0, 320, 270}));
  EXPECT_EQ(ui.ClientOrigin(), (UiPoint{103, 91}));
  ui.SetScreenSize(800, 600);
  EXPECT_EQ(ui.ScreenWidth(), 800);
  EXPECT_EQ(ui.ScreenHeight(), 600);
  EXPECT_EQ(ui.WindowRect(kStatisticsDialog), UiRect{});  // no such window
}

TEST_F(UiFixture, BottomUpBitmapsLandTopDownInTheClientArea) {
  // Without a frame the 4 x 3 window is all client area, one pixel wider and one taller than the
  // picture.
  ui.SetFrameExtras(0, 0);
  ui.MoveWindow(kMainWindow, 0, 0, 4, 3);
  EXPECT_EQ(ui.ClientPixel(3, 2), UiRgb(0, 6, 0));  // erased with the background
  // 3 x 2 picture, rows padded to 12 bytes; the first row in memory is the bottom one.
  const uint8_t rows[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0};
  ui.DrawBgr24(rows, 3, 2, 12);
  // The top line on screen starts at byte 12. Bytes are stored blue, green, red, so 10, 20, 30
  // read as red 30, green 20, blue 10.
  EXPECT_EQ(ui.ClientPixel(0, 0), UiRgb(30, 20, 10));
  EXPECT_EQ(ui.ClientPixel(2, 0), UiRgb(90, 80, 70));
  EXPECT_EQ(ui.ClientPixel(0, 1), UiRgb(3, 2, 1));
  EXPECT_EQ(ui.ClientPixel(3, 0), UiRgb(0, 6, 0));  // beyond the picture
  EXPECT_EQ(ui.FramesDrawn(), 1);
  // The right and bottom edges are exclusive: the rectangle covers x from 1 and row 0 only, so
  // pixels (0, 0) and (1, 1) keep the picture.
  ui.FillRect({1, 0, 10, 1}, UiRgb(0, 6, 0));  // clipped to the client area
  EXPECT_EQ(ui.ClientPixel(0, 0), UiRgb(30, 20, 10));
  EXPECT_EQ(ui.ClientPixel(1, 0), UiRgb(0, 6, 0));
  EXPECT_EQ(ui.ClientPixel(1, 1), UiRgb(6, 5, 4));
  // A picture larger than the client area is clipped, not overrun.
  std::vector<uint8_t> big(64 * 64 * 3, 0xFF);
  ui.DrawBgr24(big.data(), 64, 64, 64 * 3);
  EXPECT_EQ(ui.ClientPixel(3, 2), UiRgb(255, 255, 255));
}

TEST_F(UiFixture, OverlayCopiesAreClippedToTheSurface) {
  ui.SetOverlaySupported(false);
  EXPECT_FALSE(ui.CreateOverlay(4, 2));
  const uint8_t frame[2 * 16] = {};
  // Without a surface there is nowhere to copy to, so the call reports failure.
  EXPECT_FALSE(ui.DrawYuy2(frame, 8, 2, 16));
  ui.SetOverlaySupported(true);
  ASSERT_TRUE(ui.CreateOverlay(2, 1));
  std::vector<uint8_t> yuy2(3 * 12);
  for (size_t i = 0; i < yuy2.size(); ++i) yuy2[i] = static_cast<uint8_t>(i);
  EXPECT_TRUE(ui.DrawYuy2(yuy2.data(), 6, 3, 12));  // larger than the surface
  // YUY2 takes two bytes per pixel, so a 2 x 1 surface holds four bytes: the left end of the first
  // row in memory. Unlike DrawBgr24, the first row is the top one.
  EXPECT_EQ(ui.OverlaySurface(), (std::vector<uint8_t>{0, 1, 2, 3}));
  ui.PlaceOverlay({0, 0, 2, 1}, {10, 20, 12, 21}, UiRgb(0, 6, 0));
  EXPECT_TRUE(ui.OverlayShown());
  EXPECT_EQ(ui.OverlayDestination(), (UiRect{10, 20, 12, 21}));
  ui.HideOverlay();
  EXPECT_FALSE(ui.OverlayShown());
}

TEST_F(UiFixture, TimerAndDestroyEndTheMessageLoop) {
  // Destroys the window from within one of its own callbacks, after logging the tick.
  struct Closer : Recorder {
    void OnTimer(int id) override {
      Recorder::OnTimer(id);
      ui->DestroyMainWindow();
    }
  };
  // A separate interface, since the fixture's window already has a plain Recorder as its handler.
  HeadlessUi ui2;
  Closer closer;
  closer.ui = &ui2;
  UiMainWindowDesc window_desc;
  window_desc.caption = "KESTREL";
  ASSERT_TRUE(ui2.CreateMainWindow(window_desc, &closer));
  ui2.CreateModeless(kStatisticsDialog, nullptr);
  ui2.SetTimer(1, 5);
  ui2.PostCommand(104);
  // The tick calls DestroyMainWindow, which calls OnDestroy, which posts quit code 7, and the loop
  // returns it.
  EXPECT_EQ(ui2.RunMessageLoop(), 7);
  EXPECT_EQ(closer.log, (std::vector<std::string>{"create", "command 104", "timer 1", "destroy caption=KESTREL"}));
  EXPECT_FALSE(ui2.MainWindowExists());
  EXPECT_FALSE(ui2.DialogExists(kStatisticsDialog));  // owned windows go too
  EXPECT_FALSE(ui2.ChooseMenu(104));
  EXPECT_EQ(ui2.ProcessPendingEvents(), 0);
}

// A worker hands its updates to the interface thread while that thread is
// blocked waiting for it inside a command handler: the worker never waits,
// and the loop applies every update after the handler, in order.
TEST(HeadlessUiThreads, WorkerPostsWhileTheInterfaceThreadWaits) {
  constexpr int kUpdates = 20000;
  HeadlessUi ui;
  struct Waiter : UiWindowHandler {
    HeadlessUi* ui;
    std::vector<int> seen;
    void OnCommand(int) override {
      std::thread worker([this] {
        for (int i = 1; i <= kUpdates; ++i)
          ui->PostTask([this, i] {
            // Tasks run on the interface thread, so this vector needs no lock. The counter is
            // captured by value because the loop has moved on by then.
            seen.push_back(i);
            ui->SetText(kStatisticsDialog, 1017, std::to_string(i));
            ui->SetPosition(kMainWindow, 5, i % 501);
          });
        ui->PostTask([this] { ui->Beep(); });
      });
      // If PostTask waited for the interface thread, this join would never return.
      worker.join();  // the interface thread waits for the run, as Stop does
      // Still empty, so no task ran on the worker or in the middle of this handler.
      EXPECT_TRUE(seen.empty());
      // The quit is posted behind 20001 tasks, and the loop still applies them before it returns.
      ui->PostQuit(0);
    }
  } waiter;
  waiter.ui = &ui;
  UiMainWindowDesc window_desc;
  ASSERT_TRUE(ui.CreateMainWindow(window_desc, &waiter));
  ui.SetRange(kMainWindow, 5, 0, 500);
  ui.CreateModeless(kStatisticsDialog, nullptr);
  ui.PostCommand(1);
  EXPECT_EQ(ui.RunMessageLoop(), 0);
  ASSERT_EQ(waiter.seen.size(), static_cast<size_t>(kUpdates));
  for (int i = 0; i < kUpdates; ++i) ASSERT_EQ(waiter.seen[i], i + 1);
  EXPECT_EQ(ui.Field(1017), std::to_string(kUpdates));
  // 20000 % 501 is 461, the value of the last update, so the updates were applied in order here
  // too.
  EXPECT_EQ(ui.Position(kMainWindow, 5), kUpdates % 501);
  EXPECT_EQ(ui.Beeps(), 1);
}

// The window's state is the interface thread's: a worker that touches it
// stops the program at once instead of racing the interface.
TEST(HeadlessUiThreadsDeathTest, TheWindowTouchedFromAnotherThreadAborts) {
  // This style runs each death test in a freshly started process instead of a bare fork, which
  // matters because the statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::function<void(HeadlessUi&)> call;
  };
  const Case cases[] = {
      {"a text", [](HeadlessUi& ui) { ui.SetText(kStatisticsDialog, 1017, "1"); }},
      {"the thumb", [](HeadlessUi& ui) { ui.SetPosition(kMainWindow, 5, 1); }},
      {"the caption", [](HeadlessUi& ui) { ui.SetCaption("KESTREL - [1 / 1]"); }},
      {"a menu item", [](HeadlessUi& ui) { ui.EnableMenuItem(32777, false); }},
      {"a picture",
       [](HeadlessUi& ui) {
         const uint8_t pixel[3] = {};
         ui.DrawBgr24(pixel, 1, 1, 3);
       }},
      {"a read", [](HeadlessUi& ui) { (void)ui.GetText(kStatisticsDialog, 1017); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The interface belongs to the thread that builds it, here the child process's main thread. No
    // window is created, so the thread check has to come before the lookup that would otherwise
    // just drop a text for a missing dialog.
    EXPECT_DEATH(
        {
          HeadlessUi ui;
          std::thread worker([&] { c.call(ui); });
          worker.join();
        },
        "off the interface thread");
  }
  // Posting and the sound stream are for any thread.
  HeadlessUi ui;
  ui.SetSoundServer(true);
  ASSERT_TRUE(ui.OpenSound(48000));
  std::thread worker([&] {
    ui.PostTask([] {});
    ui.PostCommand(1);
    const int16_t pairs[4] = {1, 1, 0, 0};
    // Two counts left and right pairs, not single samples: four values make two frames.
    ui.QueueSound(pairs, 2);
    ui.PlaySound(true);
    ui.CloseSound();
  });
  worker.join();
  // The count can still be read after CloseSound.
  EXPECT_EQ(ui.Sound().frames, 2);
}

// Events posted from another thread wake a loop that has nothing to do.
TEST(HeadlessUiThreads, PostFromAnotherThreadWakesTheLoop) {
  HeadlessUi ui;
  struct Quitter : UiWindowHandler {
    HeadlessUi* ui;
    int seen = 0;
    void OnCommand(int c) override {
      seen = c;
      ui->PostQuit(3);
    }
  } quitter;
  quitter.ui = &ui;
  ASSERT_TRUE(ui.CreateMainWindow({}, &quitter));
  std::thread poster([&] {
    // Gives the loop time to run out of work and go to sleep. The expected result is the same if
    // the post arrives earlier.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ui.PostCommand(42);
  });
  // If a post did not wake the sleeping loop, this call would hang instead of returning 3.
  EXPECT_EQ(ui.RunMessageLoop(), 3);
  poster.join();
  EXPECT_EQ(quitter.seen, 42);
}

}  // namespace
}  // namespace kestrel
