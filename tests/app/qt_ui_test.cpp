// The Qt interface services on the offscreen platform: the window, its menu
// and controls, tasks a worker posts while the interface thread waits for
// it, drawing, and the dialogs as they open.

#include "app/qt_ui.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/ui_resources.h"

namespace kestrel {
namespace {

class Recorder : public UiWindowHandler {
 public:
  void OnCreate() override { ++creates; }
  void OnCommand(int command) override { commands.push_back(command); }
  void OnTimer(int id) override { ticks.push_back(id); }
  int creates = 0;
  std::vector<int> commands;
  std::vector<int> ticks;
};

class QtUiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("QT_QPA_PLATFORM", "offscreen", 0); }
  void SetUp() override {
    ui_ = std::make_unique<QtUi>(argc_, argv_);
    UiMainWindowDesc window_desc;
    window_desc.caption = "KESTREL";
    window_desc.menu = kMainMenu;
    window_desc.accelerators = kMainAccelerators;
    window_desc.background_rgb = kKeyColour;
    ASSERT_TRUE(ui_->CreateMainWindow(window_desc, &handler_));
    ui_->CreateControl(kMainWindow, IDC_TRACKBAR, UiControlKind::kTrackbar, {}, 0, 240, 200, 30);
    ui_->SetRange(kMainWindow, IDC_TRACKBAR, 0, kTrackbarMax);
    ui_->ShowMainWindow();
    ui_->ProcessEvents();
  }

  int argc_ = 1;
  char name_[8] = "kestrel";
  char* argv_[2] = {name_, nullptr};
  Recorder handler_;
  std::unique_ptr<QtUi> ui_;
};

TEST_F(QtUiTest, WorkerTasksDoNotWaitForTheInterfaceThread) {
  EXPECT_EQ(handler_.creates, 1);
  ui_->CreateModeless(kStatisticsDialog, nullptr);
  // The worker posts texts, the thumb and a caption while this thread is
  // blocked joining it: with a synchronous hand-over this would deadlock.
  // They run on this thread, in order, from its event loop.
  const std::thread::id interface = std::this_thread::get_id();
  std::vector<int> order;
  int elsewhere = 0;
  std::thread worker([&] {
    for (int i = 0; i <= 100; ++i)
      ui_->PostTask([&, i] {
        if (std::this_thread::get_id() != interface) ++elsewhere;
        order.push_back(i);
        ui_->SetText(kStatisticsDialog, IDC_STAT_CODED_NUMBER, std::to_string(i));
        ui_->SetPosition(kMainWindow, IDC_TRACKBAR, i * 5);
      });
    ui_->PostTask([&] {
      ui_->SetCaption("KESTREL - [1 / 1] test");
      ui_->EnableMenuItem(IDM_STOP, true);
    });
  });
  worker.join();
  EXPECT_TRUE(order.empty());
  ui_->ProcessEvents();
  ASSERT_EQ(order.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(elsewhere, 0);
  EXPECT_EQ(ui_->GetText(kStatisticsDialog, IDC_STAT_CODED_NUMBER), "100");
  EXPECT_EQ(ui_->GetPosition(kMainWindow, IDC_TRACKBAR), 500);
  EXPECT_TRUE(ui_->DialogExists(kStatisticsDialog));
  ui_->DestroyDialog(kStatisticsDialog);
  EXPECT_FALSE(ui_->DialogExists(kStatisticsDialog));
}

TEST_F(QtUiTest, BottomUpBgrFrameIsShownTopDown) {
  // 4 x 2 picture: the bottom row (first in memory) red, the top row blue.
  const int w = 4, h = 2, stride = 12;
  std::vector<uint8_t> rows(stride * h);
  for (int x = 0; x < w; ++x) {
    rows[3 * x + 2] = 255;           // bottom row: R
    rows[stride + 3 * x + 0] = 255;  // top row: B
  }
  ui_->DrawBgr24(rows.data(), w, h, stride);
  // The caller's buffer is its own again at once.
  std::fill(rows.begin(), rows.end(), 0);
  ui_->ProcessEvents();
  EXPECT_EQ(ui_->FramesDrawn(), 1);
  EXPECT_EQ(ui_->ShownPixel(1, 0), 0x0000FFu);
  EXPECT_EQ(ui_->ShownPixel(1, 1), 0xFF0000u);
  // Beyond the picture the background shows the key colour.
  EXPECT_EQ(ui_->ShownPixel(100, 100), kKeyColour);
}

TEST_F(QtUiTest, GeometryKeepsTheClientSizeThatWasAskedFor) {
  const UiRect w = ui_->WindowRect(kMainWindow), c = ui_->ClientRect(kMainWindow);
  const int fw = w.Width() - c.Width(), fh = w.Height() - c.Height();
  ui_->MoveWindow(kMainWindow, 50, 60, 720 + fw, 510 + fh);
  EXPECT_EQ(ui_->ClientRect(kMainWindow).Width(), 720);
  EXPECT_EQ(ui_->ClientRect(kMainWindow).Height(), 510);
  ui_->ProcessEvents();
  EXPECT_EQ(ui_->ClientRect(kMainWindow).Height(), 510);
}

TEST_F(QtUiTest, PostedCommandsAndQuitRunThroughTheLoop) {
  ui_->PostCommand(IDM_OPEN);
  ui_->PostCommand(IDM_STOP);
  ui_->PostQuit(7);
  EXPECT_EQ(ui_->RunMessageLoop(), 7);
  EXPECT_EQ(handler_.commands, (std::vector<int>{IDM_OPEN, IDM_STOP}));
}

// Page Up and Page Down pressed in the window reach it as the chapter
// commands; the trackbar gives back the marks it was given.
TEST_F(QtUiTest, PageKeysSendTheChapterCommandsAndTheTrackbarKeepsItsMarks) {
  QMainWindow* main = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<QMainWindow*>(w)) main = m;
  ASSERT_NE(main, nullptr);
  for (Qt::Key key : {Qt::Key_PageDown, Qt::Key_PageUp}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(main, &press);
  }
  EXPECT_EQ(handler_.commands, (std::vector<int>{IDM_NEXT_CHAPTER, IDM_PREV_CHAPTER}));
  const std::vector<int> marks = {0, 133, 400};
  ui_->SetMarks(kMainWindow, IDC_TRACKBAR, marks);
  EXPECT_EQ(ui_->GetMarks(kMainWindow, IDC_TRACKBAR), marks);
  ui_->SetMarks(kMainWindow, IDC_TRACKBAR, {});
  EXPECT_TRUE(ui_->GetMarks(kMainWindow, IDC_TRACKBAR).empty());
}

// What a modal dialog shows as it opens: every text whole inside the dialog,
// the program's icon, and the first control that takes input focused with
// its text selected, so typing replaces it.
struct OpenedDialog {
  bool seen = false;
  bool icon = false;
  std::vector<std::string> cut;  // texts wider than their control or the dialog
  std::string focused_edit_selection;
  bool edit_focused = false;
};

OpenedDialog OpenModal(QtUi& ui, int dialog) {
  OpenedDialog o;
  QTimer::singleShot(0, [&] {
    QWidget* d = QApplication::activeModalWidget();
    if (!d) return;
    o.seen = true;
    o.icon = !d->windowIcon().isNull();
    const QRect inside = d->rect();
    auto check = [&](QWidget* w, const QString& text) {
      if (text.isEmpty()) return;
      if (w->width() < w->sizeHint().width() || w->height() < w->sizeHint().height() || !inside.contains(w->geometry()))
        o.cut.push_back(text.toStdString());
    };
    for (QLabel* l : d->findChildren<QLabel*>()) check(l, l->text());
    for (QAbstractButton* b : d->findChildren<QAbstractButton*>()) check(b, b->text());
    if (auto* edit = qobject_cast<QLineEdit*>(d->focusWidget())) {
      o.edit_focused = true;
      o.focused_edit_selection = edit->selectedText().toStdString();
    }
    ui.EndDialog(dialog, kIdOk);
  });
  ui.RunModal(dialog, nullptr);
  return o;
}

// In the desktop's font and in a larger one a user may have chosen.
TEST_F(QtUiTest, ModalDialogsOpenWholeWithTheirIconAndTheFieldFocused) {
  const QFont usual = QApplication::font();
  QFont large = usual;
  large.setPointSizeF(usual.pointSizeF() * 1.25);
  for (const QFont& font : {usual, large}) {
    QApplication::setFont(font);
    for (int dialog : {kAboutDialog, kUnsupportedWavDialog, kDelayDialog}) {
      const OpenedDialog o = OpenModal(*ui_, dialog);
      ASSERT_TRUE(o.seen) << dialog;
      EXPECT_TRUE(o.icon) << dialog;
      EXPECT_TRUE(o.cut.empty()) << dialog << " at " << font.pointSizeF()
                                 << " pt: " << (o.cut.empty() ? "" : o.cut.front());
      // Delay Compensation: its field, "0" selected; the others have none.
      EXPECT_EQ(o.edit_focused, dialog == kDelayDialog) << dialog;
      if (dialog == kDelayDialog) {
        EXPECT_EQ(o.focused_edit_selection, "0");
      }
    }
  }
  QApplication::setFont(usual);
}

}  // namespace
}  // namespace kestrel
